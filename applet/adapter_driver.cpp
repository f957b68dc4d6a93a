// What the applet says to an adapter's driver over the node's own connection: the status read
// and the records that make a profile the driver's.
#include "adapter_driver.h"

#include <stdio.h>
#include <string.h>

#include "qx_anynet.h"
#include "qx_records.h"
#include "qx_status.h"
#include "qx_uil.h"

namespace {

constexpr int ATTACH_TRIES = 5;

// The pause follows every busy try, so five of them take about half a second before the caller
// gets UIL_ERR_IN_USE.
constexpr DWORD ATTACH_PAUSE_MS = 100;

// Attaches the node's connection: up to 5 tries while another program holds the driver.
int Attach(AdapterNode* node) {
    int result = UIL_FAILURE;
    for (int i = 0; i < ATTACH_TRIES; ++i) {
        result = UilSessionAttach(node->Connection);
        // Success and errors other than "in use" end the loop at once, since waiting is meant for
        // a busy driver.
        if (result != UIL_ERR_IN_USE)
            break;
        Sleep(ATTACH_PAUSE_MS);
    }
    return result;
}

// Reads one record into b. L counts 16-bit words including the type word, so callers pass one more
// than the value words they expect: 5 for LtvBuffer<4>. The buffer is zeroed first, so words the
// driver does not fill read as 0. An answer counts when the type is unchanged and L is at least 2,
// which means at least one value word.
template <size_t N> bool Get(UilContext* c, LtvBuffer<N>* b, WORD type, WORD l) {
    memset(b, 0, sizeof(*b));
    b->Record.L = l;
    b->Record.T = type;
    return UilSessionGetInfo(c, &b->Record) == UIL_SUCCESS && b->Record.T == type &&
           b->Record.L >= 2;
}

// The value is cut to its low 16 bits. The result of the put is not passed on, so a refused record
// does not stop the ones after it.
void PutWord(UilContext* c, WORD type, DWORD value) {
    LtvBuffer<1> b{};
    b.Record.L = LTV_WORD_L;
    b.Record.T = type;
    b.Record.Value[0] = static_cast<WORD>(value);
    UilSessionPutInfo(c, &b.Record);
}

// A counted name: the character count, then up to 32 characters, in L = 18.
void PutName(UilContext* c, WORD type, const char* name) {
    // 17 value words are one for the count and 16 for 32 characters; the type word makes L 18. For
    // "abc", Value[0] is 3 and the text starts at byte 2, behind the count. An empty name sends
    // count 0.
    LtvBuffer<17> b{};
    b.Record.L = 18;
    b.Record.T = type;
    size_t n = strnlen(name, PROFILE_SSID_CHARS);
    b.Record.Value[0] = static_cast<WORD>(n);
    LtvPutBytes(&b.Record, 2, reinterpret_cast<const uint8_t*>(name), n);
    UilSessionPutInfo(c, &b.Record);
}

// Unlike a name, the key text has no count word: it starts at byte 0, and the zeroed buffer pads
// the rest of the fixed-length record.
void PutKeyText(UilContext* c, const char* text) {
    LtvBuffer<51> b{};
    b.Record.L = 52;
    b.Record.T = CFG_ENCRYPTION_TEXT;
    size_t n = strnlen(text, KEY_TEXT_LENGTH);
    LtvPutBytes(&b.Record, 0, reinterpret_cast<const uint8_t*>(text), n);
    UilSessionPutInfo(c, &b.Record);
}

void OwnVersionText(AppletProfile* r) {
    snprintf(r->OwnVersionText, sizeof(r->OwnVersionText), "Variant %d, Version %d.%02d",
             QX_VARIANT, QX_DRIVER_VERSION_MAJOR, QX_DRIVER_VERSION_MINOR);
}

} // namespace

// Refreshes the status fields of node->Profile. The answer is 0 when a loaded driver has another
// version than this program, otherwise 1. A driver that could not be attached also gives 1, so
// callers must look at Loaded to tell the two apart.
int ReadDriverStatus(AdapterNode* node) {
    AppletProfile* r = &node->Profile;
    int attached = Attach(node);
    UilContext* c = node->Connection;
    if (attached == UIL_SUCCESS) {
        r->Loaded = 1;
        LtvBuffer<4> identity;
        // When this read fails, the identity fields keep their earlier values, and both the
        // version text and the comparison at the end use those.
        if (Get(c, &identity, CFG_DRV_IDENTITY, 5)) {
            r->IdentityVariant = identity.Record.Value[1];
            r->IdentityMajor = identity.Record.Value[2];
            r->IdentityMinor = identity.Record.Value[3];
        }
        snprintf(r->DriverVersionText, sizeof(r->DriverVersionText), "Variant %d, Version %d.%02d",
                 r->IdentityVariant, r->IdentityMajor, r->IdentityMinor);
        LtvBuffer<4> firmware;
        r->FirmwareVersionText[0] = '\0';
        if (Get(c, &firmware, CFG_STA_IDENTITY, 5))
            snprintf(r->FirmwareVersionText, sizeof(r->FirmwareVersionText), "%d.%02d",
                     firmware.Record.Value[2], firmware.Record.Value[3]);
        LtvBuffer<1> channels;
        if (Get(c, &channels, CFG_CHANNEL_LIST, 2))
            r->ChannelMask = channels.Record.Value[0];
        LtvBuffer<5> profile;
        if (Get(c, &profile, CFG_CARD_PROFILE, 6))
            r->CardProfileWord = profile.Record.Value[1];
        LtvBuffer<3> mac;
        bool haveMac = Get(c, &mac, CFG_CNF_OWN_MAC_ADDR, LTV_MAC_L);
        // An all-zero own address counts as none, and the CFG_AP_MAC_ADDR record is asked instead.
        // If that fails too, bytes stays zero and the text is twelve zeros.
        if (!haveMac || (mac.Record.Value[0] | mac.Record.Value[1] | mac.Record.Value[2]) == 0)
            haveMac = Get(c, &mac, CFG_AP_MAC_ADDR, LTV_MAC_L);
        uint8_t bytes[MAC_ADDRESS_BYTES] = {};
        if (haveMac)
            LtvGetBytes(&mac.Record, 0, bytes, sizeof(bytes));
        snprintf(r->MacText, sizeof(r->MacText), "%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1],
                 bytes[2], bytes[3], bytes[4], bytes[5]);
        ProfileCopyText(r->DriverStateText, sizeof(r->DriverStateText), "Driver Loaded");
    } else {
        r->Loaded = 0;
        r->DriverVersionText[0] = '\0';
        r->FirmwareVersionText[0] = '\0';
        r->MacText[0] = '\0';
        // A driver still held by another program after the last try also ends up as "Driver NOT
        // loaded".
        ProfileCopyText(r->DriverStateText, sizeof(r->DriverStateText),
                        attached == UIL_ERR_INCOMP_DRV ? "Driver NOT compatible"
                                                       : "Driver NOT loaded");
    }
    UilSessionDetach(c);
    OwnVersionText(r);
    // Variant, major and minor must all be equal; a newer driver is refused like an older one. The
    // text replaces "Driver Loaded", while Loaded stays 1.
    if (r->Loaded &&
        (r->IdentityVariant != QX_VARIANT || r->IdentityMajor != QX_DRIVER_VERSION_MAJOR ||
         r->IdentityMinor != QX_DRIVER_VERSION_MINOR)) {
        ProfileCopyText(r->DriverStateText, sizeof(r->DriverStateText), "Driver wrong version");
        return 0;
    }
    return 1;
}

// Sends the profile record by record, then resets. The answer 1 means that the driver was attached
// and everything was sent; results of the single puts are not part of it.
int WriteProfileToDriver(AdapterNode* node) {
    UilContext* c = node->Connection;
    if (Attach(node) != UIL_SUCCESS) {
        UilSessionDetach(c);
        return 0;
    }
    const AppletProfile* r = &node->Profile;
    PutWord(c, CFG_CNF_OWN_CHANNEL, r->OwnChannel);
    PutWord(c, CFG_CNF_PORT_TYPE, r->PortType);
    PutWord(c, CFG_CNF_SYSTEM_SCALE, r->SystemScale);
    PutWord(c, CFG_CNF_RTS_THRESHOLD, r->RTSThreshold);
    PutWord(c, CFG_CNF_PM_ENABLED, r->PMEnabled);
    PutWord(c, CFG_CNF_MICROWAVE_ROBUSTNESS, r->MicroWaveRobustness);
    PutWord(c, CFG_CNF_CREATE_IBSS, r->CreateIBSS);
    // Any network is asked for with an empty name; the registry keeps the word.
    PutName(c, CFG_CNF_DESIRED_SSID, IsAnyNetworkWord(r->DesiredSSID) ? "" : r->DesiredSSID);
    PutName(c, CFG_CNF_OWN_SSID, r->OwnSSID);
    PutKeyText(c, r->Encryption);
    // Any APMode other than 1 is sent as 0.
    PutWord(c, CFG_AP_MODE, r->APMode == 1 ? 1 : 0);
    PutWord(c, CFG_RADIO_STATUS, r->DriverEnable);
    PutWord(c, CFG_CNF_AUTHENTICATION, r->Authentication);
    // The reset has to stay behind the last record, so that the driver restarts with the whole
    // profile and not with a part of it.
    UilSessionAction(c, UIL_ACT_RESET);
    UilSessionDetach(c);
    return 1;
}

// The request channel: the tools' request blocks (OID_UIL_REQUEST), served at PASSIVE_LEVEL in
// the request work item (requests.cpp), and the records the driver answers or keeps itself.
//
// A request block is outside input of any length: every read and every answer is bounded by the
// information buffer's length, and the block is served only when that length holds the whole
// record its length word announces (header included).
#include "server.h"

#include "datapath.h"
#include "params.h"
#include "wlan.h"

#include <string.h>

#include "qx_status.h"
#include "qx_uil.h"

namespace {

// Handle, result, function, then the record's L and T.
constexpr ULONG UIL_HEADER_BYTES = 12;
constexpr ULONG UIL_RESULT_OFFSET = 4;
constexpr ULONG UIL_RECORD_OFFSET = 8;
constexpr USHORT IFB_ANSWER_MAX_WORDS = KTL_IFB_BYTES / 2; // 218
constexpr USHORT DRV_INFO_MAX_WORDS = 16;

ULONGLONG Now() {
    return KeQueryInterruptTime();
}

void SetResult(UCHAR* block, int result) {
    LeWrite16(block + UIL_RESULT_OFFSET, static_cast<USHORT>(result));
}

} // namespace

ULONG MakeChannelHandle(USHORT adapterIndex) {
    // Not an address: a value that names this adapter's life, never 0.
    ULONG serial = ++g_Driver.HandleSerial & 0xFFFF;
    return 0x51000000u | (static_cast<ULONG>(adapterIndex & 0xFF) << 16) | serial;
}

NDIS_STATUS AnswerUilBusy(PVOID buffer, ULONG length, PULONG bytesWritten, PULONG bytesNeeded) {
    *bytesWritten = 0;
    *bytesNeeded = 0;
    if (length < UIL_HEADER_BYTES) {
        *bytesNeeded = UIL_HEADER_BYTES;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    SetResult(static_cast<UCHAR*>(buffer), UIL_ERR_BUSY);
    *bytesWritten = UIL_HEADER_BYTES;
    return NDIS_STATUS_SUCCESS;
}

// ---- Reset and apply -------------------------------------------------------------------------

namespace {

bool Connected(const AdapterContext* adapter) {
    return adapter->MediaState == static_cast<ULONG>(NDIS_STATUS_MEDIA_CONNECT);
}

void ResetOrApply(AdapterContext* adapter, USHORT action) {
    const bool adhocDemo = adapter->Shadow.PortType.Value[0] == 3;
    if (adapter->Shadow.RadioEnable.Value[0] == 1) {
        adapter->Blocked = FALSE;
        adapter->Registry.Configured = 1;
        adapter->HardwareStatus = HW_INITIALIZING;
        if (adhocDemo)
            IndicateMediaStatus(adapter, NDIS_STATUS_MEDIA_CONNECT);
        else if (Connected(adapter))
            IndicateMediaStatus(adapter, NDIS_STATUS_MEDIA_DISCONNECT);
    } else {
        KtlEnable(adapter->Ktl, 0);
        adapter->HardwareStatus = HW_NOT_READY;
        // The BSSID list forgets what the card saw; the card's result buffer stays registered
        // and marked empty, so the next scan result still lands in it.
        WlanClearScanTable(adapter->Wlan);
        if (adhocDemo || Connected(adapter))
            IndicateMediaStatus(adapter, NDIS_STATUS_MEDIA_DISCONNECT);
    }
    if (action == UIL_ACT_RESET)
        InitializeCard(adapter, 1);
    else
        ReApply(adapter);
    if (adapter->Registry.ApMode == 1 || adapter->Shadow.CreateIbss.Value[0] == 1)
        IndicateMediaStatus(adapter, NDIS_STATUS_MEDIA_CONNECT);
}

int ServeAction(AdapterContext* adapter, USHORT action) {
    switch (action) {
    case UIL_ACT_SCAN:
        return WlanScanStart(adapter->Wlan, FALSE, 6);
    case UIL_ACT_BLOCK:
        adapter->TalliesRequested = FALSE;
        adapter->Blocked = TRUE;
        return UIL_SUCCESS;
    case UIL_ACT_UNBLOCK:
        adapter->Blocked = FALSE;
        return UIL_SUCCESS;
    case UIL_ACT_RESET:
    case UIL_ACT_APPLY:
        ResetOrApply(adapter, action);
        return UIL_SUCCESS;
    default:
        return UIL_SUCCESS;
    }
}

// ---- Get -------------------------------------------------------------------------------------

// `record` is the block's record area; `roomWords` the words of it (L and T included) that lie
// inside the buffer. Answers the result; *bytes is the answer's byte count after the L word.
int ServeGet(AdapterContext* adapter, UCHAR* record, ULONG roomWords, ULONG* bytes) {
    const USHORT l = LeRead16(record);
    const USHORT type = LeRead16(record + 2);
    auto room = [&](ULONG words) { return words < roomWords ? words : roomWords; };
    switch (type) {
    case CFG_IFB: {
        // Through the hardware control layer, which leaves keys out of the dump.
        LtvBuffer<IFB_ANSWER_MAX_WORDS> ifb{};
        ifb.Record.L = IFB_ANSWER_MAX_WORDS + 1;
        ifb.Record.T = CFG_IFB;
        KtlGetInfo(adapter->Ktl, &ifb.Record);
        ULONG n = (l >= 1 && l <= IFB_ANSWER_MAX_WORDS) ? l : IFB_ANSWER_MAX_WORDS;
        n = room(n + 2) - 2;
        LeWrite16(record, static_cast<USHORT>(n));
        memcpy(record + 4, ifb.Record.Value, 2 * n);
        *bytes = 2 * n;
        return UIL_SUCCESS;
    }
    case CFG_DRV_INFO: {
        DriverInfoImage& info = adapter->DriverInfo;
        USHORT flags = DRV_INFO_FLAG_PRESENT;
        if (adapter->Shadow.RadioEnable.Value[0] == 1)
            flags |= DRV_INFO_FLAG_RADIO_ON;
        if (adapter->Registry.ApMode != 0)
            flags |= DRV_INFO_FLAG_AP;
        info.Words[DRV_INFO_FLAGS] = flags;
        ULONG n = (l >= 1 && l <= DRV_INFO_MAX_WORDS) ? l : DRV_INFO_MAX_WORDS;
        n = room(n);
        memcpy(record, info.Words, 2 * n);
        *bytes = 2 * n;
        return UIL_SUCCESS;
    }
    case CFG_AP_MODE:
        if (l >= 2 && roomWords >= 3)
            LeWrite16(record + 4, static_cast<USHORT>(adapter->Registry.ApMode));
        *bytes = 2u * (room(l + 1u) - 1u);
        return UIL_SUCCESS;
    case CFG_STA_IDENTITY:
        if (adapter->Shadow.RadioEnable.Value[0] == 0) {
            const KtlIdentityRecord& id = adapter->StationIdentity;
            const USHORT words[6] = {id.L,       CFG_STA_IDENTITY, id.Comp,
                                     id.Variant, id.Major,         id.Minor};
            ULONG n = room(6);
            memcpy(record, words, 2 * n);
            *bytes = 2 * (n - 1);
            return UIL_SUCCESS;
        }
        break;
    default:
        break;
    }
    // A record of the card's. While the 802.11 code holds the card, the answer would be this
    // block's own stale contents: say busy instead.
    if (adapter->Wlan->RequestInProgress != 0) {
        *bytes = 0;
        return UIL_ERR_BUSY;
    }
    if (l < 2) {
        // Nothing to read into: the hardware control layer refuses this as too short.
        *bytes = 0;
        return UIL_ERR_LEN;
    }
    Ltv* ltv = reinterpret_cast<Ltv*>(record);
    int result = KtlGetInfo(adapter->Ktl, ltv);
    USHORT answered = ltv->L;
    if (answered > l) {
        // The layer never answers more than asked; should it, the answer is cut here.
        answered = l;
        ltv->L = l;
        result = UIL_ERR_LEN;
    }
    *bytes = 2u * answered;
    return result;
}

// ---- Put -------------------------------------------------------------------------------------

enum class Keep { NOTHING, VALUE_WORD, WHOLE_RECORD };

struct PutRule {
    USHORT Type;
    Keep What;
    size_t ShadowOffset; // of the shadow record in AdapterContext
    USHORT RoomL;
};

#define QX_VALUE(type, field)                                                                      \
    { type, Keep::VALUE_WORD, offsetof(AdapterContext, Shadow.field), 2 }
#define QX_WHOLE(type, field, room)                                                                \
    { type, Keep::WHOLE_RECORD, offsetof(AdapterContext, Shadow.field), room }

const PutRule PUT_RULES[] = {
    QX_VALUE(CFG_CNF_PORT_TYPE, PortType),
    QX_VALUE(CFG_CNF_OWN_CHANNEL, OwnChannel),
    QX_VALUE(CFG_CNF_SYSTEM_SCALE, SystemScale),
    QX_VALUE(CFG_CNF_PM_ENABLED, PmEnabled),
    QX_VALUE(CFG_CNF_MULTICAST_RECEIVE, MulticastReceive),
    QX_VALUE(CFG_CNF_MAX_SLEEP_DURATION, MaxSleepDuration),
    QX_VALUE(CFG_CNF_RTS_THRESHOLD, RtsThreshold),
    QX_VALUE(CFG_CNF_TX_RATE_CONTROL, TxRateControl),
    QX_WHOLE(CFG_RADIO_STATUS, RadioEnable, 2),
    QX_WHOLE(CFG_CNF_DESIRED_SSID, DesiredSsid, NAME_RECORD_WORDS + 1),
    QX_WHOLE(CFG_CNF_OWN_SSID, OwnSsid, NAME_RECORD_WORDS + 1),
    QX_WHOLE(CFG_CNF_OWN_NAME, OwnName, NAME_RECORD_WORDS + 1),
    QX_WHOLE(CFG_CNF_OWN_ATIM_WINDOW, OwnAtimWindow, 2),
    QX_WHOLE(CFG_CNF_PM_HOLDOVER_DURATION, PmHoldoverDuration, 2),
    QX_WHOLE(CFG_CNF_OWN_DTIM_PERIOD, OwnDtimPeriod, 2),
    QX_WHOLE(CFG_CNF_MULTICAST_PM_BUFFERING, MulticastPmBuffering, 2),
    QX_WHOLE(CFG_CNF_REJECT_ANY, RejectAny, 2),
    QX_WHOLE(CFG_CNF_AUTHENTICATION, Authentication, 2),
    QX_WHOLE(CFG_CNF_EXCLUDE_UNENCRYPTED, ExcludeUnencrypted, 2),
    QX_WHOLE(CFG_CNF_INTRA_BSS_RELAY, IntraBssRelay, 2),
    QX_WHOLE(CFG_CNF_CREATE_IBSS, CreateIbss, 2),
};

#undef QX_VALUE
#undef QX_WHOLE

// Records the driver keeps that reach the card only through the next apply or reset.
bool KeptOnly(USHORT type) {
    return type == CFG_ENCRYPTION_TEXT || type == CFG_AP_MODE || type == CFG_RADIO_STATUS ||
           type == CFG_CNF_PORT_TYPE;
}

int KeepKeyText(AdapterContext* adapter, const UCHAR* record, USHORT l) {
    if (l != KEY_TEXT_RECORD_WORDS + 1)
        return UIL_ERR_LEN;
    char text[KEY_TEXT_LENGTH + 1];
    memcpy(text, record + 4, KEY_TEXT_LENGTH);
    text[KEY_TEXT_LENGTH] = '\0';
    KeyRecord key{};
    // A text that is not the text of a key record of ours would leave the card with keys
    // nobody chose: it is refused and the kept text stays.
    if (KeyTextDecode(text, &key) != KEY_TEXT_OK)
        return UIL_FAILURE;
    memcpy(&adapter->Shadow.KeyText, record, LtvBlockBytes(l));
    adapter->Wlan->AuthenticationMode = AUTH_OPEN;
    adapter->Wlan->EncryptionStatus = key.Enabled != 0 ? ENC_WEP_ENABLED : ENC_DISABLED;
    return UIL_SUCCESS;
}

// Keeps what the driver keeps of a put; UIL_SUCCESS to go on and write it to the card.
int KeepPut(AdapterContext* adapter, const UCHAR* record, USHORT l, USHORT type) {
    const USHORT value = l >= 2 ? LeRead16(record + 4) : 0;
    switch (type) {
    case CFG_ENCRYPTION_TEXT:
        return KeepKeyText(adapter, record, l);
    case CFG_AP_MODE:
        if (l < 2)
            return UIL_ERR_LEN;
        adapter->Registry.ApMode = value != 0 ? 1 : 0;
        return UIL_SUCCESS;
    case CFG_PCI_WOLAS:
        if (l < 2)
            return UIL_ERR_LEN;
        adapter->WakeOnLanAfterShutdown = value != 0;
        return UIL_SUCCESS;
    default:
        break;
    }
    UCHAR* base = reinterpret_cast<UCHAR*>(adapter);
    for (const PutRule& rule : PUT_RULES) {
        if (rule.Type != type)
            continue;
        // A record longer than the room the driver keeps for it, or one without its value,
        // is refused whole: nothing kept, nothing sent.
        if (l < 2 || (rule.What == Keep::WHOLE_RECORD && l > rule.RoomL))
            return UIL_ERR_LEN;
        UCHAR* shadow = base + rule.ShadowOffset;
        if (rule.What == Keep::VALUE_WORD) {
            memcpy(shadow + 4, record + 4, 2);
        } else {
            memset(shadow, 0, LtvBlockBytes(rule.RoomL));
            memcpy(shadow, record, LtvBlockBytes(l));
        }
        return UIL_SUCCESS;
    }
    return UIL_SUCCESS;
}

int ServePut(AdapterContext* adapter, UCHAR* record, ULONG* bytes) {
    const USHORT l = LeRead16(record);
    const USHORT type = LeRead16(record + 2);
    *bytes = 0;
    if (l < 1)
        return UIL_ERR_LEN;
    int kept = KeepPut(adapter, record, l, type);
    if (kept != UIL_SUCCESS || KeptOnly(type))
        return kept;
    if (adapter->Wlan->RequestInProgress != 0)
        return UIL_SUCCESS; // kept; the card gets it at the next apply
    *bytes = 2u * l;
    // A command's answer words go back to the program in its own record.
    if (type == CFG_CMD_NIC || type == CFG_CMD_DONGLE)
        return KtlChannelCommand(adapter->Ktl, reinterpret_cast<Ltv*>(record));
    return KtlChannelPutInfo(adapter->Ktl, reinterpret_cast<const Ltv*>(record));
}

} // namespace

// ---- The block -------------------------------------------------------------------------------

NDIS_STATUS ServeUilRequest(AdapterContext* adapter, PVOID buffer, ULONG length,
                            PULONG bytesWritten, PULONG bytesNeeded) {
    *bytesWritten = 0;
    *bytesNeeded = 0;
    UCHAR* block = static_cast<UCHAR*>(buffer);
    if (block == nullptr || length < UIL_HEADER_BYTES) {
        *bytesNeeded = UIL_HEADER_BYTES;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    if ((reinterpret_cast<ULONG_PTR>(block) & 1) != 0)
        return NDIS_STATUS_INVALID_DATA; // records are read in place, word by word
    SetResult(block, UIL_SUCCESS);
    const USHORT function = LeRead16(block + 6);
    UCHAR* record = block + UIL_RECORD_OFFSET;
    const USHORT l = LeRead16(record);
    const USHORT type = LeRead16(record + 2);

    // The whole block as its length word says: the header, the L word and L words (a
    // diagnostic frame's L counts bytes after the type word).
    ULONG needed = function == UIL_FUN_SEND_DIAG_MSG ? UIL_HEADER_BYTES + l
                                                     : UIL_RECORD_OFFSET + LtvBlockBytes(l);
    if (needed < UIL_HEADER_BYTES)
        needed = UIL_HEADER_BYTES;
    if (needed > length) {
        *bytesNeeded = needed;
        return NDIS_STATUS_INVALID_LENGTH;
    }
    const ULONG roomWords = (length - UIL_RECORD_OFFSET) / 2;

    const ULONG handle = LeRead32(block);
    const bool holder = handle == adapter->ChannelHandle;
    const ULONGLONG now = Now();
    int result = UIL_SUCCESS;
    ULONG bytes = 0;
    switch (function) {
    case UIL_FUN_CONNECT: {
        // A holder that has gone quiet for long has most likely gone away without its
        // disconnect: the tools poll every second while they hold the channel.
        const bool stale = now - adapter->ChannelLastActivity >= CHANNEL_IDLE_TAKEOVER;
        if (adapter->ChannelConnected && !stale) {
            result = UIL_ERR_IN_USE;
            break;
        }
        adapter->ChannelConnected = TRUE;
        adapter->ChannelLastActivity = now;
        LeWrite32(block, adapter->ChannelHandle);
        break;
    }
    case UIL_FUN_DISCONNECT:
        if (!holder) {
            result = UIL_ERR_WRONG_IFB;
            break;
        }
        LeWrite32(block, 0);
        adapter->ChannelConnected = FALSE;
        break;
    case UIL_FUN_ACTION:
    case UIL_FUN_SEND_DIAG_MSG:
    case UIL_FUN_GET_INFO:
    case UIL_FUN_PUT_INFO:
        if (!holder) {
            result = UIL_ERR_WRONG_IFB;
            break;
        }
        adapter->ChannelLastActivity = now;
        if (function == UIL_FUN_ACTION) {
            result = ServeAction(adapter, type);
        } else if (function == UIL_FUN_SEND_DIAG_MSG) {
            result = DataPathSendDiagFrame(adapter, record + 4, l);
            bytes = l;
        } else if (function == UIL_FUN_GET_INFO) {
            result = ServeGet(adapter, record, roomWords, &bytes);
        } else {
            result = ServePut(adapter, record, &bytes);
        }
        break;
    default:
        break;
    }
    SetResult(block, result);
    ULONG written = bytes + UIL_RECORD_OFFSET + 2;
    *bytesWritten = written < length ? written : length;
    return NDIS_STATUS_SUCCESS;
}

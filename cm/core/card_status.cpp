// The quick evaluation, the detailed update, the station settings and the reset of the card status
// record.
#include "core/card_status.h"

#include "core/api_binding.h"
#include "core/compat_checks.h"
#include "core/oem_settings.h"

#include <cstdio>
#include <initializer_list>
#include <cstring>

namespace {

// The noise rule of the marginal class: the card's raw noise, its floor at 47, as dBm.
bool QuietChannel(int rawNoise) {
    // Raw values below 48 count as 47, which is 47 - 149 = -102 dBm. The last quiet value is 59
    // (-90 dBm); 60 gives -89 and the marginal class then blames interference.
    const int raw = rawNoise < 48 ? 47 : rawNoise;
    return raw - 149 <= -90;
}

// The quality value q of the quality buffer as a level 1..4 and its word.
void ClassifyQuality(const CommunicationsQualityBuffer& comms, int* level, std::string* word) {
    const int q = comms.Quality;
    *level = 4;
    *word = ResString(IDS_QUALITY_POOR);
    // The tests run upwards and each one that holds overwrites the result before it, so their
    // order matters: q = 20 passes the first two and ends as level 2. The ranges are 0..1 poor,
    // 2..15 marginal, 16..25 good and 26 upwards excellent.
    if (q >= 2) {
        *level = 3;
        *word = ResString(IDS_QUALITY_MARGINAL) + " " +
                ResString(QuietChannel(comms.RawNoise) ? IDS_LOW_SIGNAL : IDS_INTERFERENCE);
    }
    if (q > 15) {
        *level = 2;
        *word = ResString(IDS_QUALITY_GOOD);
    }
    if (q > 25) {
        *level = 1;
        *word = ResString(IDS_QUALITY_EXCELLENT);
    }
}

// A text read into a buffer of `capacity` bytes, reported; the empty text when it failed.
int ReadText(int (*read)(char*, unsigned*), size_t capacity, std::string* text) {
    std::string buffer(capacity, '\0');
    unsigned size = static_cast<unsigned>(capacity);
    const int rc = ReportApiResult(read(buffer.data(), &size));
    // Even a read that fills the whole buffer leaves a terminated text, so the c_str() below stops
    // inside it.
    buffer[capacity - 1] = '\0';
    *text = rc == QX_SUCCESS ? std::string(buffer.c_str()) : std::string();
    return rc;
}

// Copies the driver information into the record only after a successful read; a failed one leaves
// the former name, flags and error in place.
int ReadDriverInfo() {
    CardStatusRecord& card = CardStatus();
    DriverInfoBuffer info{};
    info.TS = TypedHeader<DriverInfoBuffer>();
    const int rc = ReportApiResult(CM_CALL(QXDriverInfoGet, &info));
    if (rc != QX_SUCCESS)
        return rc;
    // One byte longer than the field, so that a name filling the field completely is still
    // terminated.
    char name[DRIVER_INFO_NAME_BYTES + 1] = {};
    std::memcpy(name, info.Name, DRIVER_INFO_NAME_BYTES);
    card.driverName = name;
    card.driverFlags = info.Flags;
    card.driverError = info.Word6;
    card.apMode = (info.Flags & DRV_AP_MODE) != 0;
    return QX_SUCCESS;
}

// Shows a check that did not pass: its status with no tool allowed, its result kept and its
// texts. Answers whether the check passed.
bool ShowCompatCheck(const CompatCheck& check) {
    if (check.passed)
        return true;
    // A check without a status of its own, as after a failed read, changes nothing here but still
    // counts as not passed, so the caller ends its update.
    if (check.status == NO_CHECK_STATUS)
        return false;
    CardStatusRecord& card = CardStatus();
    // The status is set first so that the icon level, the tool flags and the texts below have the
    // last word.
    SetCardStatusCode(check.status);
    card.iconLevel = check.icon;
    card.diagnoseAllowed = card.linkTestAllowed = card.siteMonitorAllowed = card.profilesAllowed =
        false;
    if (check.result != 0)
        card.compatResult = check.result;
    // This text lasts only for a check that names no parties, since BuildCompatibilityText assigns
    // the detail text anew.
    if (check.unknownDetail)
        card.detailText = ResString(IDS_UNKNOWN);
    if (check.partyA != 0)
        BuildCompatibilityText(check.result, check.partyA, check.partyB);
    // Disconnecting comes last because BuildCompatibilityText may still read identities through
    // the library.
    if (check.disconnect)
        ApiDisconnectAll();
    return false;
}

} // namespace

// Starts from icon 0 and the "card fails" text and refines them step by step; the first step that
// settles the answer or fails returns.
void EvaluateAdapterStatus(int* iconIndex, std::string* statusText, AdapterReading* reading) {
    AdapterReading local;
    // The steps write to one place whether or not the caller wants the reading. Resetting it marks
    // every step as NOT_RUN, even when the caller passes the same object each time.
    AdapterReading& r = reading != nullptr ? *reading : local;
    r = AdapterReading{};
    CardStatusRecord& card = CardStatus();
    *iconIndex = 0;
    *statusText = ResString(IDS_CARD_FAILS_SHORT);
    r.info.TS = TypedHeader<DriverInfoBuffer>();
    r.driverInfo = ReportApiResult(CM_CALL(QXDriverInfoGet, &r.info));
    if (r.driverInfo != QX_SUCCESS)
        return;
    char name[DRIVER_INFO_NAME_BYTES + 1] = {};
    std::memcpy(name, r.info.Name, DRIVER_INFO_NAME_BYTES);
    card.driverName = name;
    // The record's flags are refreshed here too, so RadioEnabled() follows the quick evaluation as
    // well as the detailed update.
    card.driverFlags = r.info.Flags;
    const int flags = r.info.Flags;
    // A station mismatch does not count in base-station mode: flags 0x5200 get past this test and
    // end at the base-station icon, while 0x5000 stops here.
    if ((flags & DRV_PRIMARY_MISMATCH) != 0 ||
        ((flags & DRV_STATION_MISMATCH) != 0 && (flags & DRV_AP_MODE) == 0)) {
        *iconIndex = 0;
        *statusText = ResString(IDS_DRIVER_FIRMWARE_SHORT);
        return;
    }
    // From here on a failed read leaves icon 0 with an empty text instead of the "card fails"
    // text.
    statusText->clear();
    if ((flags & DRV_RADIO_ENABLED) == 0) {
        *iconIndex = 1;
        *statusText = ResString(IDS_CARD_DISABLED_SHORT);
        return;
    }
    if ((flags & DRV_AP_MODE) != 0) {
        *iconIndex = 3;
        *statusText = ResString(IDS_BASE_STATION_SHORT);
        return;
    }
    r.portStatusResult = ReportApiResult(CM_CALL(QXPortStatusGet, &r.portStatus));
    if (r.portStatusResult != QX_SUCCESS)
        return;
    // Replaces "%Q" in the short text at the end. States that set no word, such as searching,
    // simply lose the placeholder.
    std::string word;
    switch (r.portStatus) {
    case CONN_DISABLED:
    case CONN_WDS:
        *iconIndex = 0;
        *statusText = ResString(IDS_CARD_NOT_WORKING_SHORT);
        break;
    case CONN_SEARCHING:
        *iconIndex = 4;
        *statusText = ResString(IDS_SEARCHING_SHORT);
        break;
    case CONN_PEER_TO_PEER:
        *iconIndex = 2;
        *statusText = ResString(IDS_PEER_TO_PEER_SHORT);
        word = ResString(IDS_PEER_TO_PEER_QUALITY);
        break;
    case CONN_OUT_OF_RANGE:
        *iconIndex = 5;
        *statusText = ResString(IDS_OUT_OF_RANGE_SHORT);
        word = ResString(IDS_QUALITY_OUT_OF_RANGE);
        break;
    case CONN_ASSOCIATED: {
        r.comms.TS = TypedHeader<CommunicationsQualityBuffer>();
        r.quality = ReportApiResult(CM_CALL(QXCommunicationsQualityGet, &r.comms));
        if (r.quality != QX_SUCCESS)
            return;
        int level = 4;
        ClassifyQuality(r.comms, &level, &word);
        *iconIndex = 10 - level; // level 4 poor .. 1 excellent: icons 6 .. 9
        *statusText = ResString(IDS_CONNECTED_SHORT);
        break;
    }
    default:
        break;
    }
    *statusText = ReplaceAll(*statusText, "%Q", word);
}

// The tests go from the coarsest obstacle to the link itself, and the first one that applies ends
// the update. The diagnostic partners are not touched here; the returned flags tell the caller
// what to do with them.
CardUpdate UpdateCardRecord() {
    CardStatusRecord& card = CardStatus();
    CardUpdate update;
    // The partner's name goes with the shown base-station name; a new name query starts.
    const auto clearName = [&] {
        card.baseStationName.clear();
        update.clearName = true;
    };
    // The shown name is dropped up front so that no early return leaves an outdated one; only the
    // associated case puts the kept name back.
    const std::string keptName = card.baseStationName;
    card.baseStationName.clear();
    card.compatResult = 0;
    card.driverIdentityText.clear();
    if (card.driverInUse) {
        SetCardStatusCode(CS_DRIVER_IN_USE);
        return update;
    }
    if (card.apiLibraryStatus == PROBE_INCOMPATIBLE) {
        clearName();
        SetCardStatusCode(CS_PROGRAM_INCOMPATIBLE);
        // Result 4 reads as "second party newer than the first", here the utility newer than the
        // driver.
        card.compatResult = 4;
        BuildCompatibilityText(4, IDS_PARTY_DRIVER, IDS_PARTY_UTILITY);
        return update;
    }
    // Below a depth of 2 the driver cannot be queried; ReadStationSettings uses the same bound.
    if (card.connectionDepth < 2) {
        clearName();
        card.connectionState = CONN_NONE;
        SetCardStatusCode(CS_NO_DRIVER);
        return update;
    }
    // Must run before the flag tests: it also sets usbDriver and driverVariantAbove2, which choose
    // the checks further down.
    if (!ShowCompatCheck(CheckDriverIdentity()))
        return update;
    card.detailText.clear();
    if (ReadDriverInfo() != QX_SUCCESS)
        return update;
    const int flags = card.driverFlags;
    // An absent card ends the connection as well, unlike a radio that is merely switched off,
    // which shows the same status below but stays connected.
    if ((flags & DRV_CARD_PRESENT) == 0) {
        SetCardStatusCode(CS_CARD_DISABLED);
        clearName();
        ApiDisconnectAll();
        return update;
    }
    // USB adapters have their bridge and loader compared first. When those agree, the same flag
    // leads on to the firmware check.
    if (card.usbDriver && (flags & DRV_PRIMARY_MISMATCH) != 0 && !ShowCompatCheck(CheckUsbRanges()))
        return update;
    if ((flags & DRV_PRIMARY_MISMATCH) != 0) {
        ShowCompatCheck(CheckFirmwareRanges());
        return update;
    }
    if (!card.apMode && (flags & DRV_STATION_MISMATCH) != 0) {
        ShowCompatCheck(CheckStationFirmwareRanges());
        return update;
    }
    if ((flags & DRV_RADIO_ENABLED) == 0) {
        SetCardStatusCode(CS_CARD_DISABLED);
        clearName();
        return update;
    }
    // Each read below that fails ends the update with the status its result maps to.
    if (card.apMode) {
        // 33 bytes hold the longest SSID, 32 bytes, and its terminator.
        if (ReadText([](char* b, unsigned* s) { return CM_CALL(QXSSIDGet, b, s); }, 33,
                     &card.currentSsid) != QX_SUCCESS)
            return update;
        SetCardStatusCode(CS_BASE_STATION);
        card.longText = ReplaceAll(card.longText, "%N", card.currentSsid);
        return update;
    }
    if (card.driverError != 0) {
        SetCardStatusCode(CS_DRIVER_ERROR);
        char hex[16];
        // The mask keeps the number to four digits even for a negative value: 10 shows as "000A",
        // -1 as "FFFF".
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(card.driverError) & 0xFFFF);
        card.detailText = ResString(IDS_DRIVER_ERROR_DETAIL) +
                          (card.driverError == 4   ? ResString(IDS_DRIVER_ERROR_IO_BASE)
                           : card.driverError == 6 ? ResString(IDS_DRIVER_ERROR_IRQ)
                                                   : std::string(hex));
        return update;
    }
    // With the window closed its extra reads are skipped: the SSIDs, BSSID, channel and rate keep
    // their last values and newBssid stays false.
    const bool windowOpen = !card.statusWindowClosed;
    if (windowOpen) {
        int encryption = 0;
        const int rc = ReportApiResult(CM_CALL(QXEncryptionEnabledGet, &encryption));
        // The text is set before the result is tested, so a failed read still leaves "not
        // supported" behind when it ends the update.
        card.encryptionText = ResString(rc != QX_SUCCESS  ? IDS_ENCRYPTION_NOT_SUPPORTED
                                        : encryption != 0 ? IDS_ENCRYPTION_ON
                                                          : IDS_ENCRYPTION_OFF);
        if (rc != QX_SUCCESS ||
            ReadText([](char* b, unsigned* s) { return CM_CALL(QXSSIDGet, b, s); }, 33,
                     &card.desiredSsid) != QX_SUCCESS ||
            ReportApiResult(CM_CALL(QXOwnMACAddressGet, card.ownMac)) != QX_SUCCESS)
            return update;
    }
    // The link.
    int state = 0;
    if (ReportApiResult(CM_CALL(QXPortStatusGet, &state)) != QX_SUCCESS)
        return update;
    card.connectionState = state;
    // Forgetting the last BSSID makes the next non-zero one read count as new, even if it is the
    // same station as before the search.
    if (state == CONN_SEARCHING)
        std::memset(card.lastBssid, 0, sizeof card.lastBssid);
    if (windowOpen) {
        unsigned char bssid[6] = {};
        if (ReadText([](char* b, unsigned* s) { return CM_CALL(QXCurrentSSIDGet, b, s); }, 33,
                     &card.currentSsid) != QX_SUCCESS ||
            ReportApiResult(CM_CALL(QXCurrentChannelGet, &card.currentChannel)) != QX_SUCCESS ||
            ReportApiResult(CM_CALL(QXCurrentBSSIDGet, bssid)) != QX_SUCCESS)
            return update;
        if (std::memcmp(bssid, card.lastBssid, 6) != 0) {
            std::memcpy(card.currentBssid, bssid, 6);
            std::memcpy(card.lastBssid, bssid, 6);
            card.baseStationName.clear();
            update.newBssid = true;
        }
    }
    // Preset for the states that have no quality reading, and what remains when that reading
    // fails.
    card.qualityText = ResString(IDS_QUALITY_POOR);
    card.qualityLevel = 4;
    if (state == CONN_ASSOCIATED || state == CONN_OUT_OF_RANGE) {
        CommunicationsQualityBuffer comms{};
        comms.TS = TypedHeader<CommunicationsQualityBuffer>();
        if (ReportApiResult(CM_CALL(QXCommunicationsQualityGet, &comms)) != QX_SUCCESS)
            return update;
        update.firstPartner = true;
        int level = 4;
        ClassifyQuality(comms, &level, &card.qualityText);
        // A worse level shows only when it is read twice in a row; a better one at once.
        if (card.previousRawLevel != 0 && card.previousRawLevel < level)
            card.qualityLevel = card.previousRawLevel;
        else
            card.qualityLevel = level;
        // The level as read is kept, not the one shown. Readings of 1, 3, 3 show 1, 1, 3, and a
        // steady decline of 1, 2, 3 shows 1, 1, 2. Zero means there was no earlier reading.
        card.previousRawLevel = level;
        if (windowOpen &&
            ReportApiResult(CM_CALL(QXCurrentUsedRatesGet, &card.currentRate)) != QX_SUCCESS)
            return update;
    }
    switch (state) {
    case CONN_DISABLED:
        SetCardStatusCode(CS_PORT_DISABLED);
        clearName();
        break;
    case CONN_WDS:
        SetCardStatusCode(CS_WDS);
        clearName();
        break;
    case CONN_PEER_TO_PEER:
        SetCardStatusCode(CS_PEER_TO_PEER);
        card.qualityText = ResString(IDS_PEER_TO_PEER_QUALITY);
        if (card.currentSsid == "non-specified SSID !!")
            card.currentSsid = "Peer to Peer";
        break;
    case CONN_SEARCHING:
        SetCardStatusCode(CS_SEARCHING);
        if (card.desiredSsid == "non-specified SSID !!")
            card.desiredSsid = "network";
        clearName();
        break;
    case CONN_OUT_OF_RANGE:
        // Out of range borrows the searching status and then replaces its texts, icon and quality,
        // so these assignments must follow the call.
        SetCardStatusCode(CS_SEARCHING);
        card.shortText = ResString(IDS_OUT_OF_RANGE_SHORT);
        card.longText = ResString(IDS_OUT_OF_RANGE_LONG);
        card.iconLevel = 5;
        card.qualityLevel = 5;
        card.qualityText = ResString(IDS_QUALITY_OUT_OF_RANGE);
        clearName();
        break;
    case CONN_ASSOCIATED: {
        static const int codes[] = {CS_EXCELLENT, CS_GOOD, CS_MARGINAL, CS_POOR};
        // Keeps the index inside the table: level 1 takes codes[0], excellent, and anything
        // outside 1..4 counts as poor.
        const int level = card.qualityLevel >= 1 && card.qualityLevel <= 4 ? card.qualityLevel : 4;
        SetCardStatusCode(codes[level - 1]);
        card.baseStationName = keptName;
        break;
    }
    default:
        break;
    }
    return update;
}

// Fills the record setting by setting and stops at the first failed read, so the values read
// before it are already new while the later ones are still old.
int ReadStationSettings() {
    CardStatusRecord& card = CardStatus();
    if (card.connectionDepth < 2 || card.driverInUse)
        return QX_NOT_CONNECTED;
    char name[33] = "";
    unsigned size = sizeof name;
    int rc = ReportApiResult(CM_CALL(QXOwnNameGet, name, &size));
    if (rc != QX_SUCCESS)
        return rc;
    name[sizeof name - 1] = '\0';
    card.ownStationName = name;
    ScaleThresholdBuffer scale{};
    scale.TS = TypedHeader<ScaleThresholdBuffer>();
    rc = ReportApiResult(CM_CALL(QXScaleThresholdGet, &scale));
    if (rc != QX_SUCCESS)
        return rc;
    card.scaleThresholds[0] = scale.Value[0];
    card.scaleThresholds[1] = scale.Value[1];
    // In base-station mode the power-management values are not read and keep what they held; the
    // result is then that of the threshold read.
    if (!card.apMode) {
        rc = ReportApiResult(CM_CALL(QXPMEnabledGet, &card.pmEnabled));
        if (rc != QX_SUCCESS)
            return rc;
        rc = ReportApiResult(CM_CALL(QXMaxSleepDurationGet, &card.maxSleepDuration));
    }
    return rc;
}

void ResetCardRecord() {
    CardStatusRecord& card = CardStatus();
    card.linkTestAllowed = card.siteMonitorAllowed = card.profilesAllowed = true;
    card.statusWindowClosed = true;
    card.connectionDepth = 0;
    card.driverInUse = card.blocked = card.diagnoseAllowed = false;
    card.apMode = false;
    card.selectedAdapterId = -1;
    card.driverIdentityText.clear();
    // With no previous identity, CheckDriverIdentity reads the driver's range again for the next
    // driver that gives an identity.
    card.previousDriverIdentityText.clear();
    card.currentSsid.clear();
    card.desiredSsid.clear();
}

bool RadioEnabled() {
    return (CardStatus().driverFlags & DRV_RADIO_ENABLED) != 0;
}

bool DriverVariantAtMost2() {
    // Also true before any identity was read and after a failed identity read, because the flag is
    // then false.
    return !CardStatus().driverVariantAbove2;
}

void CountedTextToPlain(char* text, size_t capacity) {
    if (capacity < 3)
        return;
    const unsigned char n = static_cast<unsigned char>(text[0]);
    // Everything else stays as it is. Ordinary text has a first byte above 31, so "A" (65) is not
    // taken for a length. The length and both prefix bytes must fit: a 33-byte buffer just holds
    // 31 + 2.
    if (n < 1 || n > 31 || text[1] != '\0' || static_cast<size_t>(n) + 2 > capacity)
        return;
    // Source and target overlap, which memcpy does not allow. The bytes 5, 0, "Hello" become
    // "Hello", and the terminator cuts off the two characters left over behind it.
    std::memmove(text, text + 2, n);
    text[n] = '\0';
}

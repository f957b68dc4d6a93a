// The active profile: loading it from the driver key, making the record the active profile
// (driver key, name list and the running card), and the default profile.
#include <string.h>

#include "accessor.h"
#include "connect.h"
#include "ostype.h"
#include "profile.h"
#include "qx_anynet.h"
#include "registry.h"
#include "trace.h"

namespace {

unsigned TextLength(const char* text) {
    return static_cast<unsigned>(strnlen(text, PROFILE_TEXT_MAX));
}

} // namespace

// Sends the record to the running card as one deferred apply, finished by a reset so that the
// driver re-initialises the card with the new values. Every answer is ignored: the registry is
// what lasts, and the driver reads it at its next start. DriverEnable, TCPIPBehavior,
// NetworkAddress, OwnName and NetworkType go only that way.
void PushProfile() {
    NetrovaInfo& r = recNetrovaInfo;
    bool connectedHere = false;
    if (QXConnected() == QX_NOT_CONNECTED) {
        connectedHere = QXConnect() == QX_SUCCESS;
    }
    QXApplySet(1);
    QXChannelSet(static_cast<int>(r.OwnChannel));
    QXCreateIBSSSet(static_cast<int>(r.CreateIBSS));
    const char* keyText = ProfileKeys().szEncryption;
    QXEncryptionSet(keyText, TextLength(keyText));
    QXAPModeSet(static_cast<int>(r.APMode));
    if (r.APMode == 1) {
        QXOwnSSIDSet(r.szOwnSSID, TextLength(r.szOwnSSID));
    } else {
        // The card joins any network when given no name: the word ("ANY" or "any") is emptied
        // in the record too (the driver key, written before the push, keeps it).
        if (IsAnyNetworkWord(r.szDesiredSSID)) {
            r.szDesiredSSID[0] = '\0';
        }
        QXDesiredSSIDSet(r.szDesiredSSID, TextLength(r.szDesiredSSID));
    }
    QXPortTypeSet(static_cast<int>(r.PortType));
    QXPMEnabledSet(static_cast<int>(r.PMEnabled));
    QXMicrowaveRobustnessSet(static_cast<int>(r.MicroWaveRobustness));
    QXRTSThresholdSet(static_cast<int>(r.RTSThreshold));
    QXSystemScaleSet(static_cast<int>(r.SystemScale));
    QXApplySet(0);
    QXReset();
    if (connectedHere) {
        QXDisconnect();
    }
}

extern "C" int WINAPI QXActiveProfileGet(int* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    // The number as stored (-1 when missing) becomes the current handle. One that names no
    // profile (missing, 0, 100 and above) has no key to read; every use of the current handle
    // checks it before it indexes the name list or forms a key name.
    const int active = ActiveProfileNumberRead();
    CurrentProfileHandle = active;
    if (ValidHandle(active)) {
        char Key[64];
        ProfileKeyPath(active, Key, sizeof(Key));
        // A deleted active profile leaves "Cur_conf" on a free handle: nothing is read then.
        if (RegKeyExists(HKEY_LOCAL_MACHINE, Key) == ERROR_SUCCESS) {
            ReadProfileValues(Key, READ_REG_ACTIVE);
        }
    }
    CHECK_BECAUSE(!ProfileKeysDecode(), PROFILE_DECODE_FAILED, QX_DATA_NOT_AVAILABLE);
    *Val = active;
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXActiveProfileSet(int* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    CHECK_BECAUSE(!ProfileKeysEncode(), PROFILE_ENCODE_FAILED, QX_DATA_NOT_WRITEABLE);
    bool DriverKeyWritten;
    if (ValidHandle(CurrentProfileHandle)) {
        // Number first, then the profile's key (created with its name when missing) and every
        // value into the driver key.
        bool numberWritten = ActiveProfileNumberWrite(CurrentProfileHandle) >= 0;
        DriverKeyWritten = WriteProfile(CurrentProfileHandle, READ_REG_ACTIVE) && numberWritten;
    } else {
        // No current profile (the default profile of a fresh process, or a "Cur_conf" that
        // names none): the values still reach the driver key and the card, but no key is
        // formed from a number that is no profile's.
        DriverKeyWritten = WriteProfileValues(nullptr, READ_REG_ACTIVE);
    }
    PushProfile();
    *Val = CurrentProfileHandle;
    TRACE_CHECK(!DriverKeyWritten, QX_DATA_NOT_WRITEABLE);
    return TRACE_RETURN(QX_SUCCESS);
}

// Untraced itself: each step traces. Every step runs; the answer is 0 when each answered 0,
// else the bitwise OR of their answers.
extern "C" int WINAPI QXDefaultProfileSet() {
    static const char DEFAULT_NETWORK[] = "Korrin Systems";
    int handle = 0;
    const int results[] = {
        QXInitializeProfiles(),
        QXCurrentProfileChannelSet(0),
        QXCurrentProfileCreateIBSSSet(0),
        QXCurrentProfileNetworkTypeSet(0),
        QXCurrentProfileAPModeSet(0),
        QXCurrentProfilePortTypeSet(1),
        QXCurrentProfileDesiredSSIDSet(DEFAULT_NETWORK, sizeof(DEFAULT_NETWORK) - 1),
        QXCurrentProfileEncryptionEnabledSet(0),
        QXCurrentProfileEncryptedSet(KEY_TEXT_DEFAULT, KEY_TEXT_LENGTH),
        QXActiveProfileSet(&handle),
    };
    int answer = QX_SUCCESS;
    for (int result : results) {
        answer |= result;
    }
    return answer;
}

#include "scan.h"

#include <string.h>

#include "accessor.h"
#include "connect.h"
#include "diag.h"
#include "mailbox.h"
#include "qx_diagframe.h"
#include "qx_records.h"
#include "qx_uil.h"
#include "status.h"
#include "trace.h"
#include "uil_wrappers.h"

namespace {

// The list of the last scan. After a scan its length word holds the entry count, not L.
LtvBuffer<SCAN_LIST_BYTES / 2 - 2> APs;
static_assert(sizeof(APs) == SCAN_LIST_BYTES);
static_assert(SCAN_MAX_ENTRIES * SCAN_ENTRY_BYTES <= SCAN_LIST_BYTES - 4);

uint8_t ScanCurrentBSSID[6];

// The receive record of the name query, with room for any diagnostic frame.
LtvBuffer<MAILBOX_WORK_BYTES / 2 - 2> NameReply;

// Bytes of entry `index` (from 0) of the list.
uint8_t EntryByte(unsigned index, unsigned offset) {
    return LtvValueByte(&APs.Record, index * SCAN_ENTRY_BYTES + offset);
}
unsigned EntryWord(unsigned index, unsigned offset) {
    return EntryByte(index, offset) | EntryByte(index, offset + 1) << 8;
}

// Whether every entry of the list carries exactly this name (an empty list does).
bool EveryEntryNamed(const char* ssid, unsigned sz) {
    for (unsigned i = 0; i < APs.Record.L; ++i) {
        if (EntryWord(i, SCAN_OFF_SSID_LEN) != sz)
            return false;
        for (unsigned b = 0; b < sz; ++b)
            if (EntryByte(i, SCAN_OFF_SSID + b) != static_cast<uint8_t>(ssid[b]))
                return false;
    }
    return true;
}

unsigned NowSeconds() {
    return GetTickCount() / 1000;
}

// Sends the echo request whose reply carries the name of the station at `bssid`: source and
// SNAP header left zero for the sender to fill, ID 0.
int LinkTestRequest(const uint8_t* bssid) {
    TRACE_ENTER();
    uint8_t frame[QMP_ECHO_REQUEST_BYTES];
    QmpBuildEchoRequest(frame, bssid, nullptr, nullptr, 0);
    return TRACE_RETURN(QXSendQMPData(frame, sizeof(frame)));
}

// Waits for the echo reply of the station at `bssid` and copies the name it tells into
// `name` (`size` bytes, terminated). Replies of other stations (a peer answering a group echo
// of the Client Manager, another base station) are dropped: their name is not this one's.
int LinkTestResponse(const uint8_t* bssid, char* name, unsigned size) {
    TRACE_ENTER();
    const uint8_t* rx = reinterpret_cast<const uint8_t*>(NameReply.Words);
    const unsigned start = NowSeconds();
    unsigned others = 0;
    int retval;
    for (;;) {
        memset(&NameReply, 0, sizeof(NameReply));
        retval = ReadMailboxSince(&NameReply.Record, sizeof(NameReply), CFG_QMP_FRAME, 1, start);
        if (retval != QX_SUCCESS)
            break;
        if (memcmp(rx + QMP_REC_OFF_FRAME + QMP_OFF_SOURCE, bssid, QMP_ADDRESS_BYTES) == 0)
            break;
        LogConditionally(__func__, "memcmp (rx.data.TXHeader.SrcAddr, bssid, 6) != 0");
        if (++others % MAILBOX_BURST_ENTRIES == 0)
            Sleep(MAILBOX_POLL_MS);
        if (NowSeconds() - start > MAILBOX_WAIT_SECONDS) {
            memset(&NameReply, 0, sizeof(NameReply));
            retval = QX_DATA_NOT_AVAILABLE;
            break;
        }
    }
    // The head is tested whether or not a reply came: a cleared record fails on its type.
    if (rx[QMP_REC_OFF_FRAME + QMP_OFF_VERSION] != QMP_VERSION)
        return TRACE_RETURN_BECAUSE("rx.data.LTRes.Version != 0", QX_DATA_NOT_AVAILABLE);
    if (rx[QMP_REC_OFF_FRAME + QMP_OFF_TYPE] != QMP_TYPE_ECHO_RESPONSE)
        return TRACE_RETURN_BECAUSE("rx.data.LTRes.Type != 1", QX_DATA_NOT_AVAILABLE);
    if (QmpId(rx + QMP_REC_OFF_FRAME) != 0)
        return TRACE_RETURN_BECAUSE("rx.data.LTRes.ID != 0", QX_DATA_NOT_AVAILABLE);
    if (retval == QX_SUCCESS && size > 0) {
        // Bytes beyond the reply's own length were cleared before the read.
        unsigned n = size - 1 < QMP_NAME_BYTES ? size - 1 : unsigned(QMP_NAME_BYTES);
        memcpy(name, rx + QMP_REC_OFF_FRAME + QMP_OFF_RESP_NAME, n);
        name[n] = '\0';
    }
    return TRACE_RETURN(retval);
}

} // namespace

int QXSendScanData(const char* ssid, unsigned sz) {
    TRACE_ENTER();
    TRACE_CHECK(ssid == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(sz > 32, QX_INVALID_PARAMETER);
    if (QXScanSSIDSet(ssid, sz) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("QXScanSSIDSet (ssid, sz) != QX_SUCCESS",
                                    QX_DATA_NOT_WRITEABLE);
    if (QXEmptyMailbox() != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("QXEmptyMailbox () != QX_SUCCESS", QX_GENERAL_ERROR);
    return TRACE_RETURN(uil_action(UIL_ACT_SCAN));
}

int QXScanGet(int* Num, const char* ssid, unsigned sz) {
    TRACE_ENTER();
    TRACE_CHECK(Num == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(ssid == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(sz > 32, QX_INVALID_PARAMETER);
    // The list goes with the scan that replaces it, also when that scan fails.
    APs.Record.L = 0;
    *Num = 0;
    const bool connectedHere = QXConnected() == QX_NOT_CONNECTED;
    if (connectedHere && QXConnect() != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("QXConnect () != QX_SUCCESS", QX_NOT_CONNECTED);
    int retval = QXSendScanData(ssid, sz);
    if (retval != QX_SUCCESS) {
        if (connectedHere && QXDisconnect() != QX_SUCCESS)
            return TRACE_RETURN_BECAUSE("QXDisconnect () != QX_SUCCESS", QX_NOT_CONNECTED);
        return TRACE_RETURN(retval);
    }
    for (;;) {
        // Every read offers the whole list, whatever the previous answer's length.
        unsigned len = sizeof(APs);
        retval = QXReceiveScanData(&APs.Record, &len);
        if (retval != QX_SUCCESS) {
            APs.Record.L = 0;
            break;
        }
        APs.Record.L = static_cast<uint16_t>(len / SCAN_ENTRY_BYTES);
        if (sz == 0 || EveryEntryNamed(ssid, sz))
            break;
        // A result for other names as well: wait for the next one, without a new scan.
    }
    *Num = APs.Record.L;
    if (connectedHere && QXDisconnect() != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("QXDisconnect () != QX_SUCCESS", QX_NOT_CONNECTED);
    return TRACE_RETURN(retval);
}

extern "C" int WINAPI QXScanNetworkGet(int* Num) {
    TRACE_ENTER();
    TRACE_CHECK(Num == NULL, QX_INVALID_PARAMETER);
    return TRACE_RETURN(QXScanGet(Num, "", 0));
}

extern "C" int WINAPI QXScanAnyGet(int* Num, const char* SSID, unsigned Size) {
    TRACE_ENTER();
    TRACE_CHECK(Num == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(SSID == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Size > 32, QX_INVALID_PARAMETER);
    return TRACE_RETURN(QXScanGet(Num, SSID, Size));
}

extern "C" int WINAPI QXScanAPGet(int* Num) {
    TRACE_ENTER();
    TRACE_CHECK(Num == NULL, QX_INVALID_PARAMETER);
    if (QXCurrentBSSIDGet(ScanCurrentBSSID) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("QXCurrentBSSIDGet (ScanCurrentBSSID) != QX_SUCCESS",
                                    QX_DATA_NOT_AVAILABLE);
    char ssid[SCAN_SSID_MAX];
    unsigned sz = sizeof(ssid);
    if (QXDesiredSSIDGet(ssid, &sz) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("QXDesiredSSIDGet (ssid, &sz) != QX_SUCCESS",
                                    QX_DATA_NOT_AVAILABLE);
    return TRACE_RETURN(QXScanGet(Num, ssid, sz));
}

int QXScanResultGet(ScanResultBuffer* Val, int Num) {
    TRACE_ENTER();
    if (!(1 <= Num && Num <= APs.Record.L))
        return TRACE_RETURN_BECAUSE("!INTERVAL (1, <=, Num, <=, APs.len)", QX_INVALID_PARAMETER);
    if (const char* fault = TypedBufferFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);
    const unsigned i = static_cast<unsigned>(Num - 1);
    const unsigned noise = EntryWord(i, SCAN_OFF_NOISE), signal = EntryWord(i, SCAN_OFF_SIGNAL);
    Val->Channel = static_cast<int32_t>(EntryWord(i, SCAN_OFF_CHANNEL));
    Val->Noise = RawLevelToDbm(static_cast<int>(noise));
    Val->Signal = RawLevelToDbm(static_cast<int>(signal));
    Val->RawNoise = static_cast<int32_t>(noise);
    Val->RawSignal = static_cast<int32_t>(signal);
    for (unsigned b = 0; b < sizeof(Val->Bssid); ++b)
        Val->Bssid[b] = EntryByte(i, SCAN_OFF_BSSID + b);
    Val->BeaconInterval = static_cast<int32_t>(EntryWord(i, SCAN_OFF_BEACON));
    Val->Capability = static_cast<int32_t>(EntryWord(i, SCAN_OFF_CAPABILITY));
    // The entry holds 32 name bytes whatever its length word says: a larger count is cut there,
    // so neither the entry nor the buffer's member is overrun.
    unsigned ssidLen = EntryWord(i, SCAN_OFF_SSID_LEN);
    if (ssidLen > SCAN_SSID_MAX) {
        LogConditionally(__func__, "SSIDLength > 32");
        ssidLen = SCAN_SSID_MAX;
    }
    for (unsigned b = 0; b < ssidLen; ++b)
        Val->Ssid[b] = static_cast<char>(EntryByte(i, SCAN_OFF_SSID + b));
    Val->Ssid[ssidLen] = '\0';
    static_assert(sizeof(Val->ApName) >= sizeof(SCAN_UNKNOWN_NAME));
    memcpy(Val->ApName, SCAN_UNKNOWN_NAME, sizeof(SCAN_UNKNOWN_NAME));
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXScanNetworkResultGet(ScanResultBuffer* Val, int Num) {
    TRACE_ENTER();
    if (QXScanResultGet(Val, Num) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("QXScanResultGet (Val, Num) != QX_SUCCESS",
                                    QX_DATA_NOT_AVAILABLE);
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXScanAnyResultGet(ScanResultBuffer* Val, int Num) {
    TRACE_ENTER();
    return TRACE_RETURN(QXScanResultGet(Val, Num));
}

extern "C" int WINAPI QXScanAPResultGet(ScanResultBuffer* Val, int Num) {
    TRACE_ENTER();
    if (QXScanResultGet(Val, Num) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("QXScanResultGet (Val, Num) != QX_SUCCESS",
                                    QX_DATA_NOT_AVAILABLE);
    if (memcmp(Val->Bssid, ScanCurrentBSSID, sizeof(ScanCurrentBSSID)) == 0)
        QXAPNameGet(Val->ApName, sizeof(Val->ApName), Num); // the name stays unknown on failure
    return TRACE_RETURN(QX_SUCCESS);
}

int QXAPNameGet(char* name, unsigned size, int Num) {
    TRACE_ENTER();
    TRACE_CHECK(name == NULL, QX_INVALID_PARAMETER);
    if (!(1 <= Num && Num <= APs.Record.L))
        return TRACE_RETURN_BECAUSE("!INTERVAL (1, <=, Num, <=, APs.len)", QX_INVALID_PARAMETER);
    AutoConnect connection;
    if (connection.Failed())
        return TRACE_RETURN_BECAUSE("QXConnect () != QX_SUCCESS", QX_NOT_CONNECTED);
    uint8_t bssid[QMP_ADDRESS_BYTES];
    for (unsigned b = 0; b < sizeof(bssid); ++b)
        bssid[b] = EntryByte(static_cast<unsigned>(Num - 1), SCAN_OFF_BSSID + b);
    int retval = LinkTestRequest(bssid);
    if (retval == QX_SUCCESS)
        retval = LinkTestResponse(bssid, name, size);
    return TRACE_RETURN(retval);
}

unsigned ScanListCount() {
    return APs.Record.L;
}

const uint8_t* ScanCurrentBssid() {
    return ScanCurrentBSSID;
}

void ScanResetForTest() {
    memset(&APs, 0, sizeof(APs));
    memset(ScanCurrentBSSID, 0, sizeof(ScanCurrentBSSID));
}

// The driver's answers are outside input for the library: scan result entries, the echo reply
// that tells a base station's name, received diagnostic frames and whatever else waits in the
// mailbox, and the records the driver answers, may hold anything. The library's readers must
// keep to the caller's buffers and to their own lists whatever arrives.
//
// The driver is the scripted stand-in with its mailbox and record store, on a machine of this
// process. Input: a sequence of steps {op, length, length bytes}, the bytes read as words low
// byte first:
//   0 a mailbox entry (L, T, value words), queued when the driver next gets an action (a scan)
//     or, for the reads below that send none, when the read starts
//   8 the same, queued when the driver next gets a diagnostic frame (an echo request)
//   1 a stored record the driver answers (L, T, ...)
//   2 scan for every network, read each entry 3 scan for the name in the bytes, read each entry
//   4 scan for the desired network, read each entry with its base station's name
//   5 raw receive of one entry into a record of (first word) bytes
//   6 the frame parser's receive of (first word) bytes and all its field readers
//   7 a diagnostic frame read without waiting into a record of (first word) bytes
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "fuzzer_paths.h"
#include "connect.h"
#include "diag.h"
#include "frame.h"
#include "keytext.h"
#include "machine/machine.h"
#include "mailbox.h"
#include "os.h"
#include "ostype.h"
#include "qx_records.h"
#include "qx_settings.h"
#include "qx_status.h"
#include "registry.h"
#include "scan.h"
#include "scripted_endpoint.h"
#include "trace.h"
#include "win32/kernel32/device.h"

namespace {

constexpr char ADAPTER_KEY[] =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007";
constexpr char DEVICE[] = "{5A1D4C2E-0B7F-4E11-9C3A-6F2D8E9B1A07}";

std::shared_ptr<qxtest::ScriptedEndpoint> g_driver;
// What the air answers to the next action and the next frame: the library drains the mailbox
// before it scans or sends, so answers waiting before the request would never be read.
std::vector<std::vector<WORD>> g_onAction, g_onFrame;

void Deliver(std::vector<std::vector<WORD>>* entries) {
    for (std::vector<WORD>& e : *entries)
        g_driver->PushMailbox(std::move(e));
    entries->clear();
}

// A machine on Windows XP with one adapter whose driver is the scripted one, the trace log on
// in its folder. Made once for the process.
bool OpenMachine() {
    static bool open = [] {
        if (!qxfuzz::OpenFuzzMachine("scan"))
            return false;
        qxhost::ResetDevices();
        DetectOSType(nullptr, 0);
        RegWriteStringValue(HKEY_LOCAL_MACHINE, ADAPTER_KEY, "NetCfgInstanceId", DEVICE);
        RegWriteStringValue(HKEY_LOCAL_MACHINE,
                            "System\\CurrentControlSet\\Enum\\USB\\" QX_USB_ENUM_ID "\\1", "Driver",
                            "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007");
        g_driver = qxtest::ScriptedEndpoint::Register(DEVICE, true);
        if (!g_driver || chdir(qxhost::MachineDir().c_str()) != 0)
            return false;
        g_driver->SetRecording(false);
        g_driver->OnAction([](const qxtest::ScriptedRequest&) { Deliver(&g_onAction); });
        g_driver->OnFrame([](const qxtest::ScriptedRequest&) { Deliver(&g_onFrame); });
        return true;
    }();
    return open;
}

std::vector<WORD> Words(const uint8_t* p, size_t n) {
    std::vector<WORD> w(n / 2);
    for (size_t i = 0; i < w.size(); ++i)
        w[i] = static_cast<WORD>(p[2 * i] | p[2 * i + 1] << 8);
    return w;
}

// A record of exactly `bytes` bytes on the heap, so that a write past it is caught.
struct Record {
    explicit Record(unsigned bytes) : storage(bytes < 4 ? 4 : bytes, 0xA5) {}
    Ltv* Get() { return reinterpret_cast<Ltv*>(storage.data()); }
    std::vector<uint8_t> storage;
};

void ReadEntries(int count, int (*reader)(ScanResultBuffer*, int)) {
    // One past each end as well: the readers refuse those.
    for (int num = 0; num <= count + 1; ++num) {
        auto val = std::make_unique<ScanResultBuffer>();
        val->TS = TypedHeader<ScanResultBuffer>();
        // Texts handed out are terminated inside their members.
        if (reader(val.get(), num) == QX_SUCCESS &&
            (memchr(val->Ssid, 0, sizeof(val->Ssid)) == nullptr ||
             memchr(val->ApName, 0, sizeof(val->ApName)) == nullptr))
            __builtin_trap();
    }
    if (ScanListCount() > SCAN_MAX_ENTRIES)
        __builtin_trap(); // the list holds no more entries than its record has room for
}

void ReadFrameFields() {
    int v = 0;
    unsigned char mac[6];
    char name[33];
    unsigned size = sizeof(name) - 1;
    QXXRXHeaderSilenceGet(&v);
    QXXRXHeaderSignalGet(&v);
    QXXRXHeaderRateGet(&v);
    QXXRXHeaderRxFlowGet(&v);
    QXXHeaderDestAddrGet(mac);
    QXXHeaderSrcAddrGet(mac);
    QXXHeaderLengthGet(&v);
    QXXVersionGet(&v);
    QXXTypeGet(&v);
    QXXIDGet(&v);
    QXXNameGet(name, &size);
    if (size > 32)
        __builtin_trap();
    QXXSignalGet(&v);
    QXXSilenceGet(&v);
    QXXRxFlowGet(&v);
    QXXRateGet(&v);
    QXXInfoGet(&v);
}

} // namespace

// The machine needs this process in its folder (the trace log is "qxlog.txt" in the current
// one), but libFuzzer reads and writes its corpus and artifacts after that: paths given
// relative to where the run started are made absolute first, or they would name nothing.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    KeepFuzzerPathsAbsolute(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!OpenMachine())
        __builtin_trap();
    // Each input starts from the library as at load and a driver with only its own address.
    FILE* log = fopen("qxlog.txt", "wb");
    if (log != nullptr)
        fclose(log);
    TraceResetForTest();
    OSTypeResetForTest();
    ConnectResetForTest();
    ProfileKeysResetForTest();
    ScanResetForTest();
    DiagResetForTest();
    FrameResetForTest();
    g_driver->ClearMailbox();
    g_onAction.clear();
    g_onFrame.clear();
    g_driver->ClearRecords();
    g_driver->SetRecord({4, CFG_CNF_OWN_MAC_ADDR, 0x6000, 0x111D, 0x3322});

    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t op = data[at];
        size_t n = data[at + 1];
        at += 2;
        if (n > size - at)
            n = size - at;
        const uint8_t* p = data + at;
        at += n;
        const unsigned word = n >= 2 ? static_cast<unsigned>(p[0] | p[1] << 8) : 0;
        int num = 0;
        switch (op & 15) {
        case 0:
            g_onAction.push_back(Words(p, n));
            break;
        case 8:
            g_onFrame.push_back(Words(p, n));
            break;
        case 1: {
            std::vector<WORD> ltv = Words(p, n);
            if (ltv.size() >= 2)
                g_driver->SetRecord(ltv);
            break;
        }
        case 2:
            QXScanNetworkGet(&num);
            ReadEntries(num, QXScanNetworkResultGet);
            break;
        case 3: {
            const unsigned sz = n < SCAN_SSID_MAX ? static_cast<unsigned>(n) : SCAN_SSID_MAX;
            QXScanAnyGet(&num, reinterpret_cast<const char*>(p), sz);
            ReadEntries(num, QXScanAnyResultGet);
            break;
        }
        case 4:
            QXConnect();
            QXScanAPGet(&num);
            ReadEntries(num, QXScanAPResultGet);
            QXDisconnect();
            break;
        case 5: {
            Record rx(word);
            unsigned len = word;
            QXConnect();
            QXReceiveModeSet(1, word);
            QXReceiveGet(rx.Get(), &len);
            if (len > word)
                __builtin_trap();
            QXReceiveModeSet(0, 0);
            QXDisconnect();
            break;
        }
        case 6: {
            unsigned len = word;
            QXConnect();
            QXReceiveModeSet(1, word);
            QXXInitReceiveData();
            QXXReceiveData(&len);
            ReadFrameFields();
            QXReceiveModeSet(0, 0);
            QXDisconnect();
            break;
        }
        case 7: {
            Record rx(word);
            unsigned len = word;
            QXConnect();
            Deliver(&g_onAction);
            QXReceiveQMPData(rx.Get(), &len, 0);
            if (len > word)
                __builtin_trap();
            QXDisconnect();
            break;
        }
        }
    }
    ConnectResetForTest();
    return 0;
}

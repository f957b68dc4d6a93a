// A small deserialized miniport for the NDIS host's tests: it registers, reads its
// configuration, binds to the USB device below it when there is one, answers a few OIDs at once,
// pends others to timers and work items as a real miniport does, queues sends, and records what
// the host asked of it and at which IRQL.
//
// Linked into a test, its state is TestMiniportState(); built as a module, the same code is the
// driver the Plug and Play tests install (it answers only through its OIDs then).
#pragma once
#include <ndis.h>

#include <string>
#include <vector>

// Private OIDs of the test miniport.
constexpr NDIS_OID OID_TEST_PENDED = 0xFF000001;      // query: completed from a 10 ms timer
constexpr NDIS_OID OID_TEST_DEVICE_IDS = 0xFF000002;  // query: vendor id | product id << 16
constexpr NDIS_OID OID_TEST_WORKER = 0xFF000003;      // query: answered from a work item
constexpr NDIS_OID OID_UIL_REQUEST_TEST = 0xFF020401; // the request channel's query

struct TestHandlerCall {
    char kind; // 'q' query, 's' set, 'r' reset
    NDIS_OID oid;
    KIRQL irql;
    bool insideCompletion; // called from inside one of our NdisM...Complete calls
};

struct TestConfigRead {
    std::u16string keyword;
    NDIS_PARAMETER_TYPE asked;
};

struct TestConfigResult {
    NDIS_STATUS status;
    NDIS_PARAMETER_TYPE type;
    ULONG integer;
    std::u16string text;
};

struct TestMiniportState {
    // Set before DriverEntry / initialize.
    std::vector<TestConfigRead> reads;
    bool readNetworkAddress = false;
    bool failInitialize = false;

    // What happened.
    NDIS_HANDLE wrapper = nullptr;
    NDIS_HANDLE handle = nullptr;
    NDIS_STATUS registerStatus = NDIS_STATUS_FAILURE;
    std::vector<TestConfigResult> results;
    NDIS_STATUS networkAddressStatus = NDIS_STATUS_FAILURE;
    std::vector<UCHAR> networkAddress;
    std::vector<TestHandlerCall> calls;
    KIRQL initializeIrql = HIGH_LEVEL, haltIrql = HIGH_LEVEL, workIrql = HIGH_LEVEL;
    int halts = 0;
    int timerRuns = 0;
    PDEVICE_OBJECT physical = nullptr, functional = nullptr, next = nullptr;
    USHORT vendorId = 0, productId = 0;
    std::vector<PNDIS_PACKET> queuedSends;
};

TestMiniportState& TestMiniport();
void ResetTestMiniport();

// The miniport's entry point (exported under its usual name when built as a module).
extern "C" NTSTATUS TestDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);

// Arms the miniport's periodic timer (period ms); the runs are counted in timerRuns.
void TestStartPeriodicTimer(UINT periodMs);
// Completes every queued send from the miniport's send timer, 5 ms from now.
void TestCompleteSendsLater();

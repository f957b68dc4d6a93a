// The service control manager's contract as the package relies on it: the wireless
// configuration service exists on XP and 2003 only, starts automatically with the machine,
// and answers start, stop, query and reconfiguration with the system's error codes.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsvc.h>

#include <string>
#include <vector>

#include "machine_test.h"
#include "server/protocol.h"
#include "server/server.h"
#include "win32/advapi32/svc.h"

namespace qxtest {
namespace {

// Checks the service manager's Win32 calls against the emulated machine, comparing each refusal
// with its last error. The fixture opens a manager handle with full rights once the base set-up is
// done, so one service handle is already open in every test body. State asks the service through
// the API while StartType reads the registry, which lets a test see that a configuration change
// reached both. The last test goes below the API: it hands framed requests to the server's byte
// entry, with two peers acting as two processes.
class ServiceTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        scm = OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
        // A fatal failure here skips the test body, but TearDown still runs, which is why it
        // checks the handle for null before closing it.
        ASSERT_NE(scm, nullptr);
    }
    void TearDown() override {
        if (scm)
            CloseServiceHandle(scm);
        // The base tears down last, so the manager handle is closed while what the base set up is
        // still there.
        MachineTest::TearDown();
    }
    DWORD State(SC_HANDLE service) {
        // Zeroed first: a failed query then returns 0, which is no service state, since
        // SERVICE_STOPPED, the lowest, is 1.
        SERVICE_STATUS status{};
        EXPECT_TRUE(QueryServiceStatus(service, &status));
        return status.dwCurrentState;
    }
    DWORD StartType() {
        HKEY key = nullptr;
        // The start types run from 0 to 4, so 0xDEAD matches none of them and a missing key or
        // value shows up as a mismatch.
        DWORD value = 0xDEAD, size = sizeof(value);
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\WZCSVC", 0,
                          KEY_READ, &key) == ERROR_SUCCESS) {
            RegQueryValueExA(key, "Start", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                             &size);
            RegCloseKey(key);
        }
        return value;
    }
    SC_HANDLE scm = nullptr;
};

// The same manager handle is used under each configuration, so it has to stay usable while the
// machine's settings change beneath it. The empty configuration is the default machine, which has
// the service.
TEST_F(ServiceTest, WirelessServiceExistsOnXpAndServer2003Only) {
    struct Case {
        const char* ini;
        bool exists;
    } cases[] = {
        {"", true},
        {"[windows]\nplatform = 2\nmajor = 5\nminor = 2\n", true},
        {"[windows]\nplatform = 2\nmajor = 5\nminor = 0\n", false},
        {"[windows]\nplatform = 2\nmajor = 4\nminor = 0\n", false},
        {"[windows]\nplatform = 1\nmajor = 4\nminor = 10\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        SetMachineIni(c.ini);
        SC_HANDLE service = OpenServiceA(scm, "wzcsvc", SERVICE_ALL_ACCESS);
        EXPECT_EQ(service != nullptr, c.exists);
        if (service) {
            // The service is already running when first opened, without any StartServiceA.
            EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_RUNNING));
            EXPECT_TRUE(CloseServiceHandle(service));
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
        }
    }
    // The last case's settings still apply, so this asks the platform 1 machine. A name well known
    // from Windows gets the same answer as the absent wireless service.
    EXPECT_EQ(OpenServiceA(scm, "Spooler", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

// One sequence in which each step needs the state left by the one before: running, stopped,
// disabled, automatic again, running. Moving a step changes the error codes and the counts
// expected further down.
TEST_F(ServiceTest, StopStartAndStartTypes) {
    SC_HANDLE service = OpenServiceA(scm, qxhost::WZC_SERVICE, SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(StartType(), static_cast<DWORD>(SERVICE_AUTO_START));
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_STOPPED));
    // Cleared because the successful stop left SERVICE_STOPPED in it. The zero checked below then
    // shows that the refused stop reported no state.
    status = {};
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_EQ(status.dwCurrentState, 0u);

    // Disabled, it does not start; the start type is kept in the registry.
    ASSERT_TRUE(ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_DISABLED,
                                     SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr));
    // Read from the registry, so this fails if the change were kept only in the service manager's
    // memory.
    EXPECT_EQ(StartType(), static_cast<DWORD>(SERVICE_DISABLED));
    EXPECT_FALSE(StartServiceA(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DISABLED));

    // Must come before the start below, which would otherwise fail again with
    // ERROR_SERVICE_DISABLED. Unlike the call above it also passes a service type, the
    // shared-process one the service already has.
    ASSERT_TRUE(ChangeServiceConfigA(service, SERVICE_WIN32_SHARE_PROCESS, SERVICE_AUTO_START,
                                     SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr));
    EXPECT_TRUE(StartServiceA(service, 0, nullptr));
    EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_FALSE(StartServiceA(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    // Only calls that succeed are counted. Of three starts, one was refused as disabled and one as
    // already running, which leaves 1; of two stops, the second found the service inactive, which
    // leaves 1.
    qxhost::ServiceInfo info = qxhost::MachineService("WZCSVC");
    EXPECT_EQ(info.starts, 1);
    EXPECT_EQ(info.stops, 1);

    // Start types a program's service cannot have, and controls it does not accept.
    for (DWORD start : {DWORD(SERVICE_BOOT_START), DWORD(SERVICE_SYSTEM_START), DWORD(5)}) {
        // SERVICE_DISABLED, 4, is the highest start type, so 5 is the first value past the range.
        // Boot and system start are real types, but for drivers.
        EXPECT_FALSE(ChangeServiceConfigA(service, SERVICE_NO_CHANGE, start, SERVICE_NO_CHANGE,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    // Three refused changes must leave the registry as the last accepted one wrote it.
    EXPECT_EQ(StartType(), static_cast<DWORD>(SERVICE_AUTO_START));
    // The service is running at this point, so the refusal concerns the control itself and not the
    // service's state.
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_PAUSE, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    EXPECT_TRUE(CloseServiceHandle(service));
}

// Rights belong to the handle and are checked before the state: the service is running, so a start
// that passed the rights check would answer ERROR_SERVICE_ALREADY_RUNNING instead of
// ERROR_ACCESS_DENIED.
TEST_F(ServiceTest, HandlesRightsAndManagerArguments) {
    SC_HANDLE query = OpenServiceA(scm, qxhost::WZC_SERVICE, SERVICE_QUERY_STATUS);
    ASSERT_NE(query, nullptr);
    EXPECT_FALSE(StartServiceA(query, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    SERVICE_STATUS status{};
    EXPECT_FALSE(ControlService(query, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(CloseServiceHandle(query));
    // A closed handle, and a manager handle where a service is wanted.
    EXPECT_FALSE(QueryServiceStatus(query, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CloseServiceHandle(query));
    EXPECT_FALSE(QueryServiceStatus(scm, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    struct Case {
        const char* machine;
        const char* database;
        DWORD error;
    } cases[] = {{"\\\\OTHER", nullptr, ERROR_INVALID_NAME},
                 {nullptr, "ServicesFailed", ERROR_DATABASE_DOES_NOT_EXIST}};
    // Each case spoils one argument and leaves the other null, so the error can be traced to that
    // argument.
    for (const Case& c : cases) {
        EXPECT_EQ(OpenSCManagerA(c.machine, c.database, SC_MANAGER_ALL_ACCESS), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // An empty machine name means the local machine, just as null does.
    SC_HANDLE local = OpenSCManagerA("", nullptr, SC_MANAGER_CONNECT);
    EXPECT_NE(local, nullptr);
    EXPECT_TRUE(CloseServiceHandle(local));

    qxhost::SetServiceManagerAccess(false);
    EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Granted again before the test ends, because the fixture asks for all manager rights each
    // time it sets up.
    qxhost::SetServiceManagerAccess(true);
}

// The service is set under one spelling and read under another, so these host calls must ignore
// case in names as OpenServiceA does.
TEST_F(ServiceTest, StateAndStartTypeAsATestSetsThem) {
    ASSERT_TRUE(qxhost::SetMachineService("WZCSVC", SERVICE_STOPPED, SERVICE_DEMAND_START));
    qxhost::ServiceInfo info = qxhost::MachineService("wzcsvc");
    EXPECT_TRUE(info.exists);
    EXPECT_EQ(info.currentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(info.startType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(info.serviceType, static_cast<DWORD>(SERVICE_WIN32_SHARE_PROCESS));
    EXPECT_FALSE(qxhost::MachineService("Other").exists);
}

// What the machine's server does with a process's requests: the handles it opens are its own,
// freed when it goes, and a request that cannot be read is refused whole.
TEST_F(ServiceTest, TheServerKeepsEachProcesssHandlesAndRefusesWhatItCannotRead) {
    using qxserver::Writer;
    struct Answer {
        uint16_t flags = 0;
        std::vector<uint32_t> words; // the payload after a leading handle, in words
        uint64_t handle = 0;
    };
    // Frames one request, serves it for the given peer and decodes the answer. `opens` must be
    // true for requests answered with a handle: its 64 bits come first and would otherwise turn up
    // as two extra words. A refused open that was readable still has that field, followed by the
    // error.
    auto serve = [](qxserver::Peer& peer, uint16_t kind, const Writer& w, bool opens) {
        std::string answers;
        bool broken = false;
        qxserver::ServeBytes(peer, qxserver::Frame(kind, 0, 1, w.Data()), &answers, &broken);
        Answer a;
        qxserver::FrameHeader h;
        // Without a readable header the answer stays empty, and the caller's checks on handle or
        // words fail.
        if (!qxserver::GetHeader(answers, &h))
            return a;
        a.flags = h.flags;
        qxserver::Reader r(std::string_view(answers).substr(qxserver::HEADER_SIZE));
        if (opens)
            r.U64(&a.handle);
        for (uint32_t v = 0; r.U32(&v);)
            a.words.push_back(v);
        return a;
    };
    // `granted` tells the server whether the caller has the rights it asks for. The test sends 1
    // for yes, 0 for no and 2 as a value that must be refused as unreadable.
    auto openManager = [](uint32_t granted) {
        return Writer()
            .U32(0)
            .Text("")
            .U32(1)
            .Text("ServicesActive")
            .U32(SC_MANAGER_ALL_ACCESS)
            .U32(granted);
    };
    qxserver::Peer first(1), second(2);
    const uint64_t manager =
        serve(first, qxserver::KIND_SC_OPEN_MANAGER, openManager(1), true).handle;
    ASSERT_NE(manager, 0u);
    const Answer opened = serve(first, qxserver::KIND_SC_OPEN_SERVICE,
                                Writer().U64(manager).Text("WZCSVC").U32(SERVICE_ALL_ACCESS), true);
    ASSERT_NE(opened.handle, 0u);
    EXPECT_EQ(qxhost::ServiceHandleCount(), 3u); // with the fixture's manager
    // After the handle come the operation, whether a status is wanted, and the control; the last
    // two words are zero here. A call has to carry all five words, as the first malformed case
    // below shows.
    const Writer stop =
        Writer().U64(opened.handle).U32(2).U32(1).U32(SERVICE_CONTROL_STOP).U32(0).U32(0);
    const Writer close = Writer().U64(opened.handle);

    // Another process is refused the first's handles: result 0, ERROR_INVALID_HANDLE.
    const std::vector<uint32_t> refused{0, ERROR_INVALID_HANDLE};
    // Only the error word is compared, because a call's answer can carry a status as well, while a
    // close answers exactly two words.
    EXPECT_EQ(serve(second, qxserver::KIND_SC_CALL, stop, false).words[1], refused[1]);
    EXPECT_EQ(serve(second, qxserver::KIND_SC_CLOSE, close, false).words, refused);
    EXPECT_EQ(serve(second, qxserver::KIND_SC_OPEN_SERVICE,
                    Writer().U64(manager).Text("WZCSVC").U32(SERVICE_ALL_ACCESS), true)
                  .words,
              (std::vector<uint32_t>{ERROR_INVALID_HANDLE}));
    // The caller's own rights decide, not the server's.
    EXPECT_EQ(serve(second, qxserver::KIND_SC_OPEN_MANAGER, openManager(0), true).words,
              (std::vector<uint32_t>{ERROR_ACCESS_DENIED}));
    // Its own handle serves it, the status coming back whole.
    const Answer stopped = serve(first, qxserver::KIND_SC_CALL, stop, false);
    // Result and error, then the seven fields of SERVICE_STATUS, make nine words. The current
    // state is the second field, hence word 3. The assertion also keeps the indexing below in
    // range.
    ASSERT_EQ(stopped.words.size(), 9u);
    EXPECT_EQ(stopped.words[0], 1u);
    EXPECT_EQ(stopped.words[3], static_cast<uint32_t>(SERVICE_STOPPED));
    EXPECT_EQ(qxhost::MachineService("WZCSVC").currentState, static_cast<DWORD>(SERVICE_STOPPED));

    // Each request has one flaw and otherwise uses the first peer's own live handles, so a refusal
    // cannot come from the handle. The name with a terminator inside is built with an explicit
    // length of 8, since a plain literal would end at the null.
    struct Case {
        const char* what;
        uint16_t kind;
        Writer request;
    } cases[] = {
        {"a call cut short", qxserver::KIND_SC_CALL, Writer().U64(opened.handle).U32(0)},
        {"an operation there is not", qxserver::KIND_SC_CALL,
         Writer().U64(opened.handle).U32(4).U32(0).U32(0).U32(0).U32(0)},
        {"a status neither wanted nor not", qxserver::KIND_SC_CALL,
         Writer().U64(opened.handle).U32(0).U32(2).U32(0).U32(0).U32(0)},
        {"rights neither given nor not", qxserver::KIND_SC_OPEN_MANAGER, openManager(2)},
        {"a name with a terminator inside", qxserver::KIND_SC_OPEN_SERVICE,
         Writer().U64(manager).Text(std::string("WZCSVC\0x", 8)).U32(SERVICE_ALL_ACCESS)},
        {"a name longer than any service's", qxserver::KIND_SC_OPEN_SERVICE,
         Writer().U64(manager).Text(std::string(2000, 'W')).U32(SERVICE_ALL_ACCESS)},
        {"a question about the machine there is not", qxserver::KIND_SC_MACHINE,
         Writer().U32(3).Text("WZCSVC").U32(0).U32(0)},
    };
    for (const Case& c : cases) {
        // Decoded as not opening even for the open requests: an error frame has no handle field,
        // just the one error word.
        const Answer a = serve(first, c.kind, c.request, false);
        EXPECT_EQ(a.flags, qxserver::FRAME_ERROR) << c.what;
        EXPECT_EQ(a.words, (std::vector<uint32_t>{ERROR_INVALID_PARAMETER})) << c.what;
    }

    // Closed once; what is left goes with the process.
    EXPECT_EQ(serve(first, qxserver::KIND_SC_CLOSE, close, false).words,
              (std::vector<uint32_t>{1, ERROR_SUCCESS}));
    // Once closed, a handle gets the same answer as one belonging to another process.
    EXPECT_EQ(serve(first, qxserver::KIND_SC_CLOSE, close, false).words, refused);
    // Closing the service takes the count from three to two. FreeAll then releases the first
    // peer's manager, and only the fixture's handle remains.
    EXPECT_EQ(qxhost::ServiceHandleCount(), 2u);
    first.FreeAll();
    EXPECT_EQ(qxhost::ServiceHandleCount(), 1u);
}

} // namespace
} // namespace qxtest

// The service control manager's contract as the package relies on it: the wireless
// configuration service exists on XP and 2003 only, starts automatically with the machine,
// and answers start, stop, query and reconfiguration with the system's error codes.
#include <gtest/gtest.h>
#include <windows.h>
#include <winsvc.h>

#include <string>

#include "machine_test.h"
#include "win32/advapi32/svc.h"

namespace qxtest {
namespace {

class ServiceTest : public MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        scm = OpenSCManagerA(nullptr, SERVICES_ACTIVE_DATABASEA, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm, nullptr);
    }
    void TearDown() override {
        if (scm)
            CloseServiceHandle(scm);
        MachineTest::TearDown();
    }
    DWORD State(SC_HANDLE service) {
        SERVICE_STATUS status{};
        EXPECT_TRUE(QueryServiceStatus(service, &status));
        return status.dwCurrentState;
    }
    DWORD StartType() {
        HKEY key = nullptr;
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
            EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_RUNNING));
            EXPECT_TRUE(CloseServiceHandle(service));
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
        }
    }
    EXPECT_EQ(OpenServiceA(scm, "Spooler", SERVICE_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
}

TEST_F(ServiceTest, StopStartAndStartTypes) {
    SC_HANDLE service = OpenServiceA(scm, qxhost::WZC_SERVICE, SERVICE_ALL_ACCESS);
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(StartType(), static_cast<DWORD>(SERVICE_AUTO_START));
    SERVICE_STATUS status{};
    ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_STOPPED));
    status = {};
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_NOT_ACTIVE));
    EXPECT_EQ(status.dwCurrentState, 0u);

    // Disabled, it does not start; the start type is kept in the registry.
    ASSERT_TRUE(ChangeServiceConfigA(service, SERVICE_NO_CHANGE, SERVICE_DISABLED,
                                     SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr));
    EXPECT_EQ(StartType(), static_cast<DWORD>(SERVICE_DISABLED));
    EXPECT_FALSE(StartServiceA(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_DISABLED));

    ASSERT_TRUE(ChangeServiceConfigA(service, SERVICE_WIN32_SHARE_PROCESS, SERVICE_AUTO_START,
                                     SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr, nullptr,
                                     nullptr, nullptr));
    EXPECT_TRUE(StartServiceA(service, 0, nullptr));
    EXPECT_EQ(State(service), static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_FALSE(StartServiceA(service, 0, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SERVICE_ALREADY_RUNNING));
    qxhost::ServiceInfo info = qxhost::MachineService("WZCSVC");
    EXPECT_EQ(info.starts, 1);
    EXPECT_EQ(info.stops, 1);

    // Start types a program's service cannot have, and controls it does not accept.
    for (DWORD start : {DWORD(SERVICE_BOOT_START), DWORD(SERVICE_SYSTEM_START), DWORD(5)}) {
        EXPECT_FALSE(ChangeServiceConfigA(service, SERVICE_NO_CHANGE, start, SERVICE_NO_CHANGE,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(StartType(), static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_PAUSE, &status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SERVICE_CONTROL));
    EXPECT_TRUE(CloseServiceHandle(service));
}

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
    for (const Case& c : cases) {
        EXPECT_EQ(OpenSCManagerA(c.machine, c.database, SC_MANAGER_ALL_ACCESS), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    SC_HANDLE local = OpenSCManagerA("", nullptr, SC_MANAGER_CONNECT);
    EXPECT_NE(local, nullptr);
    EXPECT_TRUE(CloseServiceHandle(local));

    qxhost::SetServiceManagerAccess(false);
    EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    qxhost::SetServiceManagerAccess(true);
}

TEST_F(ServiceTest, StateAndStartTypeAsATestSetsThem) {
    ASSERT_TRUE(qxhost::SetMachineService("WZCSVC", SERVICE_STOPPED, SERVICE_DEMAND_START));
    qxhost::ServiceInfo info = qxhost::MachineService("wzcsvc");
    EXPECT_TRUE(info.exists);
    EXPECT_EQ(info.currentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(info.startType, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(info.serviceType, static_cast<DWORD>(SERVICE_WIN32_SHARE_PROCESS));
    EXPECT_FALSE(qxhost::MachineService("Other").exists);
}

} // namespace
} // namespace qxtest

// A program of the machine for the server's tests: it opens the machine named by QX_MACHINE,
// loads the configuration library as the package's programs do and reaches the driver through
// it.
//   qxlab hold     connect, print the signal, and keep the connection (polling each second)
//   qxlab try      connect once; print what the driver answered; 0 when connected
//   qxlab take N   try each quarter second for N seconds of real time; 0 once connected
//   qxlab family   (a machine on one clock) start two children, step on the machine's clock
//                  beside them, then let them go through a named event and wait for their end;
//                  every process prints its steps with the machine's time
//   qxlab service query|start|stop|hold
//                  the wireless configuration service as the applet's command asks for it; prints
//                  its state afterwards ("service N"); hold keeps a manager's and the service's
//                  handle open, prints the machine's count of them and waits to be killed
//   qxlab ip describe|renew|show [card]
//                  describe the machine's wireless adapter (a DHCP lease from 192.168.1.1); renew
//                  its address as the applet does (release, then renew, through the IP Helper
//                  functions); print its address, lease and the releases and renewals made.
//                  With "card", the machine's own adapter for the plugged adapter 1 instead (show
//                  prints what the IP Helper lists of it; a renewal unanswered is tried again
//                  each second on the machine's clock, ten times, while the card joins)
//   qxlab say      print a line of text in the machine's code page with no newline at its end;
//                  exit with 3
//   qxlab wait     wait in the server for a named event nobody sets; print "waiting" first, and
//                  how the wait ended if it does (exit 4)
//   qxlab link     print the card's link in the machine's air as a view in another process
//                  reads it ("link STATE")
// Each line it prints is flushed at once: the test reads it while the program runs.
#include <iphlpapi.h>
#include <windows.h>
#include <winsvc.h>

#include "machine/machine.h"
#include "pnp/pnp.h"
#include "qx_settings.h"
#include "qx_status.h"
#include "qx_typed.h"
#include "server/client.h"
#include "win32/advapi32/svc.h"
#include "win32/iphlpapi/iphlp.h"

#include <sched/sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ConnectFn = int(WINAPI*)();
using QualityFn = int(WINAPI*)(CommunicationsQualityBuffer*);

// GetProcAddress's answer as the function it is, through the generic function type.
template <typename Fn> Fn Proc(HMODULE module, LPCSTR name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

ConnectFn g_connect, g_disconnect;
QualityFn g_quality;

int Connect() {
    const int result = g_connect();
    std::printf("connect %d\n", result);
    if (result == QX_SUCCESS) {
        CommunicationsQualityBuffer q{};
        q.TS.Type = CommunicationsQualityBufferType;
        q.TS.Size = sizeof q;
        const int got = g_quality(&q);
        std::printf("signal %d dBm (%d)\n", got == QX_SUCCESS ? q.Signal : 0, got);
    }
    std::fflush(stdout);
    return result;
}

// A step of the family on the machine's clock, printed with its time.
void Step(const std::string& who, const std::string& what) {
    std::printf("%8.3f ms  %s: %s\n", static_cast<double>(qxsched::NowNs()) / 1e6, who.c_str(),
                what.c_str());
    std::fflush(stdout);
}

int Child(int n) {
    const std::string who = "child " + std::to_string(n);
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "Lab Family Go");
    Step(who, GetLastError() == ERROR_ALREADY_EXISTS ? "started; the event is the parent's"
                                                     : "started; no event");
    for (int i = 1; i <= 3; ++i) {
        Sleep(30 * n);
        Step(who, "step " + std::to_string(i));
    }
    const DWORD waited = WaitForSingleObject(go, INFINITE);
    Sleep(1); // a step on from the moment it was let go
    Step(who, waited == WAIT_OBJECT_0 ? "let go" : "wait failed");
    CloseHandle(go);
    // Its end, told through the machine (the parent waits for it on the machine's clock).
    HANDLE done =
        CreateEventA(nullptr, TRUE, FALSE, ("Lab Family Done " + std::to_string(n)).c_str());
    SetEvent(done);
    CloseHandle(done);
    return waited == WAIT_OBJECT_0 ? 0 : 1;
}

int Family(const char* self) {
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, "Lab Family Go");
    if (go == nullptr)
        return 20;
    pid_t children[2] = {};
    HANDLE done[2] = {};
    for (int n = 1; n <= 2; ++n) {
        done[n - 1] =
            CreateEventA(nullptr, TRUE, FALSE, ("Lab Family Done " + std::to_string(n)).c_str());
        std::fflush(stdout);
        children[n - 1] = fork();
        if (children[n - 1] == 0) {
            const std::string arg = std::to_string(n);
            execl(self, self, "child", arg.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        if (!qxserver::AdmitChild(static_cast<uint32_t>(children[n - 1])))
            return 21;
    }
    Step("parent", "started two children");
    for (int i = 1; i <= 3; ++i) {
        Sleep(50);
        Step("parent", "step " + std::to_string(i));
    }
    SetEvent(go);
    Step("parent", "let them go");
    int failed = 0;
    for (int n = 0; n < 2; ++n) {
        // On the machine's clock, so that the children run meanwhile; then the process's end.
        failed += WaitForSingleObject(done[n], INFINITE) == WAIT_OBJECT_0 ? 0 : 1;
        CloseHandle(done[n]);
        int status = 0;
        waitpid(children[n], &status, 0);
        failed += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
    }
    Sleep(1); // a step on from the children's end
    Step("parent", failed ? "a child failed" : "both children ended");
    CloseHandle(go);
    return failed;
}

int Service(const std::string& what) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, "ServicesActive", SC_MANAGER_ALL_ACCESS);
    SC_HANDLE service = manager ? OpenServiceA(manager, "WZCSVC", SERVICE_ALL_ACCESS) : nullptr;
    if (service == nullptr) {
        std::printf("service error %lu\n", static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    SERVICE_STATUS status{};
    BOOL done = TRUE;
    if (what == "start")
        done = StartServiceA(service, 0, nullptr);
    else if (what == "stop")
        done = ControlService(service, SERVICE_CONTROL_STOP, &status);
    if (!done)
        std::printf("service error %lu\n", static_cast<unsigned long>(GetLastError()));
    if (what == "hold") {
        std::printf("held %zu\n", qxhost::ServiceHandleCount());
        std::fflush(stdout);
        for (;;)
            Sleep(1000);
    }
    QueryServiceStatus(service, &status);
    std::printf("service %lu\n", static_cast<unsigned long>(status.dwCurrentState));
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return done ? 0 : 1;
}

constexpr char LAB_ADAPTER[] = "{7E1A0C55-3B2D-4F60-8A19-0D4C6B2E9F31}";

// The lab adapter's record (or the card's, under adapter 1's NetCfgInstanceId) as
// GetAdaptersInfo gives it; false when the list has none.
bool LabAdapter(IP_ADAPTER_INFO* entry, bool card = false) {
    const std::string name = card ? qxhost::PnpInstanceId(1) : LAB_ADAPTER;
    ULONG size = 0;
    if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW)
        return false;
    std::string buffer(size, '\0');
    auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
    if (GetAdaptersInfo(list, &size) != NO_ERROR)
        return false;
    for (const IP_ADAPTER_INFO* a = list; a != nullptr; a = a->Next) {
        if (name == a->AdapterName) {
            *entry = *a;
            return true;
        }
    }
    return false;
}

int Ip(const std::string& what, bool card) {
    if (what == "describe") {
        qxhost::IpAdapter a;
        a.name = LAB_ADAPTER;
        a.description = "Lab wireless adapter";
        a.mac = {0x02, 0x7A, 0x65, 0x00, 0x00, 0xB1};
        a.index = 3;
        a.address = "169.254.7.9";
        a.mask = "255.255.0.0";
        a.dhcpServer = "192.168.1.1";
        a.offerAddress = "192.168.1.33";
        qxhost::IpConfigSetAdapters({a});
        std::printf("described\n");
        return 0;
    }
    IP_ADAPTER_INFO entry{};
    if (!LabAdapter(&entry, card)) {
        std::printf("no adapter\n");
        return 1;
    }
    if (card && what == "show") {
        std::printf("adapter 1's: \"%s\" mac", entry.Description);
        for (UINT i = 0; i < entry.AddressLength; ++i)
            std::printf("%c%02X", i == 0 ? ' ' : '-', entry.Address[i]);
        std::printf(" index %lu type %u dhcp %u address %s gateway %s\n",
                    static_cast<unsigned long>(entry.Index), entry.Type, entry.DhcpEnabled,
                    entry.IpAddressList.IpAddress.String, entry.GatewayList.IpAddress.String);
        return 0;
    }
    if (what == "renew") {
        // The applet's renewal: the adapter's interface, its lease let go, then a new one.
        std::string buffer(sizeof(IP_INTERFACE_INFO), '\0');
        ULONG size = static_cast<ULONG>(buffer.size());
        auto* table = reinterpret_cast<IP_INTERFACE_INFO*>(buffer.data());
        if (GetInterfaceInfo(table, &size) == ERROR_INSUFFICIENT_BUFFER) {
            buffer.assign(size, '\0');
            table = reinterpret_cast<IP_INTERFACE_INFO*>(buffer.data());
        }
        if (GetInterfaceInfo(table, &size) != NO_ERROR || table->NumAdapters < 1)
            return 2;
        const IP_ADAPTER_INDEX_MAP* map = nullptr;
        for (LONG i = 0; i < table->NumAdapters; ++i)
            if (table->Adapter[i].Index == entry.Index)
                map = &table->Adapter[i];
        if (map == nullptr)
            return 3;
        IP_ADAPTER_INDEX_MAP copy = *map;
        const DWORD released = IpReleaseAddress(&copy);
        DWORD renewed = IpRenewAddress(&copy);
        for (int tries = 1; card && renewed == ERROR_SEM_TIMEOUT && tries < 10; ++tries) {
            Sleep(1000);
            renewed = IpRenewAddress(&copy);
        }
        if (released != NO_ERROR || renewed != NO_ERROR || !LabAdapter(&entry, card)) {
            std::printf("renewal failed %lu %lu\n", static_cast<unsigned long>(released),
                        static_cast<unsigned long>(renewed));
            return 4;
        }
        std::printf("renewed %s\n", entry.IpAddressList.IpAddress.String);
        return 0;
    }
    const std::vector<qxhost::IpAdapter> adapters = qxhost::IpConfigAdapters();
    std::printf(
        "address %s lease %lld s releases %d renewals %d\n", entry.IpAddressList.IpAddress.String,
        static_cast<long long>(entry.LeaseExpires - entry.LeaseObtained),
        adapters.empty() ? -1 : adapters[0].releases, adapters.empty() ? -1 : adapters[0].renewals);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string error;
    if (!qxhost::MachineOpen(qxhost::MachineDefaultDir(), &error)) {
        std::fprintf(stderr, "qxlab: %s\n", error.c_str());
        return 10;
    }
    if (!qxserver::IsClient()) {
        std::fprintf(stderr, "qxlab: the machine has no server\n");
        return 11;
    }
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "say") {
        // Text in the machine's code page, and no newline at its end.
        std::printf("Canci\xF3n \x80 5");
        return 3;
    }
    if (first == "wait") {
        HANDLE never = CreateEventA(nullptr, TRUE, FALSE, "Lab Never Set");
        std::printf("waiting\n");
        std::fflush(stdout);
        const DWORD waited = WaitForSingleObject(never, INFINITE);
        std::printf("waited: %lu, error %lu\n", static_cast<unsigned long>(waited),
                    static_cast<unsigned long>(GetLastError()));
        return 4;
    }
    if (first == "link") {
        std::string answer, state;
        uint32_t error = 0;
        if (!qxserver::Call(qxserver::KIND_AIR_LIST, qxserver::Writer(), &answer, &error) ||
            !qxserver::Reader(answer).Text(&state, 64))
            return 1;
        std::printf("link %s\n", state.c_str());
        return 0;
    }
    if (first == "family")
        return Family(argv[0]);
    if (first == "child" && argc > 2)
        return Child(std::atoi(argv[2]));
    if (first == "service" && argc > 2)
        return Service(argv[2]);
    if (first == "ip" && argc > 2)
        return Ip(argv[2], argc > 3 && std::strcmp(argv[3], "card") == 0);
    HMODULE library = LoadLibraryA(QX_LIBRARY_FILE);
    if (library == nullptr)
        return 12;
    g_connect = Proc<ConnectFn>(library, "QXConnect");
    g_disconnect = Proc<ConnectFn>(library, "QXDisconnect");
    g_quality = Proc<QualityFn>(library, "QXCommunicationsQualityGet");
    if (!g_connect || !g_disconnect || !g_quality)
        return 13;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "hold") {
        if (Connect() != QX_SUCCESS)
            return 1;
        for (;;) { // until killed: a holder polls, as the tools do
            Sleep(1000);
            CommunicationsQualityBuffer q{};
            q.TS.Type = CommunicationsQualityBufferType;
            q.TS.Size = sizeof q;
            g_quality(&q);
        }
    }
    if (mode == "try") {
        const int result = Connect();
        if (result == QX_SUCCESS)
            g_disconnect();
        return result == QX_SUCCESS ? 0 : 1;
    }
    if (mode == "take" && argc > 2) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
        while (std::chrono::steady_clock::now() < deadline) {
            if (g_connect() == QX_SUCCESS) {
                g_disconnect();
                return Connect() == QX_SUCCESS && g_disconnect() == QX_SUCCESS ? 0 : 1;
            }
            Sleep(250);
        }
        return 1;
    }
    return 2;
}

// The driver's answers are outside input for the applet's status monitor: scan results and
// other mailbox entries, the driver information, port state, current network name and BSSID
// records may hold anything, of any length. The monitor must keep to its buffers and its items'
// fields whatever arrives: names at most 32 characters, counts no more than were received.
//
// The driver is the scripted stand-in with its mailbox and record store. Input: steps
// {op, length, length bytes}, the bytes read as words low byte first:
//   0 a mailbox entry (L, T, value words)   1 a stored record the driver answers (L, T, ...)
//   2 a tick of the poll timer              3 a driver answer with this result for the next call
#include <windows.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "adapter_node.h"
#include "fuzz_machine.h"
#include "providers.h"
#include "qx_records.h"
#include "registry.h"
#include "scripted_endpoint.h"
#include "win32/kernel32/device.h"

namespace {

constexpr char ADAPTER_KEY[] =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0007";
constexpr char DEVICE[] = "{5A1D4C2E-0B7F-4E11-9C3A-6F2D8E9B1A07}";

std::shared_ptr<qxtest::ScriptedEndpoint> g_driver;

bool OpenMachine() {
    static bool open = [] {
        if (!qxfuzz::OpenFuzzMachine("monitor"))
            return false;
        qxhost::ResetDevices();
        RegWriteStringValue(HKEY_LOCAL_MACHINE, ADAPTER_KEY, "NetCfgInstanceId", DEVICE);
        g_driver = qxtest::ScriptedEndpoint::Register(DEVICE, true);
        if (!g_driver)
            return false;
        g_driver->SetRecording(false);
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

void CheckItems(ScanProvider* scan, NetworkProvider* network) {
    ScanNetworkGroup* group = nullptr;
    for (HRESULT hr = scan->List()->Reset(&group); hr == S_OK; hr = scan->List()->Next(&group)) {
        char name[MONITOR_SSID_CHARS + 1];
        if (group->GetName(name, sizeof(name)) != S_OK)
            __builtin_trap();
        ScanBssItem* bss = nullptr;
        for (HRESULT b = group->Reset(&bss); b == S_OK; b = group->Next(&bss)) {
            if (bss->NetworkName(name, sizeof(name)) != S_OK) // 32 characters at most
                __builtin_trap();
            bss->Release();
        }
        group->Release();
    }
    char ssid[MONITOR_SSID_CHARS + 1];
    HRESULT hr = network->Name()->Name(ssid, sizeof(ssid));
    if (hr != S_OK && hr != E_PENDING)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!OpenMachine())
        __builtin_trap();
    g_driver->ClearMailbox();
    g_driver->ClearRecords();
    AdapterNode* node = NewAdapterNode(ADAPTER_KEY, APPLET_PROFILE_ROOT, "", 1);
    {
        MonitorRef<StatusMonitor> hub(new StatusMonitor(node));
        MonitorRef<PollTimer> timer(new PollTimer(1500));
        MonitorRef<LinkStatusProvider> link(new LinkStatusProvider);
        MonitorRef<ScanProvider> scan(new ScanProvider);
        MonitorRef<NetworkProvider> network(new NetworkProvider);
        hub->AddProvider(timer.Get());
        hub->AddProvider(link.Get());
        hub->AddProvider(scan.Get());
        hub->AddProvider(network.Get());
        hub->Start();
        size_t at = 0;
        while (at + 2 <= size) {
            const uint8_t op = data[at];
            size_t n = data[at + 1] * 8u; // entries up to 2040 bytes
            at += 2;
            if (n > size - at)
                n = size - at;
            const uint8_t* p = data + at;
            at += n;
            switch (op & 3) {
            case 0:
                g_driver->PushMailbox(Words(p, n));
                break;
            case 1: {
                std::vector<WORD> ltv = Words(p, n);
                if (ltv.size() >= 2)
                    g_driver->SetRecord(ltv);
                break;
            }
            case 2:
                timer->OnTimer();
                break;
            default:
                g_driver->Push(qxtest::ScriptedAnswer::Result(n >= 1 ? p[0] : 0));
                break;
            }
        }
        timer->OnTimer();
        CheckItems(scan.Get(), network.Get());
        hub->Stop();
    }
    FreeAdapterNode(node);
    return 0;
}

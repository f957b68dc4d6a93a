// The registry utility's command lines are outside input: any number of arguments of any length
// and bytes (the code page's upper half, hexadecimal digits or not). Whatever they are, the
// program must answer an exit code, and when that code says failure the registry and the driver
// must be as they were: nothing written, nothing sent.
//
// Input: the arguments after the program's name, separated by NUL bytes (at most 12).
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_machine.h"
#include "qx_keytext.h"
#include "qx_records.h"
#include "qx_settings.h"
#include "qx_uil.h"
#include "regcfg.h"
#include "registry.h"
#include "scripted_endpoint.h"
#include "win32/advapi32/registry.h"

namespace {

constexpr char DRIVER_KEY[] =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000";
constexpr char DEVICE[] = "{5A1D4C2E-0B7F-4E11-9C3A-6F2D8E9B1A07}";
constexpr char PROFILES[] = "Software\\" QX_BRAND "\\Driver";

std::shared_ptr<qxtest::ScriptedEndpoint> g_driver;

bool OpenMachine() {
    static bool open = [] {
        if (!qxfuzz::OpenFuzzMachine("regcfg"))
            return false;
        // An installed adapter of the build, its driver answering as the real one does.
        RegWriteStringValue(HKEY_LOCAL_MACHINE,
                            "System\\CurrentControlSet\\Enum\\USB\\" QX_USB_ENUM_ID "\\0001",
                            "Driver", "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000");
        RegWriteStringValue(HKEY_LOCAL_MACHINE, DRIVER_KEY, "NetCfgInstanceId", DEVICE);
        RegWriteStringValue(HKEY_LOCAL_MACHINE, DRIVER_KEY, "DriverMajor", "7");
        RegWriteStringValue(HKEY_LOCAL_MACHINE, DRIVER_KEY, "DriverMinor", "86");
        RegWriteDwordValue(HKEY_LOCAL_MACHINE, DRIVER_KEY, "ConfigType", 1);
        const char* names[] = {"Oficina", "Casa"};
        for (int p = 1; p <= 2; ++p) {
            char path[MAX_PATH];
            snprintf(path, sizeof path, "%s\\Config%02d", PROFILES, p);
            RegWriteStringValue(HKEY_LOCAL_MACHINE, path, "ConfigName", names[p - 1]);
            RegWriteStringValue(HKEY_LOCAL_MACHINE, path, "Encryption", KEY_TEXT_DEFAULT);
        }
        g_driver = qxtest::ScriptedEndpoint::Register(DEVICE, true);
        g_driver->SetRecord({5, CFG_DRV_IDENTITY, QX_COMPONENT_ID, QX_VARIANT, 7, 86});
        g_driver->SetRecord({4, CFG_CNF_OWN_MAC_ADDR, 0x7A02, 0x0065, 0xA100});
        g_driver->SetRecording(true);
        return true;
    }();
    return open;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!OpenMachine())
        return 0;
    std::vector<std::string> args = {QX_REGCFG_FILE};
    std::string current;
    for (size_t i = 0; i < size && args.size() <= 12; ++i) {
        if (data[i] == 0) {
            args.push_back(current);
            current.clear();
        } else {
            current += static_cast<char>(data[i]);
        }
    }
    if (size > 0 && args.size() <= 12)
        args.push_back(current);
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const std::string before = qxhost::RegistryText();
    g_driver->ClearRequests();
    FILE* saved = stdout;
    stdout = fopen("/dev/null", "w");
    int code = RegcfgMain(static_cast<int>(args.size()), argv.data());
    fclose(stdout);
    stdout = saved;

    bool failure = code >= EXIT_USAGE && code <= EXIT_DRIVER_VERSION;
    if (failure) {
        if (qxhost::RegistryText() != before)
            __builtin_trap(); // a failed command wrote the registry
        for (const auto& r : g_driver->Requests())
            if (r.Function() == UIL_FUN_PUT_INFO || r.Function() == UIL_FUN_ACTION)
                __builtin_trap(); // a failed command told the driver
    }
    return 0;
}

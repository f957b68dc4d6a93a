// The demo's look at the package from a program's side: the configuration library is put into
// the system folder and loaded the way the Client Manager loads it, asked which Windows it runs
// on, and the adapters are searched for where Plug and Play leaves them.
#include <windows.h>

#include "adapters.h"
#include "machine/machine.h"
#include "os.h"
#include "qx_settings.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The network adapter class of the Plug and Play registry.
const char NET_CLASS_GUID[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";

bool SetText(HKEY root, const std::string& path, const char* name, const char* text) {
    HKEY key;
    if (RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(std::strlen(text) + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// What Plug and Play leaves in the registry for one plugged adapter: its enumeration key naming
// the driver key, and the driver key in the network class.
bool WriteAdapterInstance(bool ntFamily) {
    const std::string desc = std::string(QX_BRAND) + " USB Adapter";
    if (ntFamily) {
        std::string driver = std::string(NET_CLASS_GUID) + "\\0007";
        std::string enumKey =
            std::string("System\\CurrentControlSet\\Enum\\USB\\") + QX_USB_ENUM_ID + "\\5&2A3B";
        std::string classKey = std::string("System\\CurrentControlSet\\Control\\Class\\") + driver;
        return SetText(HKEY_LOCAL_MACHINE, enumKey, "Driver", driver.c_str()) &&
               SetText(HKEY_LOCAL_MACHINE, enumKey, "DeviceDesc", desc.c_str()) &&
               SetText(HKEY_LOCAL_MACHINE, classKey, "DriverDesc", desc.c_str()) &&
               SetText(HKEY_LOCAL_MACHINE, classKey, "NetCfgInstanceId",
                       "{6C1E2A90-4B7D-4E0C-9F3A-51D0C0FFEE51}");
    }
    std::string enumKey = std::string("Enum\\USB\\") + QX_USB_ENUM_ID + "\\5&2A3B";
    return SetText(HKEY_LOCAL_MACHINE, enumKey, "Driver", "Net\\0002") &&
           SetText(HKEY_LOCAL_MACHINE, enumKey, "DeviceDesc", desc.c_str()) &&
           SetText(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\Class\\Net\\0002",
                   "DriverDesc", desc.c_str());
}

// The built package lies beside this program, in "package".
fs::path PackageDir() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path("package") : self.parent_path() / "package";
}

int ShowAdapter(const char* path, const char* name, int busKind) {
    const char* bus = busKind == ADAPTER_BUS_USB   ? "USB"
                      : busKind == ADAPTER_BUS_PCI ? "PCI"
                                                   : "PC Card";
    std::printf("adapter (%s) \"%s\", driver key HKEY_LOCAL_MACHINE\\%s\n", bus, name, path);
    return 1;
}

template <typename Fn> Fn Bind(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

int DemoLibrary() {
    std::printf("== the configuration library\n");
    fs::path built = PackageDir() / QX_LIBRARY_FILE;
    fs::path system = fs::path(qxhost::MachineDir()) / "Windows" / "System32";
    std::error_code ec;
    fs::create_directories(system, ec);
    if (!fs::copy_file(built, system / QX_LIBRARY_FILE, fs::copy_options::overwrite_existing,
                       ec)) {
        std::fprintf(stderr, "qxmachine: cannot put %s into the machine: %s\n",
                     built.string().c_str(), ec.message().c_str());
        return 1;
    }
    HMODULE library = LoadLibraryA(QX_LIBRARY_FILE);
    if (library == nullptr) {
        std::fprintf(stderr, "qxmachine: LoadLibraryA(%s) failed, error %lu\n", QX_LIBRARY_FILE,
                     static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    using OSTypeGet = int(WINAPI*)(int*);
    using OSTypeNameGet = int(WINAPI*)(char*, unsigned*);
    auto typeGet = Bind<OSTypeGet>(library, "QXOSTypeGet");
    auto nameGet = Bind<OSTypeNameGet>(library, "QXOSTypeNameGet");
    int os = 0;
    char text[128] = "";
    unsigned size = sizeof text;
    if (typeGet == nullptr || nameGet == nullptr || typeGet(&os) != 0 ||
        nameGet(text, &size) != 0) {
        std::fprintf(stderr, "qxmachine: the library does not tell its OS type\n");
        FreeLibrary(library);
        return 1;
    }
    std::printf("%s says: OS type %d, \"%s\"\n", QX_LIBRARY_FILE, os, text);
    FreeLibrary(library);

    std::printf("== adapters\n");
    if (qxhost::MachineSettingInt("adapter", "plugged", 0) != 0) {
        bool nt = OS_IS_NT_FAMILY(os);
        if (!WriteAdapterInstance(nt)) {
            std::fprintf(stderr, "qxmachine: cannot write the adapter's Plug and Play keys\n");
            return 1;
        }
        std::printf("Plug and Play registered one adapter (%s)\n", QX_USB_ENUM_ID);
    }
    int found = EnumAdapters(ShowAdapter, AdapterSearchList(ModuleOSType()), QX_PRODUCT_CODE);
    std::printf("%d adapter(s) found\n", found);
    return 0;
}

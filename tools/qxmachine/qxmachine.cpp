// qxmachine: make a machine, look at it, and run the demo in it.
//
//   qxmachine [--machine DIR] create | install | uninstall | plug | unplug |
//             run PROGRAM [ARGS] | show | log | demo [--live]
//
// The folder is DIR, else $QX_MACHINE, else "machine" in the current directory.
#include <windows.h>

#include "machine/desktop.h"
#include "machine/machine.h"
#include "machine/pnp.h"
#include "qx_settings.h"
#include "win32/registry.h"

#include "controller.h"
#include "stored_card.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

int DemoLibrary();

namespace {

const char USAGE[] =
    "usage: qxmachine [--machine DIR] COMMAND\n"
    "  create              make the machine folder with default settings\n"
    "  install, uninstall  put the built package into the machine, or take it out\n"
    "  plug, unplug        plug the emulated adapter in, or pull it out\n"
    "  run PROGRAM [ARGS]  run one of the package's programs\n"
    "  show                show the desktop (tray, open windows) as text\n"
    "  log                 print the machine's log\n"
    "  demo [--live]       a short narrated run in the machine\n"
    "The folder is DIR, else $QX_MACHINE, else ./machine.\n";

int Create(const std::string& dir) {
    bool created = false;
    std::string error;
    if (!qxhost::MachineCreate(dir, &created, &error)) {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        return 1;
    }
    if (created)
        std::printf("machine %s created; its settings are in %s/machine.ini\n", dir.c_str(),
                    dir.c_str());
    else
        std::printf("machine %s already exists; left as it is\n", dir.c_str());
    return 0;
}

int Log(const std::string& dir) {
    std::ifstream in(dir + "/log.txt", std::ios::binary);
    if (!in) {
        std::printf("machine %s has no log yet\n", dir.c_str());
        return 0;
    }
    std::cout << in.rdbuf();
    return 0;
}

// The desktop as the last program that ran in the machine left it (desktop.txt), else the
// desktop of a machine with nothing running: an empty tray and no windows.
int Show(const std::string& dir) {
    std::string error;
    if (!qxhost::MachineOpen(dir, &error)) {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        return 1;
    }
    std::ifstream in(dir + "/desktop.txt", std::ios::binary);
    if (in) {
        std::printf("desktop of machine %s, as its last program left it:\n", dir.c_str());
        std::cout << in.rdbuf();
    } else {
        std::printf("desktop of machine %s:\n%s", dir.c_str(), qxhost::DesktopText().c_str());
    }
    qxhost::MachineClose();
    return 0;
}

// ---- Plug and Play ----------------------------------------------------------------------------

// The built package: $QX_PACKAGE_DIR, else "package" beside this program.
std::string PackageDir() {
    if (const char* dir = std::getenv("QX_PACKAGE_DIR"); dir && *dir) return dir;
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("package") : (self.parent_path() / "package").string();
}

// The emulated adapter: the USB controller with the card behind it.
struct EmulatedAdapter {
    qxsim::StoredRecordCard card;
    qxsim::UsbController controller;
    explicit EmulatedAdapter(const qxsim::ControllerSettings& s) : controller(s, card) {}
};

void UseEmulatedAdapters() {
    qxhost::PnpSetAdapterModelFactory([](const qxhost::PnpAdapterSettings& a) {
        qxsim::ControllerSettings s;
        s.vendorId = a.vendorId;
        s.productId = a.productId;
        auto both = std::make_shared<EmulatedAdapter>(s);
        return std::shared_ptr<qxusb::DeviceModel>(both, &both->controller);
    });
}

bool OpenMachine(const std::string& dir) {
    std::string error;
    bool created = false;
    if (!qxhost::MachineCreate(dir, &created, &error) || !qxhost::MachineOpen(dir, &error)) {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        return false;
    }
    return true;
}

int Install(const std::string& dir) {
    if (!OpenMachine(dir)) return 1;
    std::string error;
    std::string package = PackageDir();
    if (!qxhost::PnpInstall(package, &error)) {
        std::fprintf(stderr, "qxmachine: install: %s\n", error.c_str());
        return 1;
    }
    std::printf("installed the package from %s\n", package.c_str());
    std::vector<qxhost::PnpAdapterSettings> adapters = qxhost::PnpConfiguredAdapters();
    if (adapters.empty()) adapters.push_back(qxhost::PnpAdapter(1));
    for (const auto& a : adapters)
        std::printf("adapter %d: HKEY_LOCAL_MACHINE\\%s, device \\\\.\\%s\n", a.index,
                    qxhost::PnpDriverKey(a.index).c_str(), qxhost::PnpInstanceId(a.index).c_str());
    qxhost::MachineClose();
    return 0;
}

int Uninstall(const std::string& dir) {
    if (!OpenMachine(dir)) return 1;
    std::string error;
    if (!qxhost::PnpUninstall(&error)) {
        std::fprintf(stderr, "qxmachine: uninstall: %s\n", error.c_str());
        return 1;
    }
    std::printf("removed the package from machine %s\n", dir.c_str());
    qxhost::MachineClose();
    return 0;
}

// Marks the adapter plugged in the machine's settings and brings it up once to show that the
// driver takes it.
int Plug(const std::string& dir) {
    if (!OpenMachine(dir)) return 1;
    std::string error;
    if (!qxhost::PnpSetPluggedSetting(1, true, &error)) {
        std::fprintf(stderr, "qxmachine: plug: %s\n", error.c_str());
        return 1;
    }
    std::printf("adapter 1 plugged in (machine.ini: plugged = 1)\n");
    UseEmulatedAdapters();
    if (!qxhost::PnpPlug(1, &error)) {
        std::fprintf(stderr, "qxmachine: plug: the driver did not take the adapter: %s\n",
                     error.c_str());
        qxhost::MachineClose();
        return 1;
    }
    std::string device = "\\\\.\\" + qxhost::PnpInstanceId(1);
    HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    DWORD oid = 0x00010102, status = 0, got = 0; // OID_GEN_HARDWARE_STATUS
    if (h != INVALID_HANDLE_VALUE &&
        DeviceIoControl(h, 0x00170002, &oid, sizeof oid, &status, sizeof status, &got, nullptr))
        std::printf("the driver runs the adapter at %s (hardware status %lu)\n", device.c_str(),
                    static_cast<unsigned long>(status));
    else
        std::printf("the driver runs the adapter at %s\n", device.c_str());
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    qxhost::PnpUnplugAll();
    qxhost::MachineClose();
    return 0;
}

int Unplug(const std::string& dir) {
    if (!OpenMachine(dir)) return 1;
    std::string error;
    if (!qxhost::PnpSetPluggedSetting(1, false, &error)) {
        std::fprintf(stderr, "qxmachine: unplug: %s\n", error.c_str());
        return 1;
    }
    std::printf("adapter 1 pulled out (machine.ini: plugged = 0)\n");
    qxhost::MachineClose();
    return 0;
}

const char* PlatformName(DWORD platform) {
    switch (platform) {
    case VER_PLATFORM_WIN32_WINDOWS: return "Windows 95/98/Me family";
    case VER_PLATFORM_WIN32_NT: return "NT family";
    default: return "unknown platform";
    }
}

bool SetString(HKEY key, const char* name, const char* text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
}

bool SetDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

// A few keys of the kind the package's setup writes, to show the hive at work.
bool WritePackageKeys() {
    std::string path = std::string("Software\\") + QX_BRAND + "\\Client Manager";
    HKEY key;
    DWORD disposition = 0;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition);
    if (rc != ERROR_SUCCESS) {
        std::fprintf(stderr, "qxmachine: cannot create HKEY_LOCAL_MACHINE\\%s (error %ld)\n",
                     path.c_str(), static_cast<long>(rc));
        return false;
    }
    std::printf("%s HKEY_LOCAL_MACHINE\\%s\n",
                disposition == REG_CREATED_NEW_KEY ? "created" : "opened", path.c_str());
    std::string installDir = std::string("C:\\Program Files\\") + QX_BRAND;
    static const BYTE programs[] = QX_CM_FILE "\0" QX_REGCFG_FILE "\0";
    bool ok = SetString(key, "Version", QX_CM_VERSION_TEXT) &&
              SetString(key, "InstallDir", installDir.c_str()) &&
              SetDword(key, "StartWithWindows", 1) &&
              RegSetValueExA(key, "Programs", 0, REG_MULTI_SZ, programs, sizeof programs) ==
                  ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

int Demo(const std::string& dir, bool live) {
    if (live) {
        std::fprintf(stderr, "qxmachine: demo --live is not available yet\n");
        return 2;
    }
    bool created = false;
    std::string error;
    if (!qxhost::MachineCreate(dir, &created, &error) || !qxhost::MachineOpen(dir, &error)) {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        return 1;
    }
    std::printf("== machine %s (%s)\n", dir.c_str(), created ? "new" : "existing");
    if (created) {
        // The demo's machine comes with the adapter plugged in.
        std::ofstream ini(dir + "/machine.ini", std::ios::binary | std::ios::app);
        ini << "\r\n[adapter]\r\nplugged = 1\r\n";
        ini.close();
        qxhost::MachineClose();
        if (!qxhost::MachineOpen(dir, &error)) {
            std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
            return 1;
        }
    }

    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version))
        std::printf("Windows version %lu.%lu build %lu, %s, \"%s\"\n",
                    static_cast<unsigned long>(version.dwMajorVersion),
                    static_cast<unsigned long>(version.dwMinorVersion),
                    static_cast<unsigned long>(version.dwBuildNumber & 0xFFFF),
                    PlatformName(version.dwPlatformId), version.szCSDVersion);
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    if (GetComputerNameA(name, &size)) std::printf("computer name %s\n", name);

    if (DemoLibrary() != 0)
        return 1;

    std::printf("== writing package keys\n");
    bool ok = WritePackageKeys();
    qxhost::MachineLog("demo", ok ? "package keys written" : "package keys not written");

    // Open the machine again so that what is shown is what the file holds.
    qxhost::MachineClose();
    if (!qxhost::MachineOpen(dir, &error)) {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        return 1;
    }
    std::printf("== the registry as loaded from %s/registry.reg\n", dir.c_str());
    std::string text = qxhost::RegistryText();
    std::string shown;
    for (char c : text)
        if (c != '\r') shown.push_back(c);
    std::fputs(shown.c_str(), stdout);
    qxhost::MachineClose();
    std::printf("== done\n");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = qxhost::MachineDefaultDir();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (args.empty() && a == "--machine" && i + 1 < argc) {
            dir = argv[++i];
        } else if (args.empty() && a.rfind("--machine=", 0) == 0) {
            dir = a.substr(10);
        } else if (args.empty() && (a == "-h" || a == "--help")) {
            std::fputs(USAGE, stdout);
            return 0;
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    const std::string& command = args[0];
    if (command == "create" && args.size() == 1) return Create(dir);
    if (command == "log" && args.size() == 1) return Log(dir);
    if (command == "show" && args.size() == 1) return Show(dir);
    if (command == "demo" && (args.size() == 1 || (args.size() == 2 && args[1] == "--live")))
        return Demo(dir, args.size() == 2);
    if (command == "install" && args.size() == 1) return Install(dir);
    if (command == "uninstall" && args.size() == 1) return Uninstall(dir);
    if (command == "plug" && args.size() == 1) return Plug(dir);
    if (command == "unplug" && args.size() == 1) return Unplug(dir);
    for (const char* later : {"run"}) {
        if (command == later) {
            std::fprintf(stderr, "qxmachine: %s is not available yet\n", later);
            return 2;
        }
    }
    std::fprintf(stderr, "qxmachine: unknown command '%s'\n%s", command.c_str(), USAGE);
    return 2;
}

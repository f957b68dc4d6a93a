// `qxmachine demo`: the package's main job on the emulated adapter, narrated. The built package
// is installed into the machine as Plug and Play would, the adapter plugged in (the real driver
// over the emulated controller and radio card, in the machine's air), and then, once a second
// of machine time, the status refresh the Client Manager's tick does, through the library loaded
// from the system folder. Bounded: it unplugs the adapter and ends by itself.
#include "demo.h"

#include "emulated_adapter.h"
#include "resource_pictures.h"
#include "narration.h"
#include "run.h"

#include "core/api_binding.h"

#include "machine/machine.h"
#include "pnp/pnp.h"
#include "qx_settings.h"
#include "qx_status.h"
#include "win32/advapi32/registry.h"

#include <sched/sched.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace qxdemo {

namespace {

constexpr uint64_t MS_NS = 1'000'000;
// The Client Manager's part of the demo, in seconds of machine time.
constexpr int CLIENT_MANAGER_SECONDS = 12;

double Seconds(uint64_t ns) {
    return static_cast<double>(ns) / 1e9;
}

// A level in the card's units as dBm, with the card's floor and ceiling.
int Dbm(uint8_t level) {
    return level < 48 ? -102 : level > 138 ? -10 : level - 149;
}

std::string MacText(const qxsim::MacAddress& m) {
    char text[24];
    std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", m[0], m[1], m[2], m[3], m[4],
                  m[5]);
    return text;
}

void ShowWindows() {
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (GetVersionExA(&version))
        std::printf("   Windows version %lu.%lu build %lu, %s, \"%s\"\n",
                    static_cast<unsigned long>(version.dwMajorVersion),
                    static_cast<unsigned long>(version.dwMinorVersion),
                    static_cast<unsigned long>(version.dwBuildNumber & 0xFFFF),
                    version.dwPlatformId == VER_PLATFORM_WIN32_NT ? "NT family"
                                                                  : "Windows 95/98/Me family",
                    version.szCSDVersion);
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD size = sizeof name;
    if (GetComputerNameA(name, &size))
        std::printf("   computer name %s\n", name);
}

bool SetString(HKEY key, const char* name, const char* text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                          static_cast<DWORD>(std::strlen(text) + 1)) == ERROR_SUCCESS;
}

// The Client Manager's key as the package's setup leaves it, so that the hive shows the
// software side beside what Plug and Play wrote.
bool WriteClientManagerKey() {
    const std::string path = std::string("Software\\") + QX_BRAND + "\\Client Manager";
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    const std::string installDir = std::string("C:\\Program Files\\") + QX_BRAND;
    bool ok = SetString(key, "Version", QX_CM_VERSION_TEXT) &&
              SetString(key, "InstallDir", installDir.c_str());
    RegCloseKey(key);
    return ok;
}

// The machine's [air], else (when it describes none) the embedded default; null when a line of
// it cannot be read: the demo never runs in another air than the one the machine describes.
std::shared_ptr<qxsim::Air> MakeAir() {
    std::shared_ptr<qxsim::Air> air = MachineAir();
    if (!air)
        return nullptr;
    if (air->StationCount() == 0) {
        AddDefaultAir(*air, qxsched::NowNs());
        std::printf("   the machine's settings describe no air: the demo's own, in which the "
                    "first station fades from 4 s on\n");
    }
    for (size_t i = 0; i < air->StationCount(); ++i) {
        const qxsim::Station& s = air->At(i);
        const qxsim::Level l = qxsim::LevelAt(s, qxsched::NowNs());
        std::printf("   %s \"%s\" %s, channel %u, signal %d dBm, noise %d dBm\n",
                    s.kind == qxsim::StationKind::BaseStation ? "base station" : "peer",
                    s.ssid.c_str(), MacText(s.mac).c_str(), unsigned(s.channel), Dbm(l.signal),
                    Dbm(l.noise));
    }
    return air;
}

// What the air says the card is linked to, for the narration.
std::string AirView(const qxsim::Air& air) {
    const EmulatedParts parts = LastEmulatedAdapter();
    if (parts.card == nullptr)
        return "";
    const int station = air.LinkedStation(*parts.card);
    if (station < 0)
        return "";
    const qxsim::Station& s = air.At(static_cast<size_t>(station));
    return "  [" + s.ssid + ", channel " + std::to_string(s.channel) + "]";
}

uint32_t MessagesToCard() {
    const EmulatedParts parts = LastEmulatedAdapter();
    return parts.controller ? parts.controller->Stats().received : 0;
}

// The ticks: the first 100 ms after the start, each next one 1000 ms after the previous one's
// work, as the Client Manager's timer runs; until `seconds` have passed.
bool RunTicks(const qxsim::Air& air, uint64_t plugNs, int seconds) {
    // The library as the Client Manager finds it: searched in the system folder, probed, bound.
    SelectApiLibrary();
    if (CardStatus().apiLibraryStatus != PROBE_USABLE) {
        std::fprintf(stderr, "qxmachine: the Client Manager finds no usable library (%d)\n",
                     CardStatus().apiLibraryStatus);
        return false;
    }
    std::printf("== the status refresh, once a second (connect, driver information, port "
                "status, quality, disconnect)\n");
    const uint64_t endNs = plugNs + static_cast<uint64_t>(seconds) * 1000 * MS_NS;
    bool ok = true;
    bool first = true;
    Sleep(100);
    while (qxsched::NowNs() < endNs) {
        const uint32_t before = MessagesToCard();
        const uint64_t t0 = qxsched::NowNs();
        RefreshResult r = RunStatusRefresh();
        const uint64_t took = qxsched::NowNs() - t0;
        const uint32_t messages = MessagesToCard() - before;
        if (first) {
            std::printf("   driver %s, flags 0x%04X%s%s\n", r.info.Name,
                        static_cast<unsigned>(r.info.Flags),
                        (r.info.Flags & DRIVER_INFO_RADIO_ON) ? ", radio on" : "",
                        (r.info.Flags & DRIVER_INFO_AP_MODE) ? ", base station" : "");
            first = false;
        }
        std::printf("   t=%6.3f s  %s%s  (%u messages to the card, %.1f ms)\n",
                    Seconds(qxsched::NowNs() - plugNs), NarrateRefresh(r).c_str(),
                    AirView(air).c_str(), static_cast<unsigned>(messages),
                    static_cast<double>(took) / 1e6);
        ok = ok && r.connect == QX_SUCCESS && r.disconnect == QX_SUCCESS;
        Sleep(1000);
    }
    return ok;
}

// The firmware the driver loaded into the controller and the radio card, as the devices and the
// driver reported it in the machine's log.
void ShowFirmwareDownload(const qxhost::LogMark& logAt) {
    std::printf("   the firmware download, from the machine's log (log.txt):\n");
    for (const std::string& line : MachineLogSince(logAt, {"controller", "card", "driver"}))
        std::printf("     %s\n", line.c_str());
}

// The Client Manager's resource module as installed, its dialogs, menus and tray icon written as
// pictures into `folder` (beside the tray and menu the Client Manager showed in its run).
bool ShowResourcePictures(const std::string& folder) {
    const std::string module = qxhost::PnpProgramFolder() + "\\" + QX_CMRES_FILE;
    HMODULE resources = LoadLibraryA(module.c_str());
    if (resources == nullptr) {
        std::fprintf(stderr, "qxmachine: LoadLibraryA(%s) failed, error %lu\n", module.c_str(),
                     static_cast<unsigned long>(GetLastError()));
        return false;
    }
    std::vector<std::string> written, notDrawn;
    std::string error;
    const bool ok = WriteResourcePictures(resources, folder, &written, &error, &notDrawn);
    FreeLibrary(resources);
    std::printf("== pictures to look at, in %s\n", folder.c_str());
    std::printf("   %zu of the resource module's dialogs, menus and tray icon (dialog_ID.png, "
                "menu_ID_N.png with its Nth submenu open, tray_icon.png), and the tray, windows "
                "and menu of the Client Manager's run (tray.png, window_N_TITLE.png, "
                "shown_menu_N.png)\n",
                written.size());
    for (const std::string& what : notDrawn)
        std::printf("   %s has no size (a hidden window): not drawn\n", what.c_str());
    if (!ok)
        std::fprintf(stderr, "qxmachine: pictures: %s\n", error.c_str());
    return ok;
}

// The keys of the hive as the machine's file holds them (their values are in the file).
void ShowRegistryKeys(const std::string& dir) {
    std::printf("== the registry's keys, as loaded from %s/registry.reg\n", dir.c_str());
    const std::string text = qxhost::RegistryText();
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[')
            std::printf("   %s\n", line.c_str());
        at = end + 1;
    }
}

// The Client Manager itself, as a person starts it: its own process in the machine with the
// adapter plugged in, the tray icon and tip narrated each second while the card associates,
// the signal fades and the card roams; a left click on the icon, then the tray menu once; the
// pictures of the tray and the menu beside the machine.
bool RunClientManager(const std::string& dir) {
    std::string error;
    if (!qxhost::PnpSetPluggedSetting(1, true, &error)) {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        return false;
    }
    const std::string script = dir + "/demo-script.txt";
    {
        std::FILE* f = std::fopen(script.c_str(), "w");
        if (f == nullptr)
            return false;
        std::fputs("# the person: a look at the status, then the tray menu, left open a moment\n"
                   "tray 0 left after 3s\n"
                   "menu dismiss after 500ms\n"
                   "tray 0 right after 9s\n",
                   f);
        std::fclose(f);
    }
    qxhost::MachineClose();
    std::printf("== the Client Manager (%s), its tray each second\n", QX_CM_FILE);
    RunOptions options;
    options.seconds = CLIENT_MANAGER_SECONDS;
    options.script = script;
    options.narrate = true;
    options.demoAir = true;
    options.pictures = dir + "-pictures";
    const int code = RunProgram(dir, QX_CM_FILE, {}, options);
    std::printf("   the pictures of the tray and the menu are in %s\n", options.pictures.c_str());
    return code == 0;
}

} // namespace

// The built package: $QX_PACKAGE_DIR, else "package" beside this program.
std::string PackageDir() {
    if (const char* dir = std::getenv("QX_PACKAGE_DIR"); dir && *dir)
        return dir;
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("package") : (self.parent_path() / "package").string();
}

int RunDemo(const std::string& dir, int seconds) {
    bool created = false;
    std::string error;
    if (!qxhost::MachineCreate(dir, &created, &error) || !qxhost::MachineOpen(dir, &error)) {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        return 1;
    }
    if (RefuseUnreadable(dir, "demo: nothing done")) {
        qxhost::MachineClose();
        return 1;
    }
    std::printf("== machine %s (%s)\n", dir.c_str(), created ? "new" : "existing");
    ShowWindows();

    std::printf("== the air\n");
    std::shared_ptr<qxsim::Air> air = MakeAir();
    if (!air) {
        qxhost::MachineClose();
        return 1;
    }

    std::printf("== install\n");
    const std::string package = PackageDir();
    if (!qxhost::PnpInstall(package, &error)) {
        std::fprintf(stderr, "qxmachine: install: %s\n", error.c_str());
        qxhost::MachineClose();
        return 1;
    }
    std::printf("   the package from %s, as %s lays it out; adapter 1 at "
                "HKEY_LOCAL_MACHINE\\%s\n",
                package.c_str(), qxhost::PnpSystemName(qxhost::PnpMachineSystem()),
                qxhost::PnpDriverKey(1).c_str());

    std::printf("== plug in\n");
    UseEmulatedAdapters(air);
    const uint64_t plugNs = qxsched::NowNs();
    const qxhost::LogMark logAt = MachineLogMark();
    if (!PlugEmulatedAdapter(1, &error)) {
        std::fprintf(stderr, "qxmachine: plug: the driver did not take the adapter: %s\n",
                     error.c_str());
        qxhost::MachineClose();
        return 1;
    }
    std::printf("   %s runs adapter 1 at \\\\.\\%s after %.1f ms of machine time\n", QX_DRIVER_FILE,
                qxhost::PnpDeviceName(1).c_str(),
                static_cast<double>(qxsched::NowNs() - plugNs) / 1e6);
    ShowFirmwareDownload(logAt);
    HMODULE library = LoadInstalledLibrary();
    bool ok = library != nullptr && ShowAdapters() == 1;
    if (library != nullptr) {
        FreeLibrary(library);
        ok = RunTicks(*air, plugNs, seconds) && ok;
        ApiDisconnectAll();
        UnloadApiLibrary();
    }

    std::printf("== unplug\n");
    qxhost::PnpUnplug(1);
    std::printf("   adapter 1 pulled out at t=%.3f s, the driver unloaded\n",
                Seconds(qxsched::NowNs() - plugNs));
    ok = WriteClientManagerKey() && ok;
    ok = RunClientManager(dir) && ok;
    if (!qxhost::MachineIsOpen() && !qxhost::MachineOpen(dir, &error)) {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        return 1;
    }
    qxhost::MachineLog("demo", ok ? "demo done" : "demo failed");
    // Open the machine again so that what is shown is what its file holds.
    qxhost::MachineClose();
    if (!qxhost::MachineOpen(dir, &error)) {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        return 1;
    }
    ShowRegistryKeys(dir);
    ok = ShowResourcePictures(dir + "-pictures") && ok;
    qxhost::MachineClose();
    std::printf("== %s\n", ok ? "done" : "done, with failures (see above)");
    return ok ? 0 : 1;
}

int RunView(const std::string& dir, int port, int seconds, const std::string& program,
            const std::vector<std::string>& args) {
    RunOptions options;
    options.live = true;
    options.viewPort = port;
    options.seconds = seconds;
    options.steadyAir = true;
    std::printf("== %s in machine %s on real time, with the live view (one process holds the "
                "machine and its desktop; end it with Ctrl+C)\n",
                program.c_str(), dir.c_str());
    std::fflush(stdout);
    return RunProgram(dir, program, args, options);
}

int RunLiveDemo(const std::string& dir, int port, int seconds) {
    bool created = false;
    std::string error;
    if (!qxhost::MachineCreate(dir, &created, &error) || !qxhost::MachineOpen(dir, &error)) {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        return 1;
    }
    if (RefuseUnreadable(dir, "demo: nothing done")) {
        qxhost::MachineClose();
        return 1;
    }
    std::printf("== machine %s (%s)\n", dir.c_str(), created ? "new" : "existing");
    const std::string package = PackageDir();
    if (!qxhost::PnpInstall(package, &error)) {
        std::fprintf(stderr, "qxmachine: install: %s\n", error.c_str());
        qxhost::MachineClose();
        return 1;
    }
    std::printf("   the package from %s installed as %s lays it out\n", package.c_str(),
                qxhost::PnpSystemName(qxhost::PnpMachineSystem()));
    bool ok = WriteClientManagerKey();
    if (!qxhost::PnpSetPluggedSetting(1, true, &error)) {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        ok = false;
    }
    qxhost::MachineClose();
    if (!ok)
        return 1;
    return RunView(dir, port, seconds, QX_CM_FILE, {});
}

} // namespace qxdemo

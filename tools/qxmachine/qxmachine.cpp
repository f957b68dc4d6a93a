// qxmachine: make a machine, look at it, and run the demo in it.
//
//   qxmachine [--machine DIR] create | install | uninstall | plug | unplug |
//             start | stop | ps | run PROGRAM [ARGS] | atoms | show [--png DIR] | log |
//             demo [--live] | view [--port N] [--seconds N] [PROGRAM [ARGS]]
//
// The folder is DIR, else $QX_MACHINE, else "machine" in the current directory.
#include <windows.h>

#include "desktop/desktop.h"
#include "machine/machine.h"
#include "machine/machine_log.h"
#include "desktop/picture.h"
#include "pnp/pnp.h"
#include "qx_settings.h"
#include "server/client.h"
#include "win32/advapi32/registry.h"
#include "win32/kernel32/atoms.h"

#include "demo.h"
#include "run.h"
#include "server_commands.h"
#include "plug_served.h"
#include "show_running.h"
#include "view_served.h"
#include "emulated_adapter.h"
#include "utf8_text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The demo's run, in seconds of machine time.
constexpr int DEMO_SECONDS = 10;

const char USAGE[] =
    "usage: qxmachine [--machine DIR] COMMAND\n"
    "  create              make the machine folder with default settings\n"
    "  install, uninstall  put the built package into the machine, or take it out\n"
    "  plug, unplug        plug the emulated adapter in, or pull it out\n"
    "  start [--deterministic | --seeded N] [--bounded]\n"
    "                      run the machine: its server, with the plugged adapters up, serves\n"
    "                      every program that opens the machine until it is stopped; on real\n"
    "                      time, or on one virtual clock for all of them. --bounded: it also\n"
    "                      ends by itself when the last of its programs (those `run` starts,\n"
    "                      and any other program that opens the machine) has ended, once one\n"
    "                      has run; ps, show, plug, view and the other commands here do not\n"
    "                      count\n"
    "  stop                stop the running machine (its registry is saved)\n"
    "  ps                  list the running machine's processes\n"
    "  run [--seconds N] PROGRAM [ARGS]\n"
    "                      run one of the package's installed programs (N seconds of machine\n"
    "                      time for a windowed one, then its desktop is shown)\n"
    "  atoms               print the machine's global atoms, one name a line\n"
    "  show                show the desktop (tray, open windows) as text: the running\n"
    "                      machine's, else the one its last program left\n"
    "  show --png DIR      and write it as pictures into DIR (tray.png, window_N.png)\n"
    "  log                 print the machine's log\n"
    "  demo                a short narrated run in the machine\n"
    "  demo --live [--port N] [--seconds N]\n"
    "                      the machine for a person: the Client Manager on real time, seen and\n"
    "                      used in a browser at the address it prints (127.0.0.1 only)\n"
    "  view [--port N] [--seconds N] [PROGRAM [ARGS]]\n"
    "                      the same for an existing machine and PROGRAM (default: the Client\n"
    "                      Manager) running in it\n"
    "The folder is DIR, else $QX_MACHINE, else ./machine.\n";

// Only `create` and `demo` make a machine; every other command works on one that exists.
bool IsMachine(const std::string& dir) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(dir) / "machine.ini", ec);
}

int NotAMachine(const std::string& dir) {
    std::fprintf(stderr,
                 "qxmachine: %s is not a machine (it has no machine.ini); make one with\n"
                 "  qxmachine --machine %s create\n",
                 dir.c_str(), dir.c_str());
    return 1;
}

// Opens an existing machine for a command that changes it: refused, with every reason named,
// when a setting, an [air] line or the registry file cannot be read.
bool OpenMachine(const std::string& dir) {
    std::string error;
    if (!qxhost::MachineOpen(dir, &error)) {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        return false;
    }
    if (qxdemo::RefuseUnreadable(dir, "nothing done")) {
        qxhost::MachineClose();
        return false;
    }
    return true;
}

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

// The log as it is kept: the part the last turn moved aside (log.old.txt), then log.txt, one
// log in the order it was written.
int Log(const std::string& dir) {
    std::ifstream older(dir + "/" + qxhost::LOG_OLDER_FILE_NAME, std::ios::binary);
    std::ifstream in(dir + "/" + qxhost::LOG_FILE_NAME, std::ios::binary);
    if (!in && !older) {
        std::printf("machine %s has no log yet\n", dir.c_str());
        return 0;
    }
    for (std::ifstream* part : {&older, &in}) {
        const std::string text{std::istreambuf_iterator<char>(*part), {}};
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
    return 0;
}

// The desktop of a running machine: every process's tray icons and windows, through its
// server. Else the desktop as the last program that ran in the machine left it (desktop.txt),
// else the desktop of a machine with nothing running: an empty tray and no windows. It only
// reads, so it works in a folder it may not write to. A machine a process holds without a
// server has its desktop in that process alone: what the folder keeps is older, and not shown
// as if it were the desktop now.
int Show(const std::string& dir) {
    if (const int running = qxdemo::ShowRunning(dir, std::string()); running >= 0)
        return running;
    if (const qxhost::MachineHolder holder = qxhost::MachineLockHolder(dir); holder.pid) {
        std::fprintf(stderr,
                     "qxmachine: show: machine %s runs without a server: %s holds it alone, and "
                     "its desktop is in that process; start the machine (qxmachine start) and "
                     "run the program in it to show its desktop from here\n",
                     dir.c_str(), qxhost::MachineHolderName(holder).c_str());
        return 1;
    }
    std::ifstream in(dir + "/desktop.txt", std::ios::binary);
    if (in) {
        std::printf("desktop of machine %s, as its last program left it:\n", dir.c_str());
        std::stringstream text;
        text << in.rdbuf();
        std::cout << qxview::Utf8FromMachineText(text.str());
    } else {
        std::printf("desktop of machine %s:\n%s", dir.c_str(),
                    qxview::Utf8FromMachineText(qxhost::DesktopText()).c_str());
    }
    return 0;
}

// The pictures of the desktop its last program left, kept beside its text as that program
// ended, written into `pictures` in the order it listed them.
int ShowKeptPictures(const std::string& dir, const std::string& pictures) {
    const std::string kept = dir + "/" + qxhost::DESKTOP_KEPT;
    std::ifstream list(kept + "/" + qxhost::DESKTOP_KEPT_LIST, std::ios::binary);
    if (!list) {
        std::fprintf(stderr,
                     "qxmachine: show: machine %s is not running, and the desktop its last "
                     "program left was kept as text only (desktop.txt), with no pictures to "
                     "write; run the program again to have both\n",
                     dir.c_str());
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(pictures, ec);
    for (std::string line; std::getline(list, line);) {
        const bool file = line.size() > 4 && line.compare(line.size() - 4, 4, ".png") == 0 &&
                          line.find_first_of("/\\") == std::string::npos;
        if (!file) { // a window that has no picture, and why
            std::printf("%s\n", qxview::Utf8FromMachineText(line).c_str());
            continue;
        }
        const std::string to = pictures + "/" + line;
        if (!std::filesystem::equivalent(kept + "/" + line, to, ec))
            std::filesystem::copy_file(kept + "/" + line, to,
                                       std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            std::fprintf(stderr, "qxmachine: show: %s: %s\n", to.c_str(), ec.message().c_str());
            return 1;
        }
        std::printf("wrote %s\n", to.c_str());
    }
    return 0;
}

// The desktop as pictures. A running machine's, each window drawn by the process that shows
// it; else the one its last program left, as `show` lists it (its pictures were kept as the
// program ended); else, where no program left one, the empty desktop of a machine opened here.
int ShowPictures(const std::string& dir, const std::string& pictures) {
    if (const int running = qxdemo::ShowRunning(dir, pictures); running >= 0)
        return running;
    if (std::filesystem::exists(dir + "/desktop.txt"))
        return ShowKeptPictures(dir, pictures);
    if (!OpenMachine(dir))
        return 1;
    std::string error;
    std::vector<std::string> written;
    bool ok = qxhost::DesktopSavePng(pictures, &written, &error);
    qxhost::MachineClose();
    for (const std::string& path : written)
        std::printf("wrote %s\n", path.c_str());
    if (!ok) {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// ---- Plug and Play ----------------------------------------------------------------------------

// Installing, plugging and the demo change the machine's driver and devices, which its server
// owns while it runs.
bool NotWhileRunning(const std::string& dir, const char* command) {
    const long pid = qxdemo::ServerOf(dir);
    if (pid == 0)
        return false;
    std::fprintf(stderr,
                 "qxmachine: %s: machine %s is running (its server is process %ld); stop it "
                 "first\n",
                 command, dir.c_str(), pid);
    return true;
}

int Install(const std::string& dir) {
    if (NotWhileRunning(dir, "install"))
        return 1;
    if (!OpenMachine(dir))
        return 1;
    std::string error;
    std::string package = qxdemo::PackageDir();
    std::vector<std::string> missing;
    if (!qxhost::PnpInstall(package, &error, &missing)) {
        std::fprintf(stderr, "qxmachine: install: %s\n", error.c_str());
        qxhost::MachineClose();
        return 1;
    }
    std::printf("installed the package from %s as %s lays it out:\n", package.c_str(),
                qxhost::PnpSystemName(qxhost::PnpMachineSystem()));
    for (const auto& [file, path] : qxhost::PnpDeliverables()) {
        const bool lacking = std::find(missing.begin(), missing.end(), file) != missing.end();
        std::printf("  %s%s\n", path.c_str(),
                    lacking ? "  (not in the package: not installed)" : "");
    }
    std::vector<qxhost::PnpAdapterSettings> adapters = qxhost::PnpConfiguredAdapters();
    if (adapters.empty())
        adapters.push_back(qxhost::PnpAdapter(1));
    for (const auto& a : adapters)
        std::printf("adapter %d: HKEY_LOCAL_MACHINE\\%s, device \\\\.\\%s\n", a.index,
                    qxhost::PnpDriverKey(a.index).c_str(), qxhost::PnpDeviceName(a.index).c_str());
    qxhost::MachineClose();
    return 0;
}

int Uninstall(const std::string& dir) {
    if (NotWhileRunning(dir, "uninstall"))
        return 1;
    if (!OpenMachine(dir))
        return 1;
    std::string error;
    if (!qxhost::PnpUninstall(&error)) {
        std::fprintf(stderr, "qxmachine: uninstall: %s\n", error.c_str());
        qxhost::MachineClose();
        return 1;
    }
    std::printf("removed the package from machine %s\n", dir.c_str());
    qxhost::MachineClose();
    return 0;
}

// What the driver says of the adapter it runs, through its device as a program opens it.
void ShowRunningAdapter() {
    std::string device = "\\\\.\\" + qxhost::PnpDeviceName(1);
    HANDLE h = CreateFileA(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           0, nullptr);
    DWORD oid = 0x00010102, status = 0, got = 0; // OID_GEN_HARDWARE_STATUS
    if (h != INVALID_HANDLE_VALUE &&
        DeviceIoControl(h, 0x00170002, &oid, sizeof oid, &status, sizeof status, &got, nullptr))
        std::printf("the driver runs the adapter at %s (hardware status %lu)\n", device.c_str(),
                    static_cast<unsigned long>(status));
    else
        std::printf("the driver runs the adapter at %s\n", device.c_str());
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

// Brings the adapter up once, in the machine's air, to show that the driver takes it; only then
// marks it plugged in the settings. A failure leaves the settings as they were.
int Plug(const std::string& dir) {
    // A running machine's devices are its server's: the server plugs the adapter in.
    if (qxdemo::ServerOf(dir) != 0)
        return qxdemo::PlugServed(dir);
    if (!OpenMachine(dir))
        return 1;
    if (qxhost::PnpAdapter(1).plugged) {
        std::printf("adapter 1 is plugged in already (machine.ini: plugged = 1)\n");
        qxhost::MachineClose();
        return 0;
    }
    std::shared_ptr<qxsim::Air> air = qxdemo::MachineAir();
    std::string error;
    bool up = false;
    if (air) {
        qxdemo::UseEmulatedAdapters(air);
        const qxhost::LogMark logAt = qxdemo::MachineLogMark();
        up = qxdemo::PlugEmulatedAdapter(1, &error);
        if (up) {
            ShowRunningAdapter();
            for (const std::string& line : qxdemo::MachineLogSince(logAt, {"controller", "card"}))
                std::printf("  %s\n", line.c_str());
            // A device new to the machine: the new-device wizard's last page, where the
            // co-installer starts the applet and waits for its profile window.
            if (qxhost::PnpFinishInstall(1))
                std::printf("a new device: setup finished its installation with the "
                            "co-installer %s\n",
                            QX_COINSTALLER_FILE);
            qxhost::PnpUnplugAll();
        } else {
            std::fprintf(stderr, "qxmachine: plug: the driver did not take the adapter: %s\n",
                         error.c_str());
        }
    }
    if (up && !qxhost::PnpSetPluggedSetting(1, true, &error)) {
        std::fprintf(stderr, "qxmachine: plug: %s\n", error.c_str());
        up = false;
    }
    if (up)
        std::printf("adapter 1 plugged in (machine.ini: plugged = 1)\n");
    qxhost::MachineClose();
    return up ? 0 : 1;
}

int Unplug(const std::string& dir) {
    // A running machine's devices are its server's: the adapter is pulled out of it running.
    if (qxdemo::ServerOf(dir) != 0)
        return qxdemo::UnplugServed(dir);
    if (!OpenMachine(dir))
        return 1;
    if (!qxhost::PnpAdapter(1).plugged) {
        std::printf("adapter 1 is not plugged in; nothing to pull out\n");
        qxhost::MachineClose();
        return 0;
    }
    std::string error;
    if (!qxhost::PnpSetPluggedSetting(1, false, &error)) {
        std::fprintf(stderr, "qxmachine: unplug: %s\n", error.c_str());
        qxhost::MachineClose();
        return 1;
    }
    std::printf("adapter 1 pulled out (machine.ini: plugged = 0)\n");
    qxhost::MachineClose();
    return 0;
}

// The global atoms programs left in the machine (the registry utility answers through them), so
// that an installer's script can read them after the program ended.
int Atoms(const std::string& dir) {
    if (!OpenMachine(dir))
        return 1;
    for (const qxhost::GlobalAtomEntry& atom : qxhost::GlobalAtoms())
        std::printf("%s\n", atom.name.c_str());
    qxhost::MachineClose();
    return 0;
}

// A number option's value: false, with the reason printed, when it is not one in [lo, hi].
bool NumberOption(const std::map<std::string, std::string>& given, const std::string& name, long lo,
                  long hi, int* out) {
    auto it = given.find(name);
    if (it == given.end())
        return true;
    char* end = nullptr;
    const long n = std::strtol(it->second.c_str(), &end, 10);
    if (end == it->second.c_str() || *end != '\0' || n < lo || n > hi) {
        std::fprintf(stderr, "qxmachine: %s wants a number from %ld to %ld\n", name.c_str(), lo,
                     hi);
        return false;
    }
    *out = static_cast<int>(n);
    return true;
}

int Demo(const std::string& dir, const std::map<std::string, std::string>& given) {
    const bool live = given.count("--live") != 0;
    if (NotWhileRunning(dir, "demo"))
        return 1;
    if (!live && (given.count("--port") || given.count("--seconds"))) {
        std::fprintf(stderr, "qxmachine: demo: --port and --seconds go with --live\n");
        return 2;
    }
    if (!live)
        return qxdemo::RunDemo(dir, DEMO_SECONDS);
    int port = 0, seconds = 0;
    if (!NumberOption(given, "--port", 0, 65535, &port) ||
        !NumberOption(given, "--seconds", 0, 1000000, &seconds))
        return 2;
    return qxdemo::RunLiveDemo(dir, port, seconds);
}

// view [--port N] [--seconds N] [PROGRAM [ARGS]]
int View(const std::string& dir, const std::vector<std::string>& args) {
    std::map<std::string, std::string> given;
    size_t at = 1;
    while (at + 1 < args.size() && (args[at] == "--port" || args[at] == "--seconds")) {
        given[args[at]] = args[at + 1];
        at += 2;
    }
    if (at < args.size() && !args[at].empty() && args[at][0] == '-') {
        std::fprintf(stderr, "qxmachine: view: unknown option or missing value '%s'\n%s",
                     args[at].c_str(), USAGE);
        return 2;
    }
    int port = 0, seconds = 0;
    if (!NumberOption(given, "--port", 0, 65535, &port) ||
        !NumberOption(given, "--seconds", 0, 1000000, &seconds))
        return 2;
    if (!IsMachine(dir))
        return NotAMachine(dir);
    // A running machine is viewed from a process of its own, as one of the server's clients;
    // its programs are started with `qxmachine run`.
    if (const long server = qxdemo::ServerOf(dir)) {
        if (at < args.size()) {
            std::fprintf(stderr,
                         "qxmachine: view: machine %s is running (its server is process %ld): "
                         "start %s with `qxmachine run` and view it without a program\n",
                         dir.c_str(), server, args[at].c_str());
            return 2;
        }
        return qxdemo::ViewServed(dir, port, seconds);
    }
    // Without a server the view holds the machine in the one process it runs the program in.
    const std::string program = at < args.size() ? args[at] : QX_CM_FILE;
    std::vector<std::string> rest;
    for (size_t i = at + 1; i < args.size(); ++i)
        rest.push_back(args[i]);
    return qxdemo::RunView(dir, port, seconds, program, rest);
}

// A command's arguments beyond its name: `flags` are those it takes (a flag of `withValue`
// takes the next argument). False, with the reason printed, for anything else.
bool CommandArguments(const std::vector<std::string>& args, const std::vector<std::string>& flags,
                      const std::vector<std::string>& withValue,
                      std::map<std::string, std::string>* given) {
    const std::string& command = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool flag = std::find(flags.begin(), flags.end(), a) != flags.end();
        const bool valued = std::find(withValue.begin(), withValue.end(), a) != withValue.end();
        if (valued && i + 1 < args.size()) {
            (*given)[a] = args[++i];
        } else if (flag) {
            (*given)[a] = "";
        } else {
            if (valued)
                std::fprintf(stderr, "qxmachine: %s: %s needs a value\n", command.c_str(),
                             a.c_str());
            else if (!a.empty() && a[0] == '-')
                std::fprintf(stderr, "qxmachine: %s: unknown option '%s'\n", command.c_str(),
                             a.c_str());
            else
                std::fprintf(stderr, "qxmachine: %s: unexpected argument '%s'\n", command.c_str(),
                             a.c_str());
            std::fputs(USAGE, stderr);
            return false;
        }
    }
    return true;
}

int RunCommand(const std::string& dir, const std::vector<std::string>& args) {
    const std::string& command = args[0];
    std::map<std::string, std::string> given;
    // What a killed server (or a killed owner) left is cleared before any command reads it.
    if (command != "serve" && IsMachine(dir) && qxhost::MachineClearStale(dir))
        std::fprintf(stderr, "qxmachine: cleared the lock and socket a killed process left in %s\n",
                     dir.c_str());
    if (command == "create")
        return CommandArguments(args, {}, {}, &given) ? Create(dir) : 2;
    if (command == "demo")
        return CommandArguments(args, {"--live"}, {"--port", "--seconds"}, &given)
                   ? Demo(dir, given)
                   : 2;
    if (command == "view")
        return View(dir, args);
    if (command == "run") {
        if (args.size() > 1 && !IsMachine(dir))
            return NotAMachine(dir);
        return qxdemo::RunCommand(dir, std::vector<std::string>(args.begin() + 1, args.end()));
    }
    if (command == "start") {
        // The server's clock: real time, or one deterministic clock for the machine's processes.
        if (!CommandArguments(args, {"--deterministic", "--bounded"}, {"--seeded"}, &given))
            return 2;
        std::string clock = "live";
        if (given.count("--seeded") && given.count("--deterministic")) {
            std::fprintf(stderr, "qxmachine: start: --deterministic or --seeded N, not both\n%s",
                         USAGE);
            return 2;
        }
        if (given.count("--seeded")) {
            const std::string& seed = given["--seeded"];
            if (seed.empty() || seed.size() > 19 ||
                seed.find_first_not_of("0123456789") != std::string::npos) {
                std::fprintf(stderr,
                             "qxmachine: start: --seeded wants a whole number (a seed), not "
                             "'%s'\n",
                             seed.c_str());
                return 2;
            }
            clock = "seeded:" + seed;
        } else if (given.count("--deterministic"))
            clock = "deterministic";
        if (!IsMachine(dir))
            return NotAMachine(dir);
        return qxdemo::StartServer(dir, clock, given.count("--bounded") != 0);
    }
    if (command == "serve") {
        // The server process `start` runs: the descriptor to tell it is ready on.
        const int fd = args.size() == 2 ? std::atoi(args[1].c_str()) : -1;
        return qxdemo::Serve(dir, fd > 2 ? fd : -1);
    }
    using Command = int (*)(const std::string&);
    const std::pair<const char*, Command> plain[] = {
        {"install", Install},
        {"uninstall", Uninstall},
        {"plug", Plug},
        {"unplug", Unplug},
        {"log", Log},
        {"show", Show},
        {"atoms", Atoms},
        {"stop", qxdemo::StopServer},
        {"ps", qxdemo::ListProcesses},
    };
    for (const auto& [name, run] : plain) {
        if (command != name)
            continue;
        const bool show = command == "show";
        if (!CommandArguments(args, {},
                              show ? std::vector<std::string>{"--png"} : std::vector<std::string>{},
                              &given))
            return 2;
        if (!IsMachine(dir))
            return NotAMachine(dir);
        const int result = run(dir);
        if (result == 0 && given.count("--png"))
            return ShowPictures(dir, given["--png"]);
        return result;
    }
    std::fprintf(stderr, "qxmachine: unknown command '%s'\n%s", command.c_str(), USAGE);
    return 2;
}

} // namespace

// The command line: options before the command, then the command and its own arguments. An
// option nobody knows is named as the option it is.
int main(int argc, char** argv) {
    // This tool's commands look at and manage the machine; they are none of its programs.
    qxserver::IntroduceAsTool();
    std::string dir = qxhost::MachineDefaultDir();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (args.empty() && a == "--machine") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "qxmachine: --machine needs a folder\n%s", USAGE);
                return 2;
            }
            dir = argv[++i];
        } else if (args.empty() && a.rfind("--machine=", 0) == 0) {
            dir = a.substr(10);
        } else if (args.empty() && (a == "-h" || a == "--help")) {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (args.empty() && !a.empty() && a[0] == '-') {
            std::fprintf(stderr, "qxmachine: unknown option '%s'\n%s", a.c_str(), USAGE);
            return 2;
        } else {
            args.push_back(a);
        }
    }
    if (args.empty()) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    return RunCommand(dir, args);
}

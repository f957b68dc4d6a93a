// The machine: its folder, settings, lock, log, and the hive it hands to the registry.
#include "machine.h"

#include "machine_log.h"
#include "sched/sched.h"
#include "server/client.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace qxhost {

namespace {

const char DEFAULT_INI[] =
    "; Settings of this machine. A missing key takes the default shown here.\r\n"
    "\r\n"
    "[windows]\r\n"
    "; platform: 1 = the Windows 95/98/Me family, 2 = the NT family (NT 4, 2000, XP)\r\n"
    "platform = 2\r\n"
    "major = 5\r\n"
    "minor = 1\r\n"
    "build = 2600\r\n"
    "csd = Service Pack 2\r\n"
    "\r\n"
    "[computer]\r\n"
    "; Reported in upper case, at most 15 characters.\r\n"
    "name = QXMACHINE\r\n"
    "\r\n"
    "; The emulated adapter. Without this section no adapter is present; use [adapter.1],\r\n"
    "; [adapter.2] ... for more than one.\r\n"
    ";[adapter]\r\n"
    ";plugged = 1\r\n"
    ";vid = 0x7A65\r\n"
    ";pid = 0x0B51\r\n"
    ";mac = 02:00:00:00:00:01\r\n"
    "\r\n"
    "[air]\r\n"
    "; One line per station, N from 0 to 99. Signal and noise are the card's levels (0-255) as\r\n"
    "; bare numbers, or dBm with the unit: 96 and -53 dBm are the same level.\r\n"
    ";bss.1 = ssid, bssid, channel, signal, noise\r\n"
    ";bss.2 = Oficina, 02:7a:66:0a:00:06, 6, -50 dBm, -91 dBm\r\n"
    ";peer.1 = name, mac, signal, noise\r\n";

struct Machine {
    std::mutex mu; // open, close, settings
    std::string dir;
    std::map<std::string, std::string> settings; // "section\nkey" in lower case -> value
    std::map<std::string, unsigned> lines;       // and the line of machine.ini it stands on
    int lockFd = -1;
    bool client = false; // served by the machine's server: no lock, hive or devices here
    std::vector<std::string> problems; // of the settings and the hive at open
    std::vector<std::string> warnings; // lines of the settings nobody reads

    std::mutex logMu; // one thread of the process at a time in `log`
    LogFile log;
};

Machine& M() {
    static Machine* m = new Machine; // never destroyed: late threads may still log
    return *m;
}

std::atomic<bool> g_open{false};

// The check of the lines of machine.ini a room above reads itself (the [air] lines), handed over
// as that room loads.
MachineSettingsCheck g_settingsCheck = nullptr;

// The registry's two calls, handed over as the host loads (constant-initialised, so they are
// set before any machine opens whatever order the host's parts start in).
MachineHiveAttach g_hiveAttach = nullptr;
MachineHiveDetach g_hiveDetach = nullptr;

// The emulated hardware's two calls (set at run time by the program that supplies it).
std::mutex g_devicesMu;
std::function<void()> g_devicesOpened, g_devicesClosing;

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

std::string Join(const std::string& dir, const char* name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

void WriteLogLine(Machine& m, const std::string& source, const std::string& line) {
    int64_t ns = MachineWallTimeNs(); // before the lock: reading the clock may hand over
    time_t secs = static_cast<time_t>(ns / 1000000000);
    struct tm tm {};
    gmtime_r(&secs, &tm);
    char stamp[40];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d ", static_cast<int>((ns / 1000000) % 1000));
    const std::string text = stamp + std::string(millis) + source + ": " + line + "\n";
    std::lock_guard<std::mutex> lock(m.logMu);
    m.log.Append(text);
}

// Reports a problem with the machine's files: on stderr and in the log.
void Report(Machine& m, const std::string& line) {
    std::fprintf(stderr, "machine: %s\n", line.c_str());
    WriteLogLine(m, "machine", line);
}

// A whole number in [low, high], decimal or 0x hexadecimal.
bool WholeNumber(const std::string& text, long long low, long long high) {
    if (text.empty())
        return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(text.c_str(), &end, 0);
    return errno == 0 && end != text.c_str() && *end == '\0' && v >= low && v <= high;
}

// Six two-digit hexadecimal bytes separated by ':' or '-'.
bool MacText(const std::string& text) {
    if (text.size() != 17)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 3 == 2 ? (c != ':' && c != '-') : !std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// What the settings' reader found on a line of machine.ini: a problem (a value that cannot be
// read) stops a command; a warning (a line nobody reads) does not.
struct Finding {
    unsigned line = 0;
    std::string text;
    bool warning = false;
};

// The keys of each section the machine reads; the [air] lines are the air's own to check.
// Null: a section nobody reads.
const std::vector<std::string>* KnownKeys(const std::string& section) {
    static const std::vector<std::string> windows{"platform", "major", "minor", "build", "csd"},
        computer{"name"}, adapter{"plugged", "vid", "pid", "mac"}, shutdown{"error"}, air{};
    if (section == "windows")
        return &windows;
    if (section == "computer")
        return &computer;
    if (section == "adapter" || section.rfind("adapter.", 0) == 0)
        return &adapter; // a number out of range is a problem of its own
    if (section == "shutdown")
        return &shutdown;
    if (section == "air")
        return &air;
    return nullptr;
}

// A section or key nobody reads is named: a misspelt key would otherwise keep its default
// without a word.
void FindUnread(const std::map<std::string, unsigned>& lines, const std::string& name,
                std::vector<Finding>* found) {
    for (const auto& [where, line] : lines) {
        const size_t cut = where.find('\n');
        const std::string section = where.substr(0, cut), key = where.substr(cut + 1);
        const std::vector<std::string>* keys = KnownKeys(section);
        const std::string at = name + ":" + std::to_string(line) + ": warning: ";
        if (key.empty()) { // the section's own line
            if (keys == nullptr)
                found->push_back(
                    {line, at + "unknown section [" + section + "]: its lines are not read", true});
            continue;
        }
        if (section.empty()) {
            found->push_back(
                {line, at + "'" + key + "' stands before any section: it is not read", true});
        } else if (keys != nullptr && section != "air" &&
                   std::find(keys->begin(), keys->end(), key) == keys->end()) {
            std::string known;
            for (const std::string& k : *keys)
                known += (known.empty() ? "" : ", ") + k;
            found->push_back({line,
                              at + "unknown key '" + key + "' in [" + section + "] (its keys are " +
                                  known + "): the line is not read",
                              true});
        }
    }
}

// The values the machine reads from its settings, each checked where it stands: a wrong one is
// named with its line rather than quietly taken for the default.
void CheckSettings(const std::map<std::string, std::string>& settings,
                   const std::map<std::string, unsigned>& lines, const std::string& name,
                   std::vector<Finding>* found) {
    for (const auto& [where, value] : settings) {
        const size_t cut = where.find('\n');
        const std::string section = where.substr(0, cut), key = where.substr(cut + 1);
        std::string wrong;
        if (section == "windows") {
            if (key == "platform" && !WholeNumber(value, 1, 2))
                wrong = "platform is 1 (Windows 95/98/Me) or 2 (NT 4, 2000, XP)";
            else if ((key == "major" || key == "minor" || key == "build") &&
                     !WholeNumber(value, 0, 0xFFFFFFFF))
                wrong = key + " is a number";
        } else if (section == "adapter" || section.rfind("adapter.", 0) == 0) {
            if (section != "adapter" && !WholeNumber(section.substr(8), 1, 8))
                wrong = "adapters are [adapter] or [adapter.1] to [adapter.8]";
            else if (key == "plugged" && value != "0" && value != "1")
                wrong = "plugged is 0 or 1";
            else if ((key == "vid" || key == "pid") && !WholeNumber(value, 0, 0xFFFF))
                wrong = key + " is a 16-bit number (0x7A65)";
            else if (key == "mac" && !MacText(value))
                wrong = "mac is six hex bytes (02:00:00:00:00:01)";
        }
        if (!wrong.empty()) {
            auto at = lines.find(where);
            const unsigned line = at == lines.end() ? 0 : at->second;
            found->push_back(
                {line, name + ":" + std::to_string(line) + ": " + wrong + ", not '" + value + "'"});
        }
    }
}

long IntSetting(const std::map<std::string, std::string>& settings, const char* key,
                long fallback) {
    auto it = settings.find(std::string("windows\n") + key);
    if (it == settings.end() || it->second.empty())
        return fallback;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(it->second.c_str(), &end, 0);
    return errno != 0 || end == it->second.c_str() || *end != '\0' ? fallback : value;
}

// NT 4 and 2000 keep Windows in C:\WINNT; 95, 98 and Me call their system folder "System".
// Missing settings mean Windows XP.
bool NtBefore51(const std::map<std::string, std::string>& settings) {
    const long platform = IntSetting(settings, "platform", 2);
    const long major = IntSetting(settings, "major", 5);
    const long minor = IntSetting(settings, "minor", 1);
    return platform == 2 && (major < 5 || (major == 5 && minor == 0));
}

std::string WindowsFolderOf(const std::map<std::string, std::string>& settings) {
    return NtBefore51(settings) ? "C:\\WINNT" : "C:\\Windows";
}

std::string SystemFolderOf(const std::map<std::string, std::string>& settings) {
    if (IntSetting(settings, "platform", 2) == 1)
        return "C:\\Windows\\System";
    return WindowsFolderOf(settings) + "\\System32";
}

// The version's system folder exists as on an installed Windows, whichever version the
// settings name now.
void MakeSystemFolder(const std::string& dir, const std::map<std::string, std::string>& settings) {
    std::string system = SystemFolderOf(settings).substr(3); // below the root
    std::replace(system.begin(), system.end(), '\\', '/');
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir) / system, ec);
}

// Reads machine.ini into `m`: what is wrong with it and what is not read, each once, in the
// order of its lines (the reader's own, the values', the room above's and the unread lines').
std::vector<Finding> ParseIni(const std::string& path, Machine& m) {
    std::ifstream in(path, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), {}};
    m.settings.clear();
    m.lines.clear();
    std::vector<std::string> unparsed; // "PATH:LINE: what"
    ParseIniText(text, path, &m.settings, &unparsed, &m.lines);
    std::vector<Finding> found;
    for (std::string& p : unparsed)
        found.push_back(
            {static_cast<unsigned>(std::strtoul(p.c_str() + path.size() + 1, nullptr, 10)),
             std::move(p)});
    CheckSettings(m.settings, m.lines, path, &found);
    if (g_settingsCheck) {
        std::vector<std::pair<unsigned, std::string>> more;
        g_settingsCheck(m.settings, m.lines, path, &more);
        for (auto& [line, p] : more)
            found.push_back({line, std::move(p)});
    }
    FindUnread(m.lines, path, &found);
    std::stable_sort(found.begin(), found.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    MakeSystemFolder(std::filesystem::path(path).parent_path().string(), m.settings);
    return found;
}

// Reports what the settings' reader found and then the hive's problems, each once, and keeps
// them for MachineProblems and MachineWarnings.
void KeepFindings(Machine& m, const std::vector<Finding>& settings,
                  const std::vector<std::string>& hive) {
    m.problems.clear();
    m.warnings.clear();
    for (const Finding& f : settings) {
        Report(m, f.text);
        (f.warning ? m.warnings : m.problems).push_back(f.text);
    }
    for (const std::string& p : hive) {
        Report(m, p);
        m.problems.push_back(p);
    }
}

// The lock's text: the holder's process id and program, for people and for `qxmachine ps`; the
// lock itself tells the pid, and the text counts only when it names the same one.
std::string LockText() {
    std::string program = program_invocation_short_name;
    for (char& c : program)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    return std::to_string(static_cast<long>(::getpid())) + " " + program + "\n";
}

// The holder of the lock on the open `fd`, with what it wrote into the file; false in `*asked`
// when the system could not be asked.
MachineHolder HolderOf(int fd, bool* asked = nullptr) {
    MachineHolder holder;
    struct flock who {};
    who.l_type = F_WRLCK;
    who.l_whence = SEEK_SET;
    const bool answered = ::fcntl(fd, F_GETLK, &who) == 0;
    if (asked)
        *asked = answered;
    if (!answered || who.l_type == F_UNLCK)
        return holder;
    holder.pid = who.l_pid;
    char text[300] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    const std::string said(text, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t space = said.find(' ');
    const size_t end = said.find('\n');
    if (space != std::string::npos && end != std::string::npos && space < end &&
        said.compare(0, space, std::to_string(holder.pid)) == 0)
        holder.program = said.substr(space + 1, end - space - 1);
    return holder;
}

// Takes the folder lock: a write lock on machine.lock, released by the system when the process
// ends however it ends. The holder's process id and program are written into the file.
bool TakeLock(const std::string& dir, int* fdOut, std::string* error) {
    std::string path = Join(dir, "machine.lock");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    double wait = 0;
    if (const char* w = std::getenv("QX_MACHINE_WAIT"))
        wait = std::atof(w);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait);
    while (true) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &fl) == 0) {
            // The holder before takes the file away as it lets go: a lock on a file that is no
            // longer the folder's is no lock, and is taken again on the one there now.
            struct stat held {
            }, named{};
            if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
                held.st_ino == named.st_ino && held.st_dev == named.st_dev)
                break;
            ::close(fd);
            fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (fd < 0) {
                *error = "cannot open " + path + ": " + std::strerror(errno);
                return false;
            }
            continue;
        }
        if (errno != EACCES && errno != EAGAIN) {
            *error = "cannot lock " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        // The holder as the system knows it now: when it let go meanwhile, the machine is free
        // and the lock is tried again, so the message only ever names a process that holds it.
        bool asked = false;
        const MachineHolder holder = HolderOf(fd, &asked);
        if (asked && holder.pid == 0)
            continue;
        ::close(fd);
        *error = "the machine in " + dir + " is in use by " +
                 (holder.pid ? MachineHolderName(holder) : std::string("a process")) +
                 "; one process runs a machine at a time (set QX_MACHINE_WAIT=seconds to "
                 "wait for it)";
        return false;
    }
    const std::string text = LockText();
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text.data(), text.size(), 0) < 0) {
        // The lock is what counts; the text only names the program.
    }
    *fdOut = fd;
    return true;
}

// The machine keeps its clock: each process's machine time goes on from where the last one
// that held the machine left it, so the log's entries stay in order across processes. (Live
// mode runs on the real time anyway.)
constexpr char CLOCK_FILE[] = "clock.txt";

void RestoreClock(const std::string& dir) {
    std::ifstream in(Join(dir, CLOCK_FILE));
    long long saved = 0;
    if (in >> saved && saved > 0)
        qxsched::SetWallClockStart(saved - static_cast<int64_t>(qxsched::NowNs()));
}

void SaveClock(const std::string& dir) {
    const std::string path = Join(dir, CLOCK_FILE);
    std::ofstream out(path + ".new", std::ios::trunc);
    out << static_cast<long long>(MachineWallTimeNs()) << "\n";
    out.close();
    std::error_code ec;
    if (out)
        std::filesystem::rename(path + ".new", path, ec);
}

bool WriteNewFile(const std::string& path, const char* text, std::string* error) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool MakeFolders(const std::string& dir, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(dir), ec);
    if (ec) {
        *error = "cannot make the machine folder " + dir + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace

void ParseIniText(std::string_view text, const std::string& name,
                  std::map<std::string, std::string>* out, std::vector<std::string>* problems,
                  std::map<std::string, unsigned>* lines) {
    std::string section;
    unsigned lineNo = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string line = Trim(std::string(text.substr(pos, end - pos)));
        pos = end + 1;
        ++lineNo;
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']') {
                problems->push_back(name + ":" + std::to_string(lineNo) +
                                    ": section without closing ']'");
                continue;
            }
            section = Lower(Trim(line.substr(1, line.size() - 2)));
            if (lines)
                (*lines)[section + "\n"] = lineNo; // the section's own line: an empty key
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos || Trim(line.substr(0, eq)).empty()) {
            problems->push_back(name + ":" + std::to_string(lineNo) + ": expected key = value");
            continue;
        }
        const std::string key = section + "\n" + Lower(Trim(line.substr(0, eq)));
        (*out)[key] = Trim(line.substr(eq + 1));
        if (lines)
            (*lines)[key] = lineNo;
    }
}

int64_t MachineWallTimeNs() {
    return qxsched::WallTimeNs();
}

std::string MachineDefaultDir() {
    const char* env = std::getenv("QX_MACHINE");
    return env && *env ? env : "machine";
}

bool MachineCreate(const std::string& dir, bool* created, std::string* error) {
    if (created)
        *created = false;
    if (!MakeFolders(dir, error))
        return false;
    std::string ini = Join(dir, "machine.ini");
    if (!std::filesystem::exists(ini)) {
        if (!WriteNewFile(ini, DEFAULT_INI, error))
            return false;
        if (created)
            *created = true;
    }
    {
        std::ifstream in(ini, std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), {}};
        std::map<std::string, std::string> settings;
        std::vector<std::string> ignored;
        ParseIniText(text, ini, &settings, &ignored, nullptr);
        MakeSystemFolder(dir, settings);
    }
    std::string reg = Join(dir, "registry.reg");
    if (!std::filesystem::exists(reg) && !WriteNewFile(reg, "REGEDIT4\r\n\r\n", error))
        return false;
    return true;
}

static bool OpenLocked(const std::string& dir, std::string* error);
static bool OpenServed(const std::string& dir, std::string* error);

bool MachineOpen(const std::string& dir, std::string* error) {
    std::string scratch;
    if (!error)
        error = &scratch;
    if (g_open.load())
        MachineClose();
    // A machine whose server runs is reached through it; only a machine nobody serves is opened
    // here, under the folder lock.
    switch (qxserver::Connect(dir, error)) {
    case qxserver::ConnectResult::Connected:
        return OpenServed(dir, error);
    case qxserver::ConnectResult::Failed:
        return false;
    case qxserver::ConnectResult::NoServer:
        break;
    }
    return MachineOpenAsOwner(dir, error);
}

bool MachineOpenAsOwner(const std::string& dir, std::string* error) {
    std::string scratch;
    if (!error)
        error = &scratch;
    if (g_open.load())
        MachineClose();
    if (!OpenLocked(dir, error))
        return false;
    std::function<void()> opened;
    {
        std::lock_guard<std::mutex> lock(g_devicesMu);
        opened = g_devicesOpened;
    }
    if (opened)
        opened();
    return true;
}

// A process of a machine its server runs: its settings read here, everything shared reached
// through the server (which holds the lock, the hive and the devices).
static bool OpenServed(const std::string& dir, std::string* error) {
    Machine& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    (void)error;
    {
        std::lock_guard<std::mutex> logLock(m.logMu);
        m.log.Open(dir);
    }
    m.dir = dir;
    m.client = true; // its wall clock is the server's, taken as it connected
    KeepFindings(m, ParseIni(Join(dir, "machine.ini"), m), {});
    WriteLogLine(m, "machine",
                 "process " + std::to_string(::getpid()) +
                     " reaches the machine through its server, process " +
                     std::to_string(qxserver::ServerPid()));
    g_open.store(true);
    return true;
}

// The open itself, under the machine's lock.
static bool OpenLocked(const std::string& dir, std::string* error) {
    Machine& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    if (!MakeFolders(dir, error))
        return false;
    int fd = -1;
    if (!TakeLock(dir, &fd, error))
        return false;
    if (!MachineCreate(dir, nullptr, error)) {
        ::close(fd);
        return false;
    }
    {
        std::lock_guard<std::mutex> logLock(m.logMu);
        m.log.Open(dir);
    }
    m.dir = dir;
    m.lockFd = fd;
    RestoreClock(dir);
    const std::vector<Finding> settings = ParseIni(Join(dir, "machine.ini"), m);
    std::vector<std::string> problems;
    if (g_hiveAttach)
        g_hiveAttach(Join(dir, "registry.reg"), &problems);
    KeepFindings(m, settings, problems);
    WriteLogLine(m, "machine", "opened " + dir + " by process " + std::to_string(::getpid()));
    g_open.store(true);
    return true;
}

void MachineClose() {
    if (!g_open.load())
        return;
    if (M().client) {
        Machine& m = M();
        std::lock_guard<std::mutex> lock(m.mu);
        qxserver::Disconnect(); // the server frees what this process held
        {
            std::lock_guard<std::mutex> logLock(m.logMu);
            m.log.Close();
        }
        m.client = false;
        m.settings.clear();
        m.dir.clear();
        g_open.store(false);
        return;
    }
    std::function<void()> closing;
    {
        std::lock_guard<std::mutex> lock(g_devicesMu);
        closing = g_devicesClosing;
    }
    if (closing)
        closing();
    Machine& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    if (!g_open.load())
        return;
    if (g_hiveDetach)
        g_hiveDetach();
    WriteLogLine(m, "machine", "closed");
    SaveClock(m.dir);
    {
        std::lock_guard<std::mutex> logLock(m.logMu);
        m.log.Close();
    }
    if (m.lockFd >= 0) {
        // Only the holder removes the file, while it holds it (TakeLock checks what it took).
        ::unlink(Join(m.dir, "machine.lock").c_str());
        ::close(m.lockFd); // releases the lock
    }
    m.lockFd = -1;
    m.settings.clear();
    m.dir.clear();
    g_open.store(false);
}

bool MachineClearStale(const std::string& dir) {
    const std::string lockPath = Join(dir, "machine.lock");
    const std::string socketPath = Join(dir, "machine.sock");
    struct stat st {};
    if (::stat(lockPath.c_str(), &st) != 0 && ::lstat(socketPath.c_str(), &st) != 0)
        return false;
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    struct stat held {
    }, named{};
    const bool mine = ::fcntl(fd, F_SETLK, &fl) == 0 && ::fstat(fd, &held) == 0 &&
                      ::stat(lockPath.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                      held.st_dev == named.st_dev;
    bool removed = false;
    if (mine) {
        // Held by nobody: the socket has no server behind it and the file no owner.
        removed = ::unlink(socketPath.c_str()) == 0;
        std::string text(32, '\0');
        const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
        removed = (n > 0) || removed; // a file that named an owner
        ::unlink(lockPath.c_str());
    }
    ::close(fd);
    return removed;
}

MachineHolder MachineLockHolder(const std::string& dir) {
    const int fd = ::open(Join(dir, "machine.lock").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return MachineHolder();
    const MachineHolder holder = HolderOf(fd);
    ::close(fd);
    return holder;
}

std::string MachineHolderName(const MachineHolder& holder) {
    return "process " + std::to_string(holder.pid) +
           (holder.program.empty() ? std::string() : " (" + holder.program + ")");
}

std::vector<std::string> MachineProblems() {
    Machine& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    return m.problems;
}

std::vector<std::string> MachineWarnings() {
    Machine& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    return m.warnings;
}

void MachineSetSettingsCheck(MachineSettingsCheck check) {
    g_settingsCheck = check;
}

void MachineReloadSettings() {
    Machine& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    if (!g_open.load())
        return;
    // What the open said of the lines nobody reads is not said again.
    for (const Finding& f : ParseIni(Join(m.dir, "machine.ini"), m))
        if (!f.warning)
            Report(m, f.text);
}

bool MachineIsOpen() {
    return g_open.load();
}

void MachineEnsureOpen() {
    if (g_open.load())
        return;
    std::string dir = MachineDefaultDir(), error;
    if (!MachineOpen(dir, &error)) {
        std::fprintf(stderr, "machine: %s\n", error.c_str());
        std::exit(1);
    }
}

const std::string& MachineDir() {
    MachineEnsureOpen();
    return M().dir;
}

std::string MachineSetting(const std::string& section, const std::string& key,
                           const std::string& defaultValue) {
    MachineEnsureOpen();
    Machine& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    auto it = m.settings.find(Lower(section) + "\n" + Lower(key));
    return it == m.settings.end() ? defaultValue : it->second;
}

unsigned MachineSettingLine(const std::string& section, const std::string& key) {
    MachineEnsureOpen();
    Machine& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    auto it = m.lines.find(Lower(section) + "\n" + Lower(key));
    return it == m.lines.end() ? 0 : it->second;
}

std::string MachineWindowsFolder() {
    MachineEnsureOpen();
    Machine& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    return WindowsFolderOf(m.settings);
}

std::string MachineSystemFolder() {
    MachineEnsureOpen();
    Machine& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    return SystemFolderOf(m.settings);
}

long MachineSettingInt(const std::string& section, const std::string& key, long defaultValue) {
    std::string text = MachineSetting(section, key, "");
    if (text.empty())
        return defaultValue;
    errno = 0;
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 0); // decimal, or 0x for hex
    if (errno != 0 || end == text.c_str() || *end != '\0')
        return defaultValue;
    return value;
}

std::vector<std::string> MachineSectionKeys(const std::string& section) {
    MachineEnsureOpen();
    Machine& m = M();
    std::lock_guard<std::mutex> lock(m.mu);
    const std::string prefix = Lower(section) + "\n";
    std::vector<std::string> keys;
    for (auto it = m.settings.lower_bound(prefix);
         it != m.settings.end() && it->first.rfind(prefix, 0) == 0; ++it)
        keys.push_back(it->first.substr(prefix.size()));
    return keys;
}

void MachineLog(const std::string& source, const std::string& line) {
    MachineEnsureOpen();
    WriteLogLine(M(), source, line);
}

void MachineSetDeviceHandlers(std::function<void()> opened, std::function<void()> closing) {
    std::lock_guard<std::mutex> lock(g_devicesMu);
    g_devicesOpened = std::move(opened);
    g_devicesClosing = std::move(closing);
}

void MachineSetHiveHandlers(MachineHiveAttach attach, MachineHiveDetach detach) {
    g_hiveAttach = attach;
    g_hiveDetach = detach;
}

} // namespace qxhost

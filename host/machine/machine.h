// The machine a process runs: a folder with its settings (machine.ini), its registry hive
// (registry.reg), its Windows folders and files, and its log. One process owns a machine at a
// time, under a lock on the folder: its server when it runs (the other processes then reach it
// through the server), else the one process that opened it.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qxhost {

// Opens the machine in `dir`. When the machine's server runs, this process becomes one of its
// clients (server/client.h): its settings are read here and everything shared goes to the
// server. Otherwise the process owns the machine as MachineOpenAsOwner does. Returns false with
// a clear message in `error` when the folder is locked by another process or cannot be used.
// Opening a second machine closes the first.
bool MachineOpen(const std::string& dir, std::string* error);

// Opens the machine in `dir` as its owner, never through a server: creates the folder and a
// default machine.ini when missing, takes the folder lock, loads the registry and brings up the
// devices (MachineSetDeviceHandlers). The machine server opens its machine this way, so that a
// second server on the folder finds the lock taken.
bool MachineOpenAsOwner(const std::string& dir, std::string* error);

// Saves what is pending, releases the lock and forgets the machine. The owner takes its lock
// file (machine.lock) away as it lets go, so a machine nobody runs has none.
void MachineClose();

// Clears what a process that owned the machine and was killed left in the folder: its lock file
// and its server's socket (machine.sock), when nobody holds the machine now. True when it
// removed something.
bool MachineClearStale(const std::string& dir);

// Who holds the machine in `dir` now, as its folder lock tells: the process (0: nobody) and the
// program it runs, as it named itself in machine.lock ("" when the file does not say).
struct MachineHolder {
    long pid = 0;
    std::string program;
};
MachineHolder MachineLockHolder(const std::string& dir);
// "process N (PROGRAM)", as messages name a holder.
std::string MachineHolderName(const MachineHolder& holder);

// What was wrong with the settings (a value that cannot be read, "NAME:LINE: what", in line
// order) and the hive when the machine was opened; empty when nothing was. The open reports each
// once, on stderr and in the log, with the warnings among them in line order.
std::vector<std::string> MachineProblems();
// The lines of the settings nobody reads, "NAME:LINE: warning: what": a section or key the
// machine does not know (a misspelt key would keep its default without a word). Unlike a
// problem, a warning stops no command.
std::vector<std::string> MachineWarnings();

// Reads machine.ini again (after a program changed it) without closing the machine.
void MachineReloadSettings();

// The machine in use. On first use without MachineOpen, the folder named by QX_MACHINE (default
// "machine" in the current directory) is opened; a failure is fatal with its message.
bool MachineIsOpen();
const std::string& MachineDir();

// machine.ini lookups: [section] key = value. Missing keys give the default.
std::string MachineSetting(const std::string& section, const std::string& key,
                           const std::string& defaultValue);
// The line of machine.ini a setting stands on (from 1); 0 when it is not there.
unsigned MachineSettingLine(const std::string& section, const std::string& key);
long MachineSettingInt(const std::string& section, const std::string& key, long defaultValue);
// The Windows paths of the Windows folder and the system folder of the version machine.ini
// names: C:\Windows and C:\Windows\System on 95, 98 and Me, C:\WINNT and C:\WINNT\System32 on
// NT 4 and 2000, C:\Windows and C:\Windows\System32 on XP.
std::string MachineWindowsFolder();
std::string MachineSystemFolder();
// The keys of one section, lower-case, in name order.
std::vector<std::string> MachineSectionKeys(const std::string& section);

// The machine's log (log.txt in the folder, kept to a size with the part before in log.old.txt:
// machine_log.h): what the driver and programs report.
void MachineLog(const std::string& source, const std::string& line);

// Opens the default machine (QX_MACHINE, else "machine") unless one is open; a failure is
// fatal with its message. Host functions that need the machine call this first.
void MachineEnsureOpen();

// The folder QX_MACHINE names, else "machine".
std::string MachineDefaultDir();

// Makes the folder with its Windows folders, a commented default machine.ini and an empty
// registry.reg, keeping whatever is already there. Answers false with a message when the folder
// cannot be made; `created` tells whether a new machine.ini was written.
bool MachineCreate(const std::string& dir, bool* created, std::string* error);

// The wall-clock time of the machine, in nanoseconds since 1970-01-01 UTC.
int64_t MachineWallTimeNs();

// The machine.ini reader: "[section]" and "key = value" lines (';' and '#' comment lines);
// sections and keys are kept lower-case as "section\nkey". A malformed line is reported in
// `problems` as "NAME:LINE: what" and skipped. `lines` gets the line of each key, and of each
// section's own line as "section\n".
void ParseIniText(std::string_view text, const std::string& name,
                  std::map<std::string, std::string>* out, std::vector<std::string>* problems,
                  std::map<std::string, unsigned>* lines = nullptr);

// Lines of machine.ini that a room above reads itself (the [air] lines are the emulated air's)
// are checked by it, with the rest, as the settings are read: `settings` and `lines` as
// ParseIniText gives them, each problem found added to `problems` with its line, as
// "NAME:LINE: what". Handed over once, as that room loads.
using MachineSettingsCheck = void (*)(const std::map<std::string, std::string>& settings,
                                      const std::map<std::string, unsigned>& lines,
                                      const std::string& name,
                                      std::vector<std::pair<unsigned, std::string>>* problems);
void MachineSetSettingsCheck(MachineSettingsCheck check);

// The registry (advapi32, a room above this one) loads the hive file as a machine opens, after
// its settings, and writes what is pending and lets it go as it closes. It hands over its two
// calls once, as the host loads, so that this room includes nothing above it.
using MachineHiveAttach = void (*)(const std::string& path, std::vector<std::string>* problems);
using MachineHiveDetach = void (*)();
void MachineSetHiveHandlers(MachineHiveAttach attach, MachineHiveDetach detach);

// Whoever supplies a process's emulated hardware brings up the adapters its machine has plugged
// in: `opened` runs after every open (settings and hive loaded, outside the machine's locks), and
// `closing` before every close, while the machine is still open. Null hands stop it.
void MachineSetDeviceHandlers(std::function<void()> opened, std::function<void()> closing);

} // namespace qxhost

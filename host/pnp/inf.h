// Setup information files: the part of the format Windows setup reads to install a network
// adapter, and the plan of one device's installation taken from it (the driver key's values,
// the driver's service, the files and the co-installer), checked whole before anything is
// written, so that a file with a missing section or a bad line installs nothing.
#pragma once
#include <windows.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qxhost {

struct InfLine {
    int number = 0;
    std::string key;                 // before '=', "" when the line has none
    std::vector<std::string> fields; // after '=' (or the whole line), split at commas
};

struct InfFile {
    std::string name;                                     // for messages
    std::map<std::string, std::vector<InfLine>> sections; // by lower-case name
    // The lines of a section (letter case ignored), or null.
    const std::vector<InfLine>* Section(const std::string& section) const;
};

// Reads the text: "[section]" headers, "key = value, value" lines, ';' comments, quoted fields
// ("" for a quote inside), %name% from [Strings] and the folder numbers 10, 11 and 12. False with
// "NAME:LINE: what" in `error` at the first bad line.
bool InfParse(std::string_view text, const std::string& name, InfFile* out, std::string* error);

// One value an AddReg line sets, relative to the key its section is installed into.
struct InfValue {
    std::string subkey; // "" for the key itself
    std::string name;
    DWORD type = REG_SZ;
    std::vector<BYTE> data;
    bool keepExisting = false; // FLG_ADDREG_NOCLOBBER: a value already there stays
};

struct InfService {
    std::string name;
    DWORD type = 1;
    DWORD start = 3;
    DWORD errorControl = 1;
    std::string group;
    std::string imagePath; // relative to the Windows folder, as setup writes it
};

struct InfFileCopy {
    std::string file;
    std::string directory; // a Windows path
};

// The Windows that reads the file: each takes its own install sections from it.
enum class InfSystem {
    Win9x, // Windows 95/98/Me: the undecorated install section, no services, no co-installers
    Nt4,   // Windows NT 4: the ".NT4" sections; the card's service is named with its number
    Nt5,   // Windows 2000/XP: the ".NT" section (else the undecorated one), with co-installers
};

struct InfDevicePlan {
    InfSystem system = InfSystem::Nt5;
    std::string installSection;
    std::string description;  // the model line's
    std::string manufacturer; // the manufacturer line's name
    std::string provider;     // [Version] Provider
    bool hasCharacteristics = false;
    DWORD characteristics = 0;
    std::vector<InfValue> driverValues;      // the install section's AddReg
    std::vector<InfValue> coInstallerValues; // the co-installers section's AddReg
    std::vector<InfService> services;
    std::vector<InfFileCopy> copies;
};

// The installation of the device with `hardwareId` as `system` reads the file: its models line,
// its install section (see InfSystem), that section's ".Services" and (2000/XP) ".CoInstallers"
// sections and every section they name. Files to copy must be in `packageDir`. False with a
// clear message at the first thing missing or malformed.
bool InfPlanDevice(const InfFile& inf, InfSystem system, const std::string& hardwareId,
                   const std::string& packageDir, InfDevicePlan* plan, std::string* error);

} // namespace qxhost

// Setup information files (see inf.h).
#include "inf.h"

#include "win32/kernel32/paths.h"

#include <cstdlib>
#include <filesystem>

namespace qxhost {

namespace {

// Turns the text of a setup information file into a table of sections, then works out which files,
// registry values and services one hardware id needs. InfParse splits the lines first and replaces
// %names% in a second pass, because [Strings] may follow the lines that use it. InfPlanDevice
// gives the table to a Planner, which goes from the version through the manufacturers and models
// to the install section, filling the plan on the way. The result is only a plan: no file is
// copied and no registry value is written here. Failures return false with a message naming the
// file, and a plan may then be partly filled.
std::string Trim(std::string_view t) {
    size_t a = t.find_first_not_of(" \t\r");
    size_t b = t.find_last_not_of(" \t\r");
    return a == std::string_view::npos ? std::string() : std::string(t.substr(a, b - a + 1));
}

// A line without its comment, split at the first '=' and at commas outside quotes; quotes are
// taken off. False for an unterminated quote.
bool SplitLine(std::string_view line, std::string* key, std::vector<std::string>* fields,
               bool* hasKey) {
    std::vector<std::string> parts;
    std::string current;
    bool quoted = false, keyDone = false;
    *hasKey = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            // Inside quotes, two quotes in a row stand for one: "a""b" becomes a"b. The second is
            // skipped so that it does not end the quoted part.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                current += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                current += c;
            }
            continue;
        }
        // A semicolon inside quotes never gets here, so it stays part of the text.
        if (c == ';')
            break;
        if (c == '"') {
            // Only the quote characters are dropped; the text joins what stands beside it, so
            // ab"c,d" is the single field abc,d.
            quoted = true;
        } else if (c == '=' && !keyDone && parts.empty()) {
            *key = Trim(current);
            current.clear();
            // Any further '=' is plain text. One that follows a comma is text as well, so a,b=c
            // has no key and the fields a and b=c.
            keyDone = true;
            *hasKey = true;
        } else if (c == ',') {
            // Trimming comes after the quotes are gone, so blanks at the ends of quoted text go
            // too.
            parts.push_back(Trim(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (quoted)
        return false;
    // The last field is added even when empty, so a line that splits has at least one field: "x ="
    // gives one empty field, and "HKR,,Name" gives three.
    parts.push_back(Trim(current));
    *fields = parts;
    return true;
}

std::string Where(const std::string& name, int line) {
    return name + ":" + std::to_string(line) + ": ";
}

// Base 0 lets the prefix choose: "10" is 10, "0x10" is 16 and "010" is 8. On failure *value is
// left alone, so callers keep their default.
bool ParseNumber(const std::string& text, DWORD* value) {
    if (text.empty())
        return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    // The whole text must be used up, which refuses "3x". The range check matters where unsigned
    // long is wider than 32 bits.
    if (*end != '\0' || v > 0xFFFFFFFFul)
        return false;
    *value = static_cast<DWORD>(v);
    return true;
}

// Replaces %name% by its string or folder; %% is a percent sign. False for a name nobody gave.
bool Substitute(const std::string& text, const std::map<std::string, std::string>& strings,
                std::string* out, std::string* unknown) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *out += text[i];
            continue;
        }
        // A percent sign without a partner is an error; the rest of the text from there on is
        // reported as the unknown name.
        size_t end = text.find('%', i + 1);
        if (end == std::string::npos) {
            *unknown = text.substr(i);
            return false;
        }
        // The names 10, 11 and 12 are tested before the strings, so a string with such a name has
        // no effect. "%12%\x.sys" becomes x.sys in the drivers folder under the system directory.
        std::string name = text.substr(i + 1, end - i - 1);
        i = end;
        if (name.empty()) {
            *out += '%';
        } else if (name == "10") {
            *out += WindowsDirectory();
        } else if (name == "11") {
            *out += SystemDirectory();
        } else if (name == "12") {
            *out += SystemDirectory() + "\\drivers";
        } else {
            // The string's text is added as it is and not searched again, so a %name% inside a
            // string's value is not replaced.
            auto it = strings.find(FoldCase(name));
            if (it == strings.end()) {
                *unknown = "%" + name + "%";
                return false;
            }
            *out += it->second;
        }
    }
    return true;
}

// Knows the same three folders as Substitute. The empty result for any other id is what CopyFiles
// reports as an error.
std::string FolderOfId(const std::string& id) {
    if (id == "10")
        return WindowsDirectory();
    if (id == "11")
        return SystemDirectory();
    if (id == "12")
        return SystemDirectory() + "\\drivers";
    return "";
}

// The sections a directive (AddReg, CopyFiles) of `section` names.
std::vector<std::pair<int, std::string>> Named(const std::vector<InfLine>& lines,
                                               const std::string& directive) {
    // A directive may occur on several lines and name several sections; all are gathered in file
    // order. Each keeps the directive's line number, so that a missing section is reported where
    // it was asked for.
    std::vector<std::pair<int, std::string>> out;
    for (const InfLine& l : lines)
        if (FoldCase(l.key) == FoldCase(directive))
            for (const std::string& f : l.fields)
                if (!f.empty())
                    out.push_back({l.number, f});
    return out;
}

// Works out one plan. It keeps a reference to the file and the caller's error pointer, so both
// must outlive it. Its bool methods return false with the message already set, and callers pass
// that on unchanged.
class Planner {
public:
    Planner(const InfFile& inf, const std::string& packageDir, std::string* error)
        : inf_(inf), package_(packageDir), error_(error) {}

    bool Fail(int line, const std::string& what) {
        *error_ = line > 0 ? Where(inf_.name, line) + what : inf_.name + ": " + what;
        return false;
    }

    // For sections that must exist: on null the error is already written. Optional ones, such as
    // DestinationDirs and the co-installers, are looked up through inf_.Section and may be absent.
    const std::vector<InfLine>* Need(const std::string& section, int line) {
        const std::vector<InfLine>* s = inf_.Section(section);
        if (s == nullptr)
            Fail(line, "no [" + section + "] section");
        return s;
    }

    // Appends the values of each section the AddReg directives name. With no such directive it
    // succeeds and adds nothing.
    bool AddReg(const std::vector<InfLine>& from, std::vector<InfValue>* out) {
        for (const auto& [line, name] : Named(from, "AddReg")) {
            const std::vector<InfLine>* section = Need(name, line);
            if (section == nullptr)
                return false;
            for (const InfLine& l : *section) {
                std::vector<std::string> f = l.fields;
                // A key means the line had an '=' outside quotes before its first comma, which a
                // registry line must not have.
                if (!l.key.empty() || f.size() < 3)
                    return Fail(l.number, "an AddReg line is ROOT, SUBKEY, NAME[, FLAGS[, VALUE]]");
                if (FoldCase(f[0]) != "hkr")
                    return Fail(l.number, "only HKR, the device's own key, can be written");
                InfValue v;
                v.subkey = f[1];
                v.name = f[2];
                DWORD flags = 0;
                // Absent or empty flags stay 0, which is a plain REG_SZ.
                if (f.size() > 3 && !f[3].empty() && !ParseNumber(f[3], &flags))
                    return Fail(l.number, "the flags \"" + f[3] + "\" are not a number");
                // Bit 0x2 asks that a value already in the registry be kept.
                v.keepExisting = (flags & 0x2) != 0;
                // The upper 16 bits and bit 0 choose the type; the other low bits are masked off.
                // Flags 0x00010003 give 0x00010001, a REG_DWORD, with keepExisting set from the
                // 0x2.
                switch (flags & 0xFFFF0001u) {
                case 0x00000000:
                case 0x00020000: {
                    v.type = (flags & 0x00020000) ? REG_EXPAND_SZ : REG_SZ;
                    // A missing value is an empty string, stored as just its terminating null.
                    std::string text = f.size() > 4 ? f[4] : "";
                    v.data.assign(text.begin(), text.end());
                    v.data.push_back(0);
                    break;
                }
                case 0x00010001: {
                    DWORD number = 0;
                    if (f.size() < 5 || !ParseNumber(f[4], &number))
                        return Fail(l.number, "a REG_DWORD needs a number");
                    v.type = REG_DWORD;
                    // Lowest byte first, as the registry stores a REG_DWORD: 0x12345678 becomes 78
                    // 56 34 12.
                    for (int i = 0; i < 4; ++i)
                        v.data.push_back(static_cast<BYTE>(number >> (8 * i)));
                    break;
                }
                case 0x00010000:
                    v.type = REG_MULTI_SZ;
                    // Each field from the fifth on is one string with its own null, and one more
                    // null ends the list: a and b become a 0 b 0 0.
                    for (size_t i = 4; i < f.size(); ++i) {
                        v.data.insert(v.data.end(), f[i].begin(), f[i].end());
                        v.data.push_back(0);
                    }
                    v.data.push_back(0);
                    break;
                default:
                    return Fail(l.number, "the flags \"" + f[3] + "\" name no value type we write");
                }
                out->push_back(v);
            }
        }
        return true;
    }

    bool CopyFiles(const std::vector<InfLine>& from, std::vector<InfFileCopy>* out) {
        // Used for sections without a destination of their own, unless DefaultDestDir replaces it
        // below.
        std::string defaultDir = SystemDirectory();
        std::map<std::string, std::string> dirs;
        // Read in full before any file is planned, so DefaultDestDir counts wherever it stands in
        // the section. One bad entry fails the plan even if no copied section uses it.
        if (const auto* d = inf_.Section("DestinationDirs")) {
            for (const InfLine& l : *d) {
                std::string folder = FolderOfId(l.fields.empty() ? "" : l.fields[0]);
                if (l.key.empty() || folder.empty())
                    return Fail(l.number, "a destination is NAME = 10, 11 or 12");
                if (FoldCase(l.key) == "defaultdestdir")
                    defaultDir = folder;
                else
                    dirs[FoldCase(l.key)] = folder;
            }
        }
        for (const auto& [line, name] : Named(from, "CopyFiles")) {
            const std::vector<InfLine>* section = Need(name, line);
            if (section == nullptr)
                return false;
            // Destinations go by the name of the file list section, so the files of one section
            // share a folder.
            auto it = dirs.find(FoldCase(name));
            for (const InfLine& l : *section) {
                // Separators and colons are refused because the name is joined to both the package
                // folder and the destination; a path could lead out of either.
                std::string file = l.fields.empty() ? "" : l.fields[0];
                if (!l.key.empty() || file.empty() ||
                    file.find_first_of("\\/:") != std::string::npos)
                    return Fail(l.number, "a file to copy is a bare file name");
                // With an error code the check answers false on a file system error instead of
                // throwing, and that is reported as a missing file.
                std::error_code ec;
                if (!std::filesystem::is_regular_file(std::filesystem::path(package_) / file, ec))
                    return Fail(l.number, file + " is not in the package " + package_);
                out->push_back({file, it == dirs.end() ? defaultDir : it->second});
            }
        }
        return true;
    }

    // Fills one service from the section its AddService line names. Entries not given there keep
    // the defaults of InfService, except ServiceBinary, which is required.
    bool Service(const InfLine& line, InfService* out) {
        if (line.fields.size() < 3 || line.fields[0].empty())
            return Fail(line.number, "AddService is NAME, FLAGS, SECTION");
        out->name = line.fields[0];
        const std::vector<InfLine>* s = Need(line.fields[2], line.number);
        if (s == nullptr)
            return false;
        bool binary = false;
        for (const InfLine& l : *s) {
            std::string key = FoldCase(l.key);
            std::string value = l.fields.empty() ? "" : l.fields[0];
            DWORD number = 0;
            if (key == "servicetype" || key == "starttype" || key == "errorcontrol") {
                if (!ParseNumber(value, &number))
                    return Fail(l.number, l.key + " needs a number");
                (key == "servicetype" ? out->type
                 : key == "starttype" ? out->start
                                      : out->errorControl) = number;
            } else if (key == "loadordergroup") {
                out->group = value;
            } else if (key == "servicebinary") {
                // The trailing backslash makes the prefix test stop at a folder boundary: with
                // C:\Windows, a path in C:\Windows2 does not match.
                std::string windows = WindowsDirectory() + "\\";
                if (FoldCase(value).rfind(FoldCase(windows), 0) != 0)
                    return Fail(l.number, "the service binary must lie in the Windows folder");
                // Stored relative to the Windows folder, in the file's own spelling:
                // C:\Windows\System32\drivers\x.sys becomes System32\drivers\x.sys.
                out->imagePath = value.substr(windows.size());
                binary = true;
            } else if (!key.empty() && key != "displayname" && key != "description") {
                // DisplayName and Description are accepted but not stored; any other unknown key
                // is an error rather than silently lost.
                return Fail(l.number, "unknown service entry \"" + l.key + "\"");
            }
        }
        if (!binary)
            return Fail(line.number, "the service " + out->name + " has no ServiceBinary");
        return true;
    }

    // Needs plan->system set beforehand, since it decides both which signatures count and which
    // install section is read.
    bool Plan(const std::string& hardwareId, InfDevicePlan* plan) {
        const auto* version = Need("Version", 0);
        if (version == nullptr)
            return false;
        // Windows 95/98/Me read only files written for them; NT reads those as well.
        bool signed_ = false;
        for (const InfLine& l : *version) {
            std::string value = l.fields.empty() ? "" : FoldCase(l.fields[0]);
            if (FoldCase(l.key) == "signature")
                signed_ = value == "$chicago$" || value == "$windows 95$" ||
                          (value == "$windows nt$" && plan->system != InfSystem::Win9x);
            else if (FoldCase(l.key) == "provider" && !l.fields.empty())
                plan->provider = l.fields[0];
        }
        if (!signed_)
            return Fail(0, plan->system == InfSystem::Win9x
                               ? "[Version] has no Signature Windows 95/98/Me read"
                               : "[Version] has no Signature of a setup information file");
        const auto* makers = Need("Manufacturer", 0);
        if (makers == nullptr)
            return false;
        for (const InfLine& maker : *makers) {
            if (maker.fields.empty() || maker.fields[0].empty())
                return Fail(maker.number, "a manufacturer line names its models section");
            const auto* models = Need(maker.fields[0], maker.number);
            if (models == nullptr)
                return false;
            for (const InfLine& m : *models) {
                if (m.fields.size() < 2)
                    return Fail(m.number, "a model line is DESCRIPTION = SECTION, HARDWARE-ID");
                // Field 0 is the install section and the hardware ids follow it. The first match
                // in file order decides: if its installation cannot be planned, no later model is
                // tried.
                for (size_t i = 1; i < m.fields.size(); ++i) {
                    if (FoldCase(m.fields[i]) != FoldCase(hardwareId))
                        continue;
                    plan->description = m.key;
                    plan->manufacturer = maker.key;
                    return Install(m.fields[0], m.number, plan);
                }
            }
        }
        return Fail(0, "no model installs " + hardwareId);
    }

    // The install section this Windows reads for the model's `base` name.
    std::string InstallSectionOf(const std::string& base, InfSystem system) {
        // For a base of Card, Windows 95/98/Me read Card and NT 4 reads Card.NT4 with no fallback,
        // so a file without it fails in Install. Nt5 prefers Card.NT and falls back to Card.
        switch (system) {
        case InfSystem::Win9x:
            return base;
        case InfSystem::Nt4:
            return base + ".NT4";
        case InfSystem::Nt5:
            break;
        }
        return inf_.Section(base + ".NT") ? base + ".NT" : base;
    }

    // Fills the plan from one install section: characteristics, registry values and files for
    // every system, then services for NT, and co-installers for Nt5 alone.
    bool Install(const std::string& base, int line, InfDevicePlan* plan) {
        std::string name = InstallSectionOf(base, plan->system);
        const auto* install = Need(name, line);
        if (install == nullptr)
            return false;
        plan->installSection = name;
        for (const InfLine& l : *install) {
            if (FoldCase(l.key) == "characteristics") {
                if (l.fields.empty() || !ParseNumber(l.fields[0], &plan->characteristics))
                    return Fail(l.number, "Characteristics needs a number");
                // Tells a given value of 0 apart from no entry at all.
                plan->hasCharacteristics = true;
            }
        }
        if (!AddReg(*install, &plan->driverValues) || !CopyFiles(*install, &plan->copies))
            return false;
        // Windows 95/98/Me load the driver through the network class; they add no services and
        // call no co-installers.
        if (plan->system == InfSystem::Win9x)
            return true;
        // Built from the section actually chosen, so after the fallback to Card this is
        // Card.Services, not Card.NT.Services. NT needs this section.
        const auto* services = Need(name + ".Services", line);
        if (services == nullptr)
            return false;
        for (const InfLine& l : *services) {
            if (FoldCase(l.key) != "addservice")
                return Fail(l.number, "a services section holds AddService lines");
            InfService s;
            if (!Service(l, &s))
                return false;
            plan->services.push_back(s);
        }
        if (plan->services.empty())
            return Fail(line, "[" + name + ".Services] adds no service");
        if (plan->system == InfSystem::Nt4 && plan->services.size() != 1)
            return Fail(line, "[" + name + ".Services] adds more than the card's one service");
        if (plan->system != InfSystem::Nt5)
            return true;
        // Optional. Its files join the same copy list as the driver's, while its registry values
        // are kept in a list of their own.
        if (const auto* co = inf_.Section(name + ".CoInstallers")) {
            if (!AddReg(*co, &plan->coInstallerValues) || !CopyFiles(*co, &plan->copies))
                return false;
        }
        return true;
    }

private:
    const InfFile& inf_;
    std::string package_;
    std::string* error_;
};

} // namespace

// The table is keyed by case-folded names, so the name is folded here as well. Null means no such
// section; one with only a header gives an empty list. The pointer goes into the InfFile and lasts
// only as long as that does.
const std::vector<InfLine>* InfFile::Section(const std::string& section) const {
    auto it = sections.find(FoldCase(section));
    return it == sections.end() ? nullptr : &it->second;
}

bool InfParse(std::string_view text, const std::string& name, InfFile* out, std::string* error) {
    *out = InfFile{};
    out->name = name;
    // A line already split but with its %names% still in place, held until the strings are known.
    struct Raw {
        int number;
        std::string section;
        std::string key;
        bool hasKey;
        std::vector<std::string> fields;
    };
    std::vector<Raw> raw;
    std::string section;
    int number = 0;
    size_t at = 0;
    // The <= lets a last line without a newline through, and moving past the end stops the loop. A
    // text ending in a newline yields one more, empty line, which is skipped.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        std::string_view line =
            text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? text.size() + 1 : end + 1;
        ++number;
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            std::string rest = close == std::string::npos ? "" : Trim(t.substr(close + 1));
            // Refuses a missing bracket, the empty "[]", and anything after the bracket other than
            // a comment.
            if (close == std::string::npos || close == 1 || (!rest.empty() && rest[0] != ';')) {
                *error = Where(name, number) + "a section header is [NAME]";
                return false;
            }
            section = FoldCase(Trim(t.substr(1, close - 1)));
            // A header that occurs again continues the same section, so the lines of both parts
            // end up in one list.
            out->sections[section]; // an empty section exists too
            continue;
        }
        if (section.empty()) {
            *error = Where(name, number) + "a line before the first section";
            return false;
        }
        Raw r{number, section, "", false, {}};
        if (!SplitLine(t, &r.key, &r.fields, &r.hasKey)) {
            *error = Where(name, number) + "a quote is not closed";
            return false;
        }
        if (r.hasKey && r.key.empty()) {
            *error = Where(name, number) + "nothing before '='";
            return false;
        }
        raw.push_back(r);
    }
    std::map<std::string, std::string> strings;
    // The strings of the whole file are gathered before any replacement. If a name is given twice,
    // the later one wins.
    for (const Raw& r : raw)
        if (r.section == "strings" && r.hasKey)
            strings[FoldCase(r.key)] = r.fields.empty() ? "" : r.fields[0];
    for (const Raw& r : raw) {
        InfLine l;
        l.number = r.number;
        std::string unknown;
        bool ok = Substitute(r.key, strings, &l.key, &unknown);
        for (const std::string& f : r.fields) {
            std::string s;
            // Once one replacement fails the others are skipped, so unknown still holds the first
            // name that was not found.
            ok = ok && Substitute(f, strings, &s, &unknown);
            l.fields.push_back(s);
        }
        // Lines of [Strings] itself may hold a percent sign that names nothing; their values were
        // taken unreplaced above, so this is no error.
        if (!ok && r.section != "strings") {
            *error = Where(name, r.number) + "no string " + unknown + " in [Strings]";
            return false;
        }
        out->sections[r.section].push_back(l);
    }
    return true;
}

bool InfPlanDevice(const InfFile& inf, InfSystem system, const std::string& hardwareId,
                   const std::string& packageDir, InfDevicePlan* plan, std::string* error) {
    *plan = InfDevicePlan{};
    // Set before planning starts, because Plan reads the system from the plan and the line above
    // has just reset it.
    plan->system = system;
    Planner planner(inf, packageDir, error);
    return planner.Plan(hardwareId, plan);
}

} // namespace qxhost

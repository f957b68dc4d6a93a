// Plug and Play in the machine (see pnp.h).
#include "pnp.h"
#include "setup.h"

#include <windows.h>

#include "device_keys.h"
#include "kernel/kernel.h"
#include "machine/machine.h"
#include "ndis/ndis_host.h"
#include "qx_settings.h"
#include "usb/bus.h"
#include "win32/advapi32/registry.h"
#include "win32/iphlpapi/iphlp.h"
#include "win32/kernel32/device.h"
#include "win32/kernel32/paths.h"

#include <iptypes.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace qxhost {

namespace {

namespace fs = std::filesystem;

// Adapter numbers run from 1 to this limit. Listing the configured adapters, uninstalling and
// unplugging everything walk the same range, so those loops reach an adapter only when its number
// lies within it.
constexpr int MAX_ADAPTERS = 8;

// What the setup information file gives the driver key at install (as text, the way it writes
// them); the co-installer adds its own values later.
const std::pair<const char*, const char*> INSTALL_PARAMETERS[] = {
    {"PortType", "1"},  {"DesiredSSID", "ANY"}, {"TxRateControl", "3"}, {"RTSThreshold", "2347"},
    {"PMEnabled", "0"}, {"CreateIBSS", "0"},    {"OwnChannel", "0"},    {"DriverEnable", "1"},
    {"NDT", "0"},       {"LoadVxD", "0"},       {"DLT", "1"},           {"APMode", "0"},
};

// One loaded driver image, shared by the adapters whose service it is. `adapters` counts the plugs
// that hold it: LoadDriver sets it to 1 or adds one, ReleaseDriver takes one off, and the image is
// unloaded when it reaches 0.
struct LoadedDriver {
    HMODULE module = nullptr;
    PDRIVER_OBJECT object = nullptr;
    std::string file;
    int adapters = 0;
};

// What has to be undone when one adapter leaves the machine. `model` keeps the emulated device
// alive, because the USB bus is handed a bare pointer to it; it must outlive the Unplug of `port`.
struct Plugged {
    std::shared_ptr<qxusb::DeviceModel> model;
    int port = 0;
    std::string service;
    NDIS_HANDLE adapter = nullptr;
    // The name the adapter's device endpoint is registered under. It is empty when this adapter
    // has no endpoint of its own, and Remove then has none to take back.
    std::string device;
};

// The state all entry points share, read and written under `mu`. Driver code and the three
// callbacks run after the lock is let go: a std::mutex cannot be taken twice by one thread, and
// such code may well call back into functions like PnpIsPlugged that take it.
struct PnpState {
    std::mutex mu;
    AdapterModelFactory factory;
    std::function<void(int)> pluggedObserver;
    std::function<std::string(int)> networkReader;
    std::map<std::string, LoadedDriver> drivers; // by service name
    std::map<int, Plugged> plugged;
};

PnpState& S() {
    static PnpState* s = new PnpState; // never destroyed: late threads may look at it
    return *s;
}

// A section shows by any of its keys.
bool SectionHasKeys(const std::string& section) {
    // The default "\x01" stands for "no such key": getting it back means the key is absent. A key
    // that is present with an empty value therefore still counts as showing the section.
    for (const char* key : {"plugged", "vid", "pid", "mac"})
        if (MachineSetting(section, key, "\x01") != "\x01")
            return true;
    return false;
}

// Adapter 1 is [adapter], or [adapter.1] when there is no [adapter].
std::string Section(int index) {
    if (index == 1 && SectionHasKeys("adapter"))
        return "adapter";
    // This is also the answer for adapter 1 when neither section exists, so a caller that is about
    // to create a section has to choose the name itself, as PnpSetPluggedSetting does.
    return "adapter." + std::to_string(index);
}

bool HasSection(int index) {
    return SectionHasKeys(Section(index));
}

// Each line gets its newline, the last one included, so the text ends with a newline even when the
// one it was split from did not.
std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

// The 32-bit FNV-1a hash, with `seed` mixed into the starting value so that one text yields
// several different words. The arithmetic is unsigned and wraps on overflow by design.
// PnpInstanceId builds its identifiers from it, so a change here changes the identifier of each
// adapter.
uint32_t Fnv(const std::string& text, uint32_t seed) {
    uint32_t h = 2166136261u ^ seed;
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}

// Four upper-case hexadecimal digits of the low 16 bits; higher bits are dropped, so 0x12345 gives
// "2345".
std::string Hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

using devicekeys::SetDword;
using devicekeys::SetText;
using devicekeys::WriteKey;

// Reads one text value below HKEY_LOCAL_MACHINE. A missing key or value, another type, or text too
// long for the buffer gives false and leaves `text` as it was. A REG_EXPAND_SZ value is returned
// as stored, with its %names% not expanded.
bool ReadText(const std::string& path, const char* name, std::string* text) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char buffer[512];
    // One byte less than the buffer is offered, because the registry does not promise that stored
    // text ends in a null. The terminator written after the query then has room whatever came
    // back.
    DWORD size = sizeof buffer - 1, type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    buffer[size < sizeof buffer ? size : sizeof buffer - 1] = 0;
    *text = buffer;
    return true;
}

std::string ServicesKey(const std::string& service) {
    return std::string(SERVICES_ROOT) + "\\" + service;
}

std::string Description() {
    return std::string(QX_BRAND) + " USB Wireless Adapter";
}

// The values setup gives the driver key on every system, keeping what the tools set since.
bool WriteDriverParameters(HKEY key) {
    // A value that exists, of whatever type or content, is left alone, so installing again over a
    // working adapter does not reset its settings. After the first failed write no further value
    // is written and the result is false.
    bool ok = true;
    for (const auto& [name, value] : INSTALL_PARAMETERS) {
        DWORD size = 0;
        if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
            ok = ok && SetText(key, name, value);
    }
    return ok;
}

bool WriteHardwareIds(HKEY key) {
    // A REG_MULTI_SZ list ends with an empty string, so two nulls must follow the one identifier:
    // the first is appended here, the second is the terminator of c_str(), which the "+ 1" in the
    // size takes in.
    std::string hardwareIds = std::string(QX_USB_HARDWARE_ID) + '\0';
    return RegSetValueExA(key, "HardwareID", 0, REG_MULTI_SZ,
                          reinterpret_cast<const BYTE*>(hardwareIds.c_str()),
                          static_cast<DWORD>(hardwareIds.size() + 1)) == ERROR_SUCCESS;
}

// The service entry that NT 4, 2000 and XP share: type 1 is a kernel driver, start 3 means started
// on demand. The image path is relative to the Windows folder, and FindInstalled puts that folder
// in front again before loading.
bool WriteDriverService(const std::string& service, std::string* error) {
    return WriteKey(ServicesKey(service), error, [](HKEY key) {
        return SetDword(key, "Type", 1) && SetDword(key, "Start", 3) &&
               SetDword(key, "ErrorControl", 1) && SetText(key, "Group", "NDIS") &&
               SetText(key, "ImagePath", std::string("System32\\") + QX_DRIVER_FILE, REG_EXPAND_SZ);
    });
}

// Windows 2000 and XP: the enumeration instance names the network class instance, which holds
// the driver's parameters, and the driver's service.
bool InstallAdapterNt5(int index, std::string* error) {
    std::string id = PnpInstanceId(index);
    // The driver key without the class root and its backslash: the class GUID followed by "\0000"
    // for adapter 1. The enumeration key stores it as "Driver", and FindInstalled joins it to the
    // same root to get back to the driver key.
    std::string instance = PnpDriverKey(index).substr(std::strlen(CLASS_ROOT) + 1);
    bool ok = WriteKey(PnpDriverKey(index), error, [&](HKEY key) {
        return SetText(key, "DriverDesc", Description()) && SetText(key, "NetCfgInstanceId", id) &&
               SetText(key, "MatchingDeviceId", FoldCase(QX_USB_HARDWARE_ID)) &&
               SetText(key, "ProviderName", QX_BRAND) &&
               SetText(key, "DriverVersion",
                       std::to_string(QX_DRIVER_VERSION_MAJOR) + "." +
                           std::to_string(QX_DRIVER_VERSION_MINOR)) &&
               SetDword(key, "Characteristics", 0x84) && WriteDriverParameters(key);
    });
    // Each step runs only if the ones before it succeeded, so `error` keeps the message of the
    // first failure. Keys already written stay, and a later install writes over them.
    ok = ok && WriteKey(PnpDriverKey(index) + "\\Ndi", error,
                        [&](HKEY key) { return SetText(key, "Service", QX_DRIVER_NAME); });
    // The enumeration key is where FindInstalled starts: its "Service" and "Driver" values lead to
    // the image and to the driver key, so an adapter without this key counts as not installed.
    ok = ok && WriteKey(PnpEnumKey(index), error, [&](HKEY key) {
             return WriteHardwareIds(key) && SetText(key, "Class", "Net") &&
                    SetText(key, "ClassGUID", NET_CLASS_GUID) && SetText(key, "Driver", instance) &&
                    SetText(key, "Service", QX_DRIVER_NAME) &&
                    SetText(key, "DeviceDesc", Description()) && SetText(key, "Mfg", QX_BRAND) &&
                    SetDword(key, "ConfigFlags", 0);
         });
    return ok && WriteDriverService(QX_DRIVER_NAME, error);
}

// Windows 95/98/Me: the enumeration instance under "Enum" names "Net\000n" under the services'
// class key; NDIS loads the driver the driver key names, and the companion VxD answers the tools.
bool InstallAdapter9x(int index, std::string* error) {
    // The path below the 9x class root, the form the "Driver" value takes: the class name followed
    // by "\0000" for adapter 1.
    std::string instance = PnpDriverKey(index).substr(std::strlen(CLASS_ROOT_9X) + 1);
    // No service is written here, as on NT; "NTMPDriver" names the driver file instead, and
    // FindInstalled looks for that file in the system folder.
    bool ok = WriteKey(PnpDriverKey(index), error, [&](HKEY key) {
        return SetText(key, "DriverDesc", Description()) &&
               SetText(key, "ProviderName", QX_BRAND) && SetText(key, "DevLoader", "*ndis") &&
               SetText(key, "NTMPDriver", QX_DRIVER_FILE) &&
               SetText(key, "DeviceVxDs", QX_VXD_FILE) &&
               SetText(key, "MatchingDeviceId", FoldCase(QX_USB_HARDWARE_ID)) &&
               WriteDriverParameters(key);
    });
    ok = ok && WriteKey(PnpDriverKey(index) + "\\Ndi", error,
                        [&](HKEY key) { return SetText(key, "DeviceID", QX_USB_HARDWARE_ID); });
    ok = ok && WriteKey(PnpEnumKey(index), error, [&](HKEY key) {
             return WriteHardwareIds(key) && SetText(key, "Class", NET_CLASS_9X) &&
                    SetText(key, "Driver", instance) && SetText(key, "DeviceDesc", Description()) &&
                    SetText(key, "Mfg", QX_BRAND) && SetDword(key, "ConfigFlags", 0);
         });
    return ok;
}

// Windows NT 4: the adapter's own service, whose Parameters are the driver key, and its entry
// among the network cards.
bool InstallAdapterNt4(int index, std::string* error) {
    // Each adapter has a service of its own here, because PnpServiceName puts the adapter's number
    // into the name. The driver key is the "Parameters" key below that service, and the network
    // card entry points back to it by "ServiceName".
    const std::string service = PnpServiceName(index);
    bool ok = WriteDriverService(service, error);
    ok = ok && WriteKey(PnpDriverKey(index), error, [&](HKEY key) {
             return SetText(key, "VendorDescription", Description()) && WriteDriverParameters(key);
         });
    ok = ok && WriteKey(std::string(NETWORK_CARDS_NT4) + "\\" + std::to_string(index), error,
                        [&](HKEY key) {
                            return SetText(key, "ServiceName", service) &&
                                   SetText(key, "Description", Description()) &&
                                   SetText(key, "Manufacturer", QX_BRAND);
                        });
    return ok;
}

// The built-in layout of each Windows, used when the package gives no setup information plan; with
// a plan PnpInstall calls SetupInstallAdapter instead.
bool InstallAdapter(int index, std::string* error) {
    switch (PnpMachineSystem()) {
    case PnpSystem::Win95:
    case PnpSystem::Win98:
        return InstallAdapter9x(index, error);
    case PnpSystem::Nt4:
        return InstallAdapterNt4(index, error);
    case PnpSystem::Win2000:
    case PnpSystem::Xp:
        return InstallAdapterNt5(index, error);
    case PnpSystem::Unknown:
        break;
    }
    *error = "machine.ini [windows] names no Windows the package installs on";
    return false;
}

// Deletes a key with everything below it; a missing key is no error. A deletion the registry
// refuses (its file cannot take the change) ends the walk with that error: the first subkey
// would be found again and again.
LONG DeleteTree(const std::string& path) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return ERROR_SUCCESS;
    char name[256];
    LONG result = ERROR_SUCCESS;
    // The first subkey is asked for each time, not the next one: deleting a subkey moves the
    // others up, so counting upwards would skip some. The walk ends when the enumeration finds no
    // more, and the key itself is deleted last because RegDeleteKey on NT refuses a key that still
    // has subkeys.
    while (result == ERROR_SUCCESS) {
        // The call overwrites the size with the length of the name it returned, so it has to be
        // set afresh in each round.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        result = DeleteTree(path + "\\" + name);
    }
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str()) : result;
}

// Deletes the key when nothing is left in it (a parent install made, shared with others).
void DeleteIfEmpty(const std::string& path) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    // Both counts have to be zero: a key without subkeys may still hold values that belong to
    // someone else. A failed query counts as not empty, so the key stays.
    DWORD subkeys = 0, values = 0;
    bool empty = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr,
                                  &values, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
                 subkeys == 0 && values == 0;
    RegCloseKey(key);
    if (empty)
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());
}

// The adapter's driver, loaded once for all adapters that use it.
bool LoadDriver(const std::string& service, const std::string& path, std::string* error) {
    // A driver that is loaded already only gains a user; its DriverEntry is not run a second time.
    // Each successful call has to be matched by one ReleaseDriver.
    PnpState& s = S();
    {
        std::lock_guard<std::mutex> guard(s.mu);
        auto it = s.drivers.find(service);
        if (it != s.drivers.end()) {
            it->second.adapters++;
            return true;
        }
    }
    // The lock is not held from here on, since loading the image and calling DriverEntry run the
    // driver's own code.
    HMODULE module = LoadLibraryA(path.c_str());
    if (module == nullptr) {
        *error = "cannot load the driver " + path + " (error " +
                 std::to_string(static_cast<unsigned long>(GetLastError())) + ")";
        return false;
    }
    auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(
        reinterpret_cast<void*>(GetProcAddress(module, "DriverEntry")));
    if (entry == nullptr) {
        FreeLibrary(module);
        *error = "the driver " + path + " has no DriverEntry";
        return false;
    }
    PDRIVER_OBJECT object = qxndis::CreateDriverObject(service);
    // Success from DriverEntry is not enough: a driver that has registered no miniport cannot take
    // an adapter, so that counts as a failure too. The driver object goes before the image, which
    // holds the code it may refer to.
    NTSTATUS status = qxndis::CallDriverEntry(object, entry);
    if (!NT_SUCCESS(status) || !qxndis::MiniportRegistered(object)) {
        char text[80];
        std::snprintf(text, sizeof text, "DriverEntry of %s returned 0x%08X%s", service.c_str(),
                      unsigned(status), NT_SUCCESS(status) ? " without a miniport" : "");
        *error = text;
        qxndis::DeleteDriverObject(object);
        FreeLibrary(module);
        return false;
    }
    MachineLog("pnp", "driver " + service + " loaded from " + path);
    std::lock_guard<std::mutex> guard(s.mu);
    // The entry appears once everything has worked, so no failed load leaves anything behind in
    // the map for a later plug to find.
    LoadedDriver& d = s.drivers[service];
    d.module = module;
    d.object = object;
    d.file = path;
    d.adapters = 1;
    return true;
}

// Gives back one use of the driver and unloads it with the last one. A service that is not in the
// map is ignored. The entry is copied and erased under the lock, and the teardown runs outside it.
void ReleaseDriver(const std::string& service) {
    PnpState& s = S();
    LoadedDriver d;
    {
        std::lock_guard<std::mutex> guard(s.mu);
        auto it = s.drivers.find(service);
        if (it == s.drivers.end() || --it->second.adapters > 0)
            return;
        d = it->second;
        s.drivers.erase(it);
    }
    // The driver object is deleted before the pool check, so that the check comes after the
    // teardown and sees what the driver has left allocated.
    qxndis::DeleteDriverObject(d.object);
    qxkernel::PoolCheckEmpty(("unload of " + d.file).c_str());
    // The driver's last completion routine may have woken its halt before it returned itself:
    // its code stays mapped until the DPC thread has left it.
    qxkernel::FlushQueuedDpcs();
    FreeLibrary(d.module);
    MachineLog("pnp", "driver " + service + " unloaded");
}

// The service must be loaded, as it is between LoadDriver and the matching ReleaseDriver; for an
// unknown one at() throws.
PDRIVER_OBJECT DriverObjectOf(const std::string& service) {
    std::lock_guard<std::mutex> guard(S().mu);
    return S().drivers.at(service).object;
}

// Rewrites "key = value" in [section] of the ini text, adding what is missing.
std::string WithIniValue(const std::string& text, const std::string& section,
                         const std::string& key, const std::string& value) {
    // Folds ASCII letters and nothing else, so that the comparison of section and key names does
    // not depend on the locale.
    auto lower = [](std::string t) {
        for (char& c : t)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return t;
    };
    auto trim = [](std::string t) {
        size_t a = t.find_first_not_of(" \t\r");
        size_t b = t.find_last_not_of(" \t\r");
        return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
    };
    // The text is split at "\n" alone, so lines of a Windows file keep their "\r". The trimming
    // above hides it from comparisons, and the lines built below add their own so that JoinLines
    // gives them the same ending.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // `sectionLine` is the index of the section's header and `end` that of the next header after
    // it; -1 means not met. A key belongs to the section while the first is set and the second is
    // not.
    int sectionLine = -1;
    int end = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string t = trim(lines[i]);
        if (!t.empty() && t[0] == '[') {
            if (sectionLine >= 0 && end < 0)
                end = static_cast<int>(i);
            if (lower(t) == "[" + lower(section) + "]")
                sectionLine = static_cast<int>(i);
            continue;
        }
        size_t eq = t.find('=');
        // The test for '=' comes before the look at t[0], which matters for blank lines: they have
        // no '=' and no first character. Lines starting with ';' or '#' are comments, so a setting
        // that is commented out is not taken for the real one.
        if (sectionLine >= 0 && end < 0 && eq != std::string::npos && t[0] != ';' && t[0] != '#' &&
            lower(trim(t.substr(0, eq))) == lower(key)) {
            // The whole line is replaced, with the key spelled as the caller gave it; anything
            // that followed the old value on that line goes with it. The other lines are kept as
            // they were.
            lines[i] = key + " = " + value + "\r";
            return JoinLines(lines);
        }
    }
    std::string entry = key + " = " + value + "\r";
    if (sectionLine < 0) {
        lines.push_back("\r");
        lines.push_back("[" + section + "]\r");
        lines.push_back(entry);
    } else {
        // After the section's last non-blank line.
        int at = end < 0 ? static_cast<int>(lines.size()) : end;
        // The new entry joins the section's own lines and leaves the blank ones before the next
        // header. With the header at 0, a key at 1, a blank line at 2 and the next header at 3,
        // `at` goes from 3 to 2 and the entry lands right below the key. It never moves above the
        // header.
        while (at > sectionLine + 1 && trim(lines[at - 1]).empty())
            --at;
        lines.insert(lines.begin() + at, entry);
    }
    return JoinLines(lines);
}

} // namespace

void PnpSetPluggedObserver(std::function<void(int index)> observer) {
    std::lock_guard<std::mutex> guard(S().mu);
    S().pluggedObserver = std::move(observer);
}

void PnpSetAdapterModelFactory(AdapterModelFactory factory) {
    std::lock_guard<std::mutex> guard(S().mu);
    S().factory = std::move(factory);
}

// Works for an adapter without a section as well: `configured` is then false, the identifiers are
// the product's own and `mac` is empty. PnpInstall relies on this when no adapter is configured.
// The identifiers are cut to 16 bits.
PnpAdapterSettings PnpAdapter(int index) {
    PnpAdapterSettings a;
    a.index = index;
    a.configured = HasSection(index);
    std::string section = Section(index);
    a.plugged = MachineSettingInt(section, "plugged", 0) != 0;
    a.vendorId = static_cast<uint16_t>(MachineSettingInt(section, "vid", QX_USB_VENDOR_ID));
    a.productId = static_cast<uint16_t>(MachineSettingInt(section, "pid", QX_USB_PRODUCT_ID));
    a.mac = MachineSetting(section, "mac", "");
    return a;
}

// In order of their numbers, gaps allowed: with sections for 1 and 3 the result holds those two,
// each with its own index. Callers must use that index and not the position in the list.
std::vector<PnpAdapterSettings> PnpConfiguredAdapters() {
    std::vector<PnpAdapterSettings> out;
    for (int i = 1; i <= MAX_ADAPTERS; ++i)
        if (HasSection(i))
            out.push_back(PnpAdapter(i));
    return out;
}

// With no [windows] settings the defaults, NT 5.1, make the machine an XP. Settings are read at
// each call, so a change of Windows shows in the next answer and in each key path built from it.
PnpSystem PnpMachineSystem() {
    const long platform = MachineSettingInt("windows", "platform", VER_PLATFORM_WIN32_NT);
    const long major = MachineSettingInt("windows", "major", 5);
    const long minor = MachineSettingInt("windows", "minor", 1);
    // Version 4.0 gives Windows 95, 4.10 gives 98, and 4.90, which is Me, is treated as 98 as
    // well; PnpSystemName and SetKernelFor look at the minor version again where the two differ.
    if (platform == VER_PLATFORM_WIN32_WINDOWS)
        return major > 4 || (major == 4 && minor > 9) ? PnpSystem::Win98 : PnpSystem::Win95;
    if (platform == VER_PLATFORM_WIN32_NT) {
        if (major <= 4)
            return PnpSystem::Nt4;
        return minor == 0 ? PnpSystem::Win2000 : PnpSystem::Xp;
    }
    return PnpSystem::Unknown;
}

const char* PnpSystemName(PnpSystem system) {
    switch (system) {
    case PnpSystem::Win95:
        return "Windows 95";
    case PnpSystem::Win98:
        // The enumeration has one value for 98 and Me, so the name depends on the machine's
        // settings and not on the argument alone.
        return MachineSettingInt("windows", "minor", 10) >= 90 ? "Windows Me" : "Windows 98";
    case PnpSystem::Nt4:
        return "Windows NT 4.0";
    case PnpSystem::Win2000:
        return "Windows 2000";
    case PnpSystem::Xp:
        return "Windows XP";
    case PnpSystem::Unknown:
        break;
    }
    return "an unknown Windows";
}

// Narrower than what can be installed: the package lays out its keys on 95 and NT 4 too, but
// PnpPlug refuses to start the driver there. Me passes as Win98.
bool PnpDriverRunsOn(PnpSystem system) {
    return system == PnpSystem::Win98 || system == PnpSystem::Win2000 || system == PnpSystem::Xp;
}

namespace {

bool Is9x(PnpSystem system) {
    return system == PnpSystem::Win95 || system == PnpSystem::Win98;
}

// Registry instance names have four digits: 1 gives "0001". Driver keys count from 0 and
// enumeration keys from 1, so the callers pass different numbers for the same adapter.
std::string Instance4(int number) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", number);
    return text;
}

} // namespace

// The key that holds the driver's parameters, for the Windows the machine is now. Adapter 1 gets
// "0000" under the class keys, while on NT 4 the key lies below the adapter's own service.
std::string PnpDriverKey(int index) {
    const PnpSystem system = PnpMachineSystem();
    if (Is9x(system))
        return std::string(CLASS_ROOT_9X) + "\\" + NET_CLASS_9X + "\\" + Instance4(index - 1);
    if (system == PnpSystem::Nt4)
        return ServicesKey(PnpServiceName(index)) + "\\Parameters";
    return std::string(CLASS_ROOT) + "\\" + NET_CLASS_GUID + "\\" + Instance4(index - 1);
}

// Empty on NT 4, which has no Plug and Play enumeration; a caller must not use the result as a
// path there. Adapter 1 is "0001" here although its driver key ends in "0000".
std::string PnpEnumKey(int index) {
    const PnpSystem system = PnpMachineSystem();
    if (system == PnpSystem::Nt4)
        return "";
    const char* root = Is9x(system) ? ENUM_ROOT_9X : ENUM_ROOT;
    return std::string(root) + "\\USB\\" + QX_USB_ENUM_ID + "\\" + Instance4(index);
}

// NT 4 names each adapter's service after the package ("QX" + product code + "52") and the
// adapter's number; elsewhere one service is the driver's.
std::string PnpServiceName(int index) {
    if (PnpMachineSystem() == PnpSystem::Nt4)
        return std::string("QX") + QX_PRODUCT_CODE + "52" + std::to_string(index);
    return QX_DRIVER_NAME;
}

// On 95, 98 and Me this is one name for all adapters, so it can lead to a single one of them at a
// time; on the other systems each adapter has its own.
std::string PnpDeviceName(int index) {
    const PnpSystem system = PnpMachineSystem();
    if (Is9x(system))
        return QX_VXD_FILE;
    if (system == PnpSystem::Nt4)
        return PnpServiceName(index);
    return PnpInstanceId(index);
}

std::string PnpProgramFolder() {
    return std::string("C:\\Program Files\\") + QX_BRAND;
}

// Package files with the Windows paths they are installed to. PnpInstall copies by this list and
// PnpUninstall deletes by it, so a file added here is covered by both.
std::vector<std::pair<std::string, std::string>> PnpDeliverables() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const char* file :
         {QX_DRIVER_FILE, QX_LIBRARY_FILE, QX_APPLET_FILE, QX_COINSTALLER_FILE, QX_REGCFG_FILE})
        out.push_back({file, SystemDirectory() + "\\" + file});
    for (const char* file : {QX_CM_FILE, QX_CMRES_FILE})
        out.push_back({file, PnpProgramFolder() + "\\" + file});
    return out;
}

// Derived from the computer's name and the adapter's number, so the same machine gets the same
// identifier at each call and at each install. Two adapters, or two machines with different names,
// get different seeds.
std::string PnpInstanceId(int index) {
    MachineEnsureOpen();
    std::string seed =
        MachineSetting("computer", "name", "QXMACHINE") + "/" + std::to_string(index);
    // Four words fill the 32 digits. With b = 0x12345678 the second and third groups are "1234"
    // and "4678", where the 4 is the version. With c = 0xABCDEF01 the fourth is "AF01", its top
    // two bits being the variant, and the last group starts with "ABCD" before the eight digits of
    // d.
    uint32_t a = Fnv(seed, 1), b = Fnv(seed, 2), c = Fnv(seed, 3), d = Fnv(seed, 4);
    char text[48];
    // A random-form (version 4, variant 1) GUID, upper case as the network setup writes it.
    std::snprintf(text, sizeof text, "{%08X-%s-%s-%s-%s%08X}", a, Hex4(b >> 16).c_str(),
                  Hex4(0x4000 | (b & 0x0FFF)).c_str(), Hex4(0x8000 | (c & 0x3FFF)).c_str(),
                  Hex4(c >> 16).c_str(), d);
    return text;
}

// Checks first, then copies, then writes the registry. The driver file must be there; other
// deliverables that are absent are logged and reported through `missingOut`, which may be null,
// and do not fail the install. Files copied before a later failure stay in place.
bool PnpInstall(const std::string& packageDir, std::string* error,
                std::vector<std::string>* missingOut) {
    MachineEnsureOpen();
    fs::path package(packageDir);
    std::error_code ec;
    if (!fs::is_regular_file(package / QX_DRIVER_FILE, ec)) {
        *error = "the driver " + (package / QX_DRIVER_FILE).string() + " is not there";
        return false;
    }
    // Each Windows installs the device as its sections of the package's setup information file
    // say; a file that cannot be used stops the install before anything is copied or written.
    InfSystem infSystem = InfSystem::Nt5;
    switch (PnpMachineSystem()) {
    case PnpSystem::Win95:
    case PnpSystem::Win98:
        infSystem = InfSystem::Win9x;
        break;
    case PnpSystem::Nt4:
        infSystem = InfSystem::Nt4;
        break;
    case PnpSystem::Win2000:
    case PnpSystem::Xp:
        break;
    case PnpSystem::Unknown:
        *error = "machine.ini [windows] names no Windows the package installs on";
        return false;
    }
    // `withInf` decides how the adapters are installed further down: by the plan read here, or by
    // the layout built into InstallAdapter when it stays false.
    InfDevicePlan plan;
    bool withInf = false;
    if (!SetupReadPackageInf(packageDir, infSystem, &plan, &withInf, error))
        return false;
    std::vector<std::string> missing;
    for (const auto& [file, windowsPath] : PnpDeliverables()) {
        if (!fs::is_regular_file(package / file, ec)) {
            missing.push_back(file);
            continue;
        }
        std::string target;
        WindowsToHostPath(windowsPath.c_str(), &target);
        // The outcome of making the folder is not looked at on its own: the copy sets `ec` anew,
        // and fails itself when the folder is not there.
        fs::create_directories(fs::path(target).parent_path(), ec);
        fs::copy_file(package / file, target, fs::copy_options::overwrite_existing, ec);
        if (ec) {
            *error = "cannot copy " + (package / file).string() + ": " + ec.message();
            return false;
        }
    }
    if (!missing.empty()) {
        std::string list;
        for (const std::string& m : missing)
            list += (list.empty() ? "" : ", ") + m;
        MachineLog("pnp", "the package in " + packageDir + " lacks " + list);
    }
    if (missingOut != nullptr)
        *missingOut = missing;
    bool ok = true;
    // A machine without any adapter section still gets adapter 1 installed, so that the package is
    // usable before an adapter is configured.
    std::vector<PnpAdapterSettings> adapters = PnpConfiguredAdapters();
    if (adapters.empty())
        adapters.push_back(PnpAdapter(1));
    // The plan's own list of files is copied after the deliverables, so where both name the same
    // target the plan's copy is the one that remains. Here a file that cannot be copied does fail
    // the install.
    if (withInf) {
        for (const InfFileCopy& c : plan.copies) {
            std::string target;
            WindowsToHostPath((c.directory + "\\" + c.file).c_str(), &target);
            fs::create_directories(fs::path(target).parent_path(), ec);
            fs::copy_file(package / c.file, target, fs::copy_options::overwrite_existing, ec);
            if (ec) {
                *error = "cannot copy " + (package / c.file).string() + ": " + ec.message();
                return false;
            }
        }
    }
    // The first adapter that fails ends the work: `ok` keeps the others from being tried, and
    // `error` holds the reason.
    for (const PnpAdapterSettings& a : adapters)
        ok = ok &&
             (withInf ? SetupInstallAdapter(plan, a.index, error) : InstallAdapter(a.index, error));
    if (ok)
        MachineLog("pnp", std::string("package installed from ") + packageDir +
                              (withInf ? " as its setup information file says (" +
                                             std::string(PnpSystemName(PnpMachineSystem())) + ")"
                                       : " as " + std::string(PnpSystemName(PnpMachineSystem())) +
                                             " lays it out"));
    return ok;
}

// Nothing is touched while any adapter is plugged in, since its driver is running from the file
// and the keys that would go. Then the co-installers are told, the keys are deleted, and the files
// come last.
bool PnpUninstall(std::string* error) {
    MachineEnsureOpen();
    for (int i = 1; i <= MAX_ADAPTERS; ++i) {
        if (PnpIsPlugged(i)) {
            *error = "adapter " + std::to_string(i) + " is plugged in: unplug it first";
            return false;
        }
    }
    // The device's co-installers hear of the removal while its keys are still there.
    if (PnpMachineSystem() == PnpSystem::Win2000 || PnpMachineSystem() == PnpSystem::Xp)
        for (int i = 1; i <= MAX_ADAPTERS; ++i)
            SetupRemoveAdapter(i);
    // Every layout's keys: a machine's Windows may have changed since the install. A key the
    // registry cannot delete ends the removal before the files go, so that what is left is
    // still an installed package and not a half of one.
    std::vector<std::string> trees;
    for (int i = 1; i <= MAX_ADAPTERS; ++i) {
        const std::string n = Instance4(i - 1);
        trees.push_back(std::string(CLASS_ROOT) + "\\" + NET_CLASS_GUID + "\\" + n);
        trees.push_back(std::string(CLASS_ROOT_9X) + "\\" + NET_CLASS_9X + "\\" + n);
        // The NT 4 service name is put together here and not asked of PnpServiceName, which gives
        // that form only while the machine is an NT 4.
        trees.push_back(
            ServicesKey(std::string("QX") + QX_PRODUCT_CODE + "52" + std::to_string(i)));
        trees.push_back(std::string(NETWORK_CARDS_NT4) + "\\" + std::to_string(i));
    }
    // The whole branch of the device goes, with the instances of all adapters below it, so this
    // does not depend on an adapter's number.
    for (const char* root : {ENUM_ROOT, ENUM_ROOT_9X})
        trees.push_back(std::string(root) + "\\USB\\" + QX_USB_ENUM_ID);
    for (const std::string& tree : trees) {
        if (const LONG result = DeleteTree(tree); result != ERROR_SUCCESS) {
            *error = "the registry could not be changed (error " + std::to_string(result) +
                     ", deleting HKEY_LOCAL_MACHINE\\" + tree + "): the package stays installed";
            return false;
        }
    }
    // Parents are tried after their children, here and in the list below: a class root can become
    // empty only once the network class below it is gone.
    for (const char* root : {ENUM_ROOT, ENUM_ROOT_9X})
        DeleteIfEmpty(std::string(root) + "\\USB");
    // The class and network-card keys as well, once no other adapter is left in them.
    for (const std::string& parent :
         {std::string(CLASS_ROOT_9X) + "\\" + NET_CLASS_9X, std::string(CLASS_ROOT_9X),
          std::string(CLASS_ROOT) + "\\" + NET_CLASS_GUID, std::string(CLASS_ROOT),
          std::string(NETWORK_CARDS_NT4)})
        DeleteIfEmpty(parent);
    DeleteTree(ServicesKey(QX_DRIVER_NAME));
    std::error_code ec;
    for (const auto& [file, windowsPath] : PnpDeliverables()) {
        std::string target;
        WindowsToHostPath(windowsPath.c_str(), &target);
        // A file that is not there is no error, which lets a package that was installed with files
        // missing be removed as well.
        fs::remove(target, ec);
    }
    std::string folder;
    WindowsToHostPath(PnpProgramFolder().c_str(), &folder);
    // The folder goes only when it is empty, so files that others have put there keep it.
    if (fs::is_directory(folder, ec) && fs::is_empty(folder, ec))
        fs::remove(folder, ec);
    MachineLog("pnp", "package removed");
    return true;
}

bool PnpIsPlugged(int index) {
    std::lock_guard<std::mutex> guard(S().mu);
    return S().plugged.count(index) != 0;
}

namespace {

// The WDM version each system's kernel offers: the driver tells the systems apart by it.
void SetKernelFor(PnpSystem system) {
    if (system == PnpSystem::Win98)
        qxkernel::SetWdmVersion(1, MachineSettingInt("windows", "minor", 10) >= 90 ? 0x05 : 0x00);
    else if (system == PnpSystem::Win2000)
        qxkernel::SetWdmVersion(1, 0x10);
    else
        qxkernel::SetWdmVersion(1, 0x20);
}

// Where the system finds the adapter's service, driver key and driver file; false with the
// reason when the adapter is not installed in this system's layout.
bool FindInstalled(int index, Plugged* p, std::string* driverKey, std::string* image,
                   std::string* error) {
    const PnpSystem system = PnpMachineSystem();
    // Not found in a registry that could not all be read says nothing of the installation: the
    // damaged file is the cause to name, not a missing install.
    const std::string damage = RegistryDamage();
    const std::string notInstalled =
        "adapter " + std::to_string(index) +
        (damage.empty() ? " is not installed (qxmachine install)"
                        : " is not found: the registry could not be read (see " + damage + ")");
    std::string instance;
    // This branch fills in no device name, as 98 and Me have no NetCfgInstanceId in this layout;
    // PnpPlug sets the name of the VxD instead.
    if (system == PnpSystem::Win98) {
        if (!ReadText(PnpEnumKey(index), "Driver", &instance) ||
            !ReadText(std::string(CLASS_ROOT_9X) + "\\" + instance, "NTMPDriver", image)) {
            *error = notInstalled;
            return false;
        }
        p->service = QX_DRIVER_NAME;
        *driverKey = std::string(CLASS_ROOT_9X) + "\\" + instance;
        *image = SystemDirectory() + "\\" + *image;
        return true;
    }
    // The names are read from the registry and not computed afresh, so an adapter keeps the
    // identifier it was installed with. For the path, "System32\" and the file name are joined to
    // the Windows folder.
    std::string path;
    if (!ReadText(PnpEnumKey(index), "Service", &p->service) ||
        !ReadText(PnpEnumKey(index), "Driver", &instance) ||
        !ReadText(std::string(CLASS_ROOT) + "\\" + instance, "NetCfgInstanceId", &p->device) ||
        !ReadText(ServicesKey(p->service), "ImagePath", &path)) {
        *error = notInstalled;
        return false;
    }
    *driverKey = std::string(CLASS_ROOT) + "\\" + instance;
    *image = WindowsDirectory() + "\\" + path;
    return true;
}

} // namespace

namespace {

// Adapter 1 is interface 2, adapter 2 is interface 3. BindTcpip adds the interface under this
// number and Remove takes it away by the same one, so both must go through here.
DWORD InterfaceIndex(int index) {
    return static_cast<DWORD>(index) + 1;
}

// TCP/IP binds to the running adapter as the network setup of 2000/XP names it, and asks the
// miniport for the address it sends from.
void BindTcpip(int index, const std::string& driverKey, NDIS_HANDLE adapter) {
    IpAdapter a;
    // A driver key without the identifier binds nothing. The layout InstallAdapter9x writes has
    // none, so an adapter installed that way is not given to TCP/IP here.
    if (!ReadText(driverKey, "NetCfgInstanceId", &a.name) || a.name.empty())
        return;
    ReadText(driverKey, "DriverDesc", &a.description);
    UCHAR mac[6] = {};
    const qxndis::RequestResult asked =
        qxndis::Query(adapter, OID_802_3_CURRENT_ADDRESS, mac, sizeof mac);
    // The address is taken only when the miniport returned exactly six bytes; otherwise the
    // interface is added with its address empty.
    if (asked.status == NDIS_STATUS_SUCCESS && asked.bytes == sizeof mac)
        a.mac.assign(mac, mac + sizeof mac);
    a.index = InterfaceIndex(index);
    // TCP/IP of 2000 and XP calls every network card Ethernet; from 6.0 on a wireless card
    // is an 802.11 interface.
    OSVERSIONINFOA version{};
    // GetVersionEx refuses a structure whose size is not filled in; the type then falls back to
    // Ethernet.
    version.dwOSVersionInfoSize = sizeof version;
    a.type = GetVersionExA(&version) && version.dwMajorVersion >= 6 ? IF_TYPE_IEEE80211
                                                                    : MIB_IF_TYPE_ETHERNET;
    a.dhcp = true;
    // The reader is looked up at each call and not captured now, so one set after the adapter was
    // plugged in is used too. It is copied under the lock and called outside it; without a reader
    // the answer is empty.
    IpConfigAddMachineAdapter(a, [index] {
        std::function<std::string(int)> reader;
        {
            std::lock_guard<std::mutex> guard(S().mu);
            reader = S().networkReader;
        }
        return reader ? reader(index) : std::string();
    });
}

} // namespace

void PnpSetNetworkReader(std::function<std::string(int index)> reader) {
    std::lock_guard<std::mutex> guard(S().mu);
    S().networkReader = std::move(reader);
}

// Brings an adapter up in the order its parts depend on each other: driver, device on the bus,
// miniport, device name, TCP/IP. Each failure undoes the steps before it in reverse. The adapter
// counts as plugged once all of this is done, and the observer hears of it last.
bool PnpPlug(int index, std::string* error) {
    MachineEnsureOpen();
    PnpState& s = S();
    AdapterModelFactory factory;
    {
        std::lock_guard<std::mutex> guard(s.mu);
        if (s.plugged.count(index)) {
            *error = "adapter " + std::to_string(index) + " is plugged in already";
            return false;
        }
        factory = s.factory;
    }
    if (!factory) {
        *error = "no emulated adapter to plug in";
        return false;
    }
    const PnpSystem system = PnpMachineSystem();
    if (!PnpDriverRunsOn(system)) {
        *error = std::string("the driver runs on Windows 98/Me, 2000 and XP; this machine is ") +
                 PnpSystemName(system) + " (machine.ini [windows])";
        return false;
    }
    Plugged p;
    std::string driverKey, image;
    if (!FindInstalled(index, &p, &driverKey, &image, error))
        return false;
    // On 98/Me the tools reach the driver through the companion VxD; the machine answers at
    // the VxD's name for it.
    DWORD endpointFlags = DEVICE_DOS_NAME;
    if (system == PnpSystem::Win98)
        p.device = QX_VXD_FILE;
    // The kernel version has to stand before the driver is loaded, since its DriverEntry runs
    // inside LoadDriver.
    SetKernelFor(system);
    if (!LoadDriver(p.service, image, error))
        return false;
    // From here on a failure has to give the driver back, because LoadDriver has counted this
    // adapter as a user.
    p.model = factory(PnpAdapter(index));
    if (!p.model) {
        ReleaseDriver(p.service);
        *error = "no emulated adapter for adapter " + std::to_string(index);
        return false;
    }
    // The bus port comes before the miniport: AddAdapter needs the port's device object, and the
    // driver talks to the device while it initializes.
    p.port = qxusb::Plug(p.model.get());
    qxndis::AdapterConfig config;
    config.name = p.device;
    config.driverKey = driverKey;
    config.physicalDevice = qxusb::PortDeviceObject(p.port);
    NDIS_STATUS status = qxndis::AddAdapter(DriverObjectOf(p.service), config, &p.adapter);
    if (status != NDIS_STATUS_SUCCESS) {
        char text[96];
        std::snprintf(text, sizeof text, "the miniport did not initialize adapter %d (0x%08X)",
                      index, unsigned(status));
        *error = text;
        MachineLog("pnp", *error);
        qxusb::Unplug(p.port);
        ReleaseDriver(p.service);
        return false;
    }
    if (!RegisterDeviceEndpoint(p.device, qxndis::MakeAdapterEndpoint(p.adapter), endpointFlags)) {
        // A second adapter on 98/Me: the one VxD name already answers for the first.
        MachineLog("pnp", "adapter " + std::to_string(index) + ": \\\\.\\" + p.device +
                              " answers for an adapter plugged in before");
        // The empty name keeps Remove from unregistering the endpoint of the other adapter when
        // this one is unplugged. The adapter itself goes on running.
        p.device.clear();
    }
    MachineLog("pnp", "adapter " + std::to_string(index) + " plugged in: \\\\.\\" +
                          (p.device.empty() ? QX_VXD_FILE : p.device));
    BindTcpip(index, driverKey, p.adapter);
    std::function<void(int)> observer;
    {
        std::lock_guard<std::mutex> guard(s.mu);
        // `p` is moved from here on, so the name, port and handle are used above this point. The
        // observer is copied under the same lock and called without it, which lets it ask about
        // the adapter that has just been added.
        s.plugged[index] = std::move(p);
        observer = s.pluggedObserver;
    }
    if (observer)
        observer(index);
    return true;
}

namespace {

// Takes adapter N out of the machine. An orderly removal stops the miniport while its device
// still answers; a surprise removal (the adapter pulled out of a running machine) takes the
// device away first, as the bus reports it gone: the driver's transfers in flight and every
// later one fail with the device gone, TCP/IP lets go of the adapter, the programs' handles to
// it fail from then on, and only then is the miniport halted.
void Remove(int index, bool surprise) {
    PnpState& s = S();
    Plugged p;
    {
        // The entry leaves the map before anything is stopped, so PnpIsPlugged says no from this
        // moment, and a second removal of the same adapter finds nothing and returns. The local
        // copy keeps the model alive until the function ends.
        std::lock_guard<std::mutex> guard(s.mu);
        auto it = s.plugged.find(index);
        if (it == s.plugged.end())
            return;
        p = std::move(it->second);
        s.plugged.erase(it);
    }
    const std::string adapter = "adapter " + std::to_string(index);
    if (surprise) {
        qxusb::Unplug(p.port);
        MachineLog("pnp", adapter + " pulled out while it ran (a surprise removal)");
    }
    // TCP/IP and the device name go before the halt in both kinds of removal, so that neither
    // leads to an adapter that has been halted.
    IpConfigRemoveMachineAdapter(InterfaceIndex(index));
    if (!p.device.empty())
        UnregisterDeviceEndpoint(p.device);
    // Halting runs the driver's code and may still use the device: in an orderly removal the port
    // is therefore unplugged after it, and in both cases the driver is released last.
    qxndis::HaltAdapter(p.adapter);
    if (!surprise)
        qxusb::Unplug(p.port);
    ReleaseDriver(p.service);
    if (!surprise)
        MachineLog("pnp", adapter + " unplugged");
}

} // namespace

void PnpUnplug(int index) {
    Remove(index, false);
}

void PnpSurpriseRemove(int index) {
    Remove(index, true);
}

// Plugs in the adapters whose setting says so and leaves running ones alone, so it can be called
// again. It stops at the first failure; adapters plugged before that stay in.
bool PnpPlugConfigured(std::string* error) {
    for (const PnpAdapterSettings& a : PnpConfiguredAdapters())
        if (a.plugged && !PnpIsPlugged(a.index) && !PnpPlug(a.index, error))
            return false;
    return true;
}

// Numbers with nothing plugged in are skipped by Remove, so this needs no check and can be called
// on a machine without adapters.
void PnpUnplugAll() {
    for (int i = 1; i <= MAX_ADAPTERS; ++i)
        PnpUnplug(i);
}

// Changes the setting in machine.ini and not the running machine: the adapter itself is plugged in
// or out by the other functions.
bool PnpSetPluggedSetting(int index, bool plugged, std::string* error) {
    MachineEnsureOpen();
    std::string dir = MachineDir();
    // When adapter 1 has no section yet, Section would name "adapter.1"; the plain "adapter" is
    // chosen for the new one instead. For other numbers, and for sections that exist, the name is
    // the one the settings are read from.
    std::string section = HasSection(index) || index != 1 ? Section(index) : std::string("adapter");
    std::string path = dir + "/machine.ini";
    std::string text;
    {
        // Read and written in binary mode, so the line endings pass through unchanged. A file that
        // is not there reads as empty text, and WithIniValue then creates the section in it.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    text = WithIniValue(text, section, "plugged", plugged ? "1" : "0");
    // The new text goes to a file beside the old one, which is replaced by the rename once the
    // text is complete. A write that fails halfway leaves machine.ini as it was.
    std::string temporary = path + ".new";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    std::error_code ec;
    // The stream is tested after close(), which is when buffered data that could not be written
    // shows as an error. The rename is tried only if that went well, and the comma then makes its
    // error code the condition.
    if (!out || (fs::rename(temporary, path, ec), ec)) {
        *error = "cannot write " + path;
        return false;
    }
    // The settings in memory still hold the old value until they are read again, and PnpAdapter
    // takes `plugged` from them.
    MachineReloadSettings();
    return true;
}

} // namespace qxhost

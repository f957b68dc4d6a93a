// Plug and Play in the machine (see pnp.h).
#include "pnp.h"

#include <windows.h>

#include "kernel/kernel.h"
#include "machine/machine.h"
#include "ndis/ndis_host.h"
#include "qx_settings.h"
#include "usb/bus.h"
#include "win32/kernel32/device.h"
#include "win32/kernel32/paths.h"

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

constexpr int MAX_ADAPTERS = 8;

// What the setup information file gives the driver key at install (as text, the way it writes
// them); the co-installer adds its own values later.
const std::pair<const char*, const char*> INSTALL_PARAMETERS[] = {
    {"PortType", "1"},  {"DesiredSSID", "ANY"}, {"TxRateControl", "3"}, {"RTSThreshold", "2347"},
    {"PMEnabled", "0"}, {"CreateIBSS", "0"},    {"OwnChannel", "0"},    {"DriverEnable", "1"},
    {"NDT", "0"},       {"LoadVxD", "0"},       {"DLT", "1"},           {"APMode", "0"},
};

struct LoadedDriver {
    HMODULE module = nullptr;
    PDRIVER_OBJECT object = nullptr;
    std::string file;
    int adapters = 0;
};

struct Plugged {
    std::shared_ptr<qxusb::DeviceModel> model;
    int port = 0;
    std::string service;
    NDIS_HANDLE adapter = nullptr;
    std::string device;
};

struct PnpState {
    std::mutex mu;
    AdapterModelFactory factory;
    std::map<std::string, LoadedDriver> drivers; // by service name
    std::map<int, Plugged> plugged;
};

PnpState& S() {
    static PnpState* s = new PnpState; // never destroyed: late threads may look at it
    return *s;
}

// A section shows by any of its keys.
bool SectionHasKeys(const std::string& section) {
    for (const char* key : {"plugged", "vid", "pid", "mac"})
        if (MachineSetting(section, key, "\x01") != "\x01")
            return true;
    return false;
}

// Adapter 1 is [adapter], or [adapter.1] when there is no [adapter].
std::string Section(int index) {
    if (index == 1 && SectionHasKeys("adapter"))
        return "adapter";
    return "adapter." + std::to_string(index);
}

bool HasSection(int index) {
    return SectionHasKeys(Section(index));
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

uint32_t Fnv(const std::string& text, uint32_t seed) {
    uint32_t h = 2166136261u ^ seed;
    for (unsigned char c : text)
        h = (h ^ c) * 16777619u;
    return h;
}

std::string Hex4(unsigned v) {
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v & 0xFFFF);
    return b;
}

bool SetText(HKEY key, const char* name, const std::string& text, DWORD type = REG_SZ) {
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool SetDword(HKEY key, const char* name, DWORD value) {
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

bool ReadText(const std::string& path, const char* name, std::string* text) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    char buffer[512];
    DWORD size = sizeof buffer - 1, type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    buffer[size < sizeof buffer ? size : sizeof buffer - 1] = 0;
    *text = buffer;
    return true;
}

// Creates the key and runs `fill` on it; false (with the key's path in the message) on failure.
template <typename Fill> bool WriteKey(const std::string& path, std::string* error, Fill fill) {
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS) {
        *error = "cannot create HKEY_LOCAL_MACHINE\\" + path;
        return false;
    }
    bool ok = fill(key);
    RegCloseKey(key);
    if (!ok)
        *error = "cannot write the values of HKEY_LOCAL_MACHINE\\" + path;
    return ok;
}

std::string ServicesKey() {
    return std::string(SERVICES_ROOT) + "\\" + QX_DRIVER_NAME;
}

bool InstallAdapter(int index, std::string* error) {
    std::string id = PnpInstanceId(index);
    std::string description = std::string(QX_BRAND) + " USB Wireless Adapter";
    std::string instance = PnpDriverKey(index).substr(std::strlen(CLASS_ROOT) + 1);
    std::string matching = QX_USB_HARDWARE_ID;
    for (char& c : matching)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    bool ok = WriteKey(PnpDriverKey(index), error, [&](HKEY key) {
        bool ok = SetText(key, "DriverDesc", description) && SetText(key, "NetCfgInstanceId", id) &&
                  SetText(key, "MatchingDeviceId", matching) &&
                  SetText(key, "ProviderName", QX_BRAND) &&
                  SetText(key, "DriverVersion",
                          std::to_string(QX_DRIVER_VERSION_MAJOR) + "." +
                              std::to_string(QX_DRIVER_VERSION_MINOR)) &&
                  SetDword(key, "Characteristics", 0x84);
        for (const auto& [name, value] : INSTALL_PARAMETERS) {
            // Values already there were set by the tools since: keep them.
            DWORD size = 0;
            if (RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
                ok = ok && SetText(key, name, value);
        }
        return ok;
    });
    ok = ok && WriteKey(PnpDriverKey(index) + "\\Ndi", error,
                        [&](HKEY key) { return SetText(key, "Service", QX_DRIVER_NAME); });
    ok = ok && WriteKey(PnpEnumKey(index), error, [&](HKEY key) {
             std::string hardwareIds = std::string(QX_USB_HARDWARE_ID) + '\0';
             return RegSetValueExA(key, "HardwareID", 0, REG_MULTI_SZ,
                                   reinterpret_cast<const BYTE*>(hardwareIds.c_str()),
                                   static_cast<DWORD>(hardwareIds.size() + 1)) == ERROR_SUCCESS &&
                    SetText(key, "Class", "Net") && SetText(key, "ClassGUID", NET_CLASS_GUID) &&
                    SetText(key, "Driver", instance) && SetText(key, "Service", QX_DRIVER_NAME) &&
                    SetText(key, "DeviceDesc", description) && SetText(key, "Mfg", QX_BRAND) &&
                    SetDword(key, "ConfigFlags", 0);
         });
    return ok;
}

// The adapter's driver, loaded once for all adapters that use it.
bool LoadDriver(const std::string& service, std::string* error) {
    PnpState& s = S();
    {
        std::lock_guard<std::mutex> guard(s.mu);
        auto it = s.drivers.find(service);
        if (it != s.drivers.end()) {
            it->second.adapters++;
            return true;
        }
    }
    std::string image;
    if (!ReadText(std::string(SERVICES_ROOT) + "\\" + service, "ImagePath", &image)) {
        *error = "the service " + service + " has no ImagePath: is the package installed?";
        return false;
    }
    std::string path = std::string(WINDOWS_DIRECTORY) + "\\" + image;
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
    LoadedDriver& d = s.drivers[service];
    d.module = module;
    d.object = object;
    d.file = path;
    d.adapters = 1;
    return true;
}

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
    qxndis::DeleteDriverObject(d.object);
    qxkernel::PoolCheckEmpty(("unload of " + d.file).c_str());
    FreeLibrary(d.module);
    MachineLog("pnp", "driver " + service + " unloaded");
}

PDRIVER_OBJECT DriverObjectOf(const std::string& service) {
    std::lock_guard<std::mutex> guard(S().mu);
    return S().drivers.at(service).object;
}

// Rewrites "key = value" in [section] of the ini text, adding what is missing.
std::string WithIniValue(const std::string& text, const std::string& section,
                         const std::string& key, const std::string& value) {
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
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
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
        if (sectionLine >= 0 && end < 0 && eq != std::string::npos && t[0] != ';' && t[0] != '#' &&
            lower(trim(t.substr(0, eq))) == lower(key)) {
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
        while (at > sectionLine + 1 && trim(lines[at - 1]).empty())
            --at;
        lines.insert(lines.begin() + at, entry);
    }
    return JoinLines(lines);
}

} // namespace

void PnpSetAdapterModelFactory(AdapterModelFactory factory) {
    std::lock_guard<std::mutex> guard(S().mu);
    S().factory = std::move(factory);
}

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

std::vector<PnpAdapterSettings> PnpConfiguredAdapters() {
    std::vector<PnpAdapterSettings> out;
    for (int i = 1; i <= MAX_ADAPTERS; ++i)
        if (HasSection(i))
            out.push_back(PnpAdapter(i));
    return out;
}

std::string PnpDriverKey(int index) {
    char instance[16];
    std::snprintf(instance, sizeof instance, "%04d", index - 1);
    return std::string(CLASS_ROOT) + "\\" + NET_CLASS_GUID + "\\" + instance;
}

std::string PnpEnumKey(int index) {
    char instance[16];
    std::snprintf(instance, sizeof instance, "%04d", index);
    return std::string(ENUM_ROOT) + "\\USB\\" + QX_USB_ENUM_ID + "\\" + instance;
}

std::string PnpInstanceId(int index) {
    MachineEnsureOpen();
    std::string seed =
        MachineSetting("computer", "name", "QXMACHINE") + "/" + std::to_string(index);
    uint32_t a = Fnv(seed, 1), b = Fnv(seed, 2), c = Fnv(seed, 3), d = Fnv(seed, 4);
    char text[48];
    // A random-form (version 4, variant 1) GUID, upper case as the network setup writes it.
    std::snprintf(text, sizeof text, "{%08X-%s-%s-%s-%s%08X}", a, Hex4(b >> 16).c_str(),
                  Hex4(0x4000 | (b & 0x0FFF)).c_str(), Hex4(0x8000 | (c & 0x3FFF)).c_str(),
                  Hex4(c >> 16).c_str(), d);
    return text;
}

bool PnpInstall(const std::string& packageDir, std::string* error) {
    MachineEnsureOpen();
    fs::path package(packageDir);
    std::error_code ec;
    if (!fs::is_regular_file(package / QX_DRIVER_FILE, ec)) {
        *error = "the driver " + (package / QX_DRIVER_FILE).string() + " is not there";
        return false;
    }
    std::string system;
    WindowsToHostPath(SYSTEM_DIRECTORY, &system);
    fs::create_directories(system, ec);
    for (const char* file :
         {QX_DRIVER_FILE, QX_LIBRARY_FILE, QX_APPLET_FILE, QX_COINSTALLER_FILE}) {
        if (!fs::is_regular_file(package / file, ec))
            continue;
        fs::copy_file(package / file, fs::path(system) / file, fs::copy_options::overwrite_existing,
                      ec);
        if (ec) {
            *error = "cannot copy " + (package / file).string() + ": " + ec.message();
            return false;
        }
    }
    bool ok = WriteKey(ServicesKey(), error, [](HKEY key) {
        return SetDword(key, "Type", 1) && SetDword(key, "Start", 3) &&
               SetDword(key, "ErrorControl", 1) && SetText(key, "Group", "NDIS") &&
               SetText(key, "ImagePath", std::string("System32\\") + QX_DRIVER_FILE, REG_EXPAND_SZ);
    });
    std::vector<PnpAdapterSettings> adapters = PnpConfiguredAdapters();
    if (adapters.empty())
        adapters.push_back(PnpAdapter(1));
    for (const PnpAdapterSettings& a : adapters)
        ok = ok && InstallAdapter(a.index, error);
    if (ok)
        MachineLog("pnp", std::string("package installed from ") + packageDir);
    return ok;
}

bool PnpUninstall(std::string* error) {
    MachineEnsureOpen();
    for (int i = 1; i <= MAX_ADAPTERS; ++i) {
        if (PnpIsPlugged(i)) {
            *error = "adapter " + std::to_string(i) + " is plugged in: unplug it first";
            return false;
        }
    }
    for (int i = MAX_ADAPTERS; i >= 1; --i) {
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, (PnpDriverKey(i) + "\\Ndi").c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, PnpDriverKey(i).c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, PnpEnumKey(i).c_str());
    }
    RegDeleteKeyA(HKEY_LOCAL_MACHINE,
                  (std::string(ENUM_ROOT) + "\\USB\\" + QX_USB_ENUM_ID).c_str());
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, ServicesKey().c_str());
    std::string system;
    WindowsToHostPath(SYSTEM_DIRECTORY, &system);
    std::error_code ec;
    for (const char* file : {QX_DRIVER_FILE, QX_LIBRARY_FILE, QX_APPLET_FILE, QX_COINSTALLER_FILE})
        fs::remove(fs::path(system) / file, ec);
    MachineLog("pnp", "package removed");
    return true;
}

bool PnpIsPlugged(int index) {
    std::lock_guard<std::mutex> guard(S().mu);
    return S().plugged.count(index) != 0;
}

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
    Plugged p;
    std::string driverKey = PnpDriverKey(index);
    std::string instance;
    if (!ReadText(PnpEnumKey(index), "Service", &p.service) ||
        !ReadText(PnpEnumKey(index), "Driver", &instance) ||
        !ReadText(driverKey, "NetCfgInstanceId", &p.device)) {
        *error = "adapter " + std::to_string(index) + " is not installed (qxmachine install)";
        return false;
    }
    driverKey = std::string(CLASS_ROOT) + "\\" + instance;
    if (!LoadDriver(p.service, error))
        return false;
    p.model = factory(PnpAdapter(index));
    if (!p.model) {
        ReleaseDriver(p.service);
        *error = "no emulated adapter for adapter " + std::to_string(index);
        return false;
    }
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
    RegisterDeviceEndpoint(p.device, qxndis::MakeAdapterEndpoint(p.adapter), DEVICE_DOS_NAME);
    MachineLog("pnp", "adapter " + std::to_string(index) + " plugged in: \\\\.\\" + p.device);
    std::lock_guard<std::mutex> guard(s.mu);
    s.plugged[index] = std::move(p);
    return true;
}

void PnpUnplug(int index) {
    PnpState& s = S();
    Plugged p;
    {
        std::lock_guard<std::mutex> guard(s.mu);
        auto it = s.plugged.find(index);
        if (it == s.plugged.end())
            return;
        p = std::move(it->second);
        s.plugged.erase(it);
    }
    UnregisterDeviceEndpoint(p.device);
    // An orderly removal: the miniport stops while its device still answers.
    qxndis::HaltAdapter(p.adapter);
    qxusb::Unplug(p.port);
    ReleaseDriver(p.service);
    MachineLog("pnp", "adapter " + std::to_string(index) + " unplugged");
}

bool PnpPlugConfigured(std::string* error) {
    for (const PnpAdapterSettings& a : PnpConfiguredAdapters())
        if (a.plugged && !PnpIsPlugged(a.index) && !PnpPlug(a.index, error))
            return false;
    return true;
}

void PnpUnplugAll() {
    for (int i = 1; i <= MAX_ADAPTERS; ++i)
        PnpUnplug(i);
}

bool PnpSetPluggedSetting(int index, bool plugged, std::string* error) {
    MachineEnsureOpen();
    std::string dir = MachineDir();
    std::string section = HasSection(index) || index != 1 ? Section(index) : std::string("adapter");
    std::string path = dir + "/machine.ini";
    std::string text;
    {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        text = all.str();
    }
    text = WithIniValue(text, section, "plugged", plugged ? "1" : "0");
    MachineClose();
    {
        std::string temporary = path + ".new";
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        std::error_code ec;
        if (!out || (fs::rename(temporary, path, ec), ec)) {
            *error = "cannot write " + path;
            MachineOpen(dir, error);
            return false;
        }
    }
    return MachineOpen(dir, error);
}

} // namespace qxhost

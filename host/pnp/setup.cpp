// Device setup from the setup information file (see setup.h).
#include "setup.h"

#include <windows.h>

#include <setupapi.h>

#include "device_keys.h"
#include "machine/machine.h"
#include "pnp.h"
#include "qx_settings.h"
#include "win32/kernel32/paths.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace qxhost {

namespace {

// The device still waits for the new-device wizard's last page.
constexpr DWORD CONFIGFLAG_FINISH_INSTALL = 0x00000400;
// A co-installer giving this answer has accepted the code but wants a second call once the step is
// done; CallCoInstallers makes that call and judges the entry by its result.
constexpr DWORD ERROR_DI_POSTPROCESSING_REQUIRED_CODE = 0xE0000101;
// The binary form of NET_CLASS_GUID in pnp.h. Device lists are made with this one and registry
// values written with the text, so the two must name the same class.
const GUID NET_CLASS = {
    0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

// GetProcAddress gives an untyped pointer, so nothing checks this signature against the module's:
// calling convention and parameters must match what co-installers export.
typedef DWORD(CALLBACK* CoInstallerEntry)(DI_FUNCTION, HDEVINFO, PSP_DEVINFO_DATA,
                                          PCOINSTALLER_CONTEXT_DATA);

using devicekeys::SetDword;
using devicekeys::SetText;
using devicekeys::SetValue;
using devicekeys::WriteKey;

// Passing no data buffer asks only whether the value exists, so its type and length do not matter.
bool HasValue(HKEY key, const char* name) {
    DWORD size = 0;
    return RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
}

// AddReg values into the key at `path` (HKR).
bool ApplyValues(const std::string& path, const std::vector<InfValue>& values, std::string* error) {
    // A value with a subkey goes below `path`: subkey "Ndi" lands in the driver key's "Ndi" key,
    // one without a subkey in the driver key itself.
    for (const InfValue& v : values) {
        std::string at = v.subkey.empty() ? path : path + "\\" + v.subkey;
        bool ok = WriteKey(at, error, [&](HKEY key) {
            if (v.keepExisting && HasValue(key, v.name.c_str()))
                return true; // set by the tools since: kept
            return SetValue(key, v.name.c_str(), v.type, v.data.data(), v.data.size());
        });
        // Stops at the first failed write; values written before it stay in the registry.
        if (!ok)
            return false;
    }
    return true;
}

// Cuts the Enum root and its backslash off the key: "System\CurrentControlSet\Enum\USB\...\0001"
// gives "USB\...\0001". It holds only for the 2000/XP layout, where PnpEnumKey starts with
// ENUM_ROOT.
std::string InstanceIdOf(int index) {
    return PnpEnumKey(index).substr(std::strlen(ENUM_ROOT) + 1);
}

// The co-installers the driver key registers ("file,entry" each), called in order with one
// code; the first answer that is neither success nor a wish for post-processing is answered.
// Post-processing, when asked for, follows with the context saying so.
DWORD CallCoInstallers(int index, DI_FUNCTION code, std::string* error) {
    HKEY key;
    // Without a driver key there is nobody to ask, which counts as consent: the answer is NO_ERROR
    // and `error` stays untouched.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PnpDriverKey(index).c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return NO_ERROR;
    // The buffer starts zeroed and the query may fill at most 1022 of its 1024 bytes, so two zero
    // bytes always follow the data. The loop below relies on them to end, even when the value was
    // stored without its terminators.
    char list[1024] = {};
    DWORD size = sizeof list - 2, type = 0;
    LONG rc = RegQueryValueExA(key, "CoInstallers32", nullptr, &type, reinterpret_cast<BYTE*>(list),
                               &size);
    RegCloseKey(key);
    // A missing value, one too long for the buffer and one of another type are all treated as no
    // co-installers.
    if (rc != ERROR_SUCCESS || (type != REG_MULTI_SZ && type != REG_SZ))
        return NO_ERROR;
    DWORD answer = NO_ERROR;
    // Walks the strings by their terminators: after "a.dll,F" it skips 7 characters and the zero
    // to reach the next entry, and an empty string ends the list. A plain REG_SZ passes as a list
    // of one, thanks to the zeroed buffer.
    for (const char* entry = list; *entry != '\0'; entry += std::strlen(entry) + 1) {
        std::string text = entry;
        size_t comma = text.find(',');
        std::string file = text.substr(0, comma);
        // An entry with no comma is all file name, and the default entry point is used.
        std::string function =
            comma == std::string::npos ? "CoDeviceInstall" : text.substr(comma + 1);
        HMODULE module = LoadLibraryA(file.c_str());
        auto call = module ? reinterpret_cast<CoInstallerEntry>(reinterpret_cast<void (*)()>(
                                 GetProcAddress(module, function.c_str())))
                           : nullptr;
        // Unlike a refusal, a module or entry point that cannot be found ends the loop at once:
        // later co-installers are not called, and this code replaces an earlier answer.
        if (call == nullptr) {
            if (module)
                FreeLibrary(module);
            *error = "the co-installer " + text + " cannot be loaded";
            return ERROR_FILE_NOT_FOUND;
        }
        // Each co-installer gets a device list of its own, holding the one device opened by its
        // instance id. InstallAdapterNt5 has written the enumeration key by the time it calls
        // here.
        HDEVINFO set = SetupDiCreateDeviceInfoList(&NET_CLASS, nullptr);
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof device;
        SetupDiOpenDeviceInfoA(set, InstanceIdOf(index).c_str(), nullptr, 0, &device);
        COINSTALLER_CONTEXT_DATA context = {};
        DWORD result = call(code, set, &device, &context);
        // The second call comes straight after the first, before control returns to the caller. It
        // reuses the same context, so whatever the co-installer left there in the first call is
        // still present.
        if (result == ERROR_DI_POSTPROCESSING_REQUIRED_CODE) {
            context.PostProcessing = TRUE;
            context.InstallResult = NO_ERROR;
            result = call(code, set, &device, &context);
        }
        // The list and the module are released only after the last call; `call` points into the
        // module and is useless once it is freed.
        SetupDiDestroyDeviceInfoList(set);
        FreeLibrary(module);
        MachineLog("setup", "co-installer " + text + " code " + std::to_string(code) +
                                " answered " + std::to_string(result));
        // Only the first refusal sets the answer and the message. The loop goes on, so the
        // remaining co-installers still receive the code.
        if (result != NO_ERROR && answer == NO_ERROR) {
            answer = result;
            *error = "the co-installer " + text + " refused code " + std::to_string(code);
        }
    }
    return answer;
}

} // namespace

bool SetupReadPackageInf(const std::string& packageDir, InfSystem system, InfDevicePlan* plan,
                         bool* found, std::string* error) {
    std::string name = FoldCase(QX_DRIVER_NAME) + ".inf";
    std::ifstream in(packageDir + "/" + name, std::ios::binary);
    *found = static_cast<bool>(in);
    // A package without the file is no error: the answer is true with *found false, and `plan` is
    // left as it was. Callers must therefore look at *found before using the plan.
    if (!*found)
        return true;
    std::ostringstream all;
    all << in.rdbuf();
    InfFile inf;
    std::string hardwareId = QX_USB_HARDWARE_ID;
    // Planning runs only on a file that parsed; either step's failure makes the answer false while
    // *found stays true.
    return InfParse(all.str(), name, &inf, error) &&
           InfPlanDevice(inf, system, hardwareId, packageDir, plan, error);
}

namespace {

std::string Or(const std::string& text, const char* otherwise) {
    return text.empty() ? std::string(otherwise) : text;
}

// A REG_MULTI_SZ ends with an empty string. The added '\0' closes the id and the extra byte
// counted is c_str's own terminator, so an id of 21 characters is stored as 23 bytes.
bool WriteHardwareIds(HKEY key) {
    std::string ids = std::string(QX_USB_HARDWARE_ID) + '\0';
    return SetValue(key, "HardwareID", REG_MULTI_SZ, ids.c_str(), ids.size() + 1);
}

// The key's name is passed apart from the service because NT 4 adds the card's number to it, while
// 2000/XP use the file's name as it is. Group is written only when the file gives one.
bool WriteService(const InfService& s, const std::string& name, std::string* error) {
    return WriteKey(std::string(SERVICES_ROOT) + "\\" + name, error, [&](HKEY key) {
        return SetDword(key, "Type", s.type) && SetDword(key, "Start", s.start) &&
               SetDword(key, "ErrorControl", s.errorControl) &&
               (s.group.empty() || SetText(key, "Group", s.group)) &&
               SetText(key, "ImagePath", s.imagePath, REG_EXPAND_SZ);
    });
}

// Windows 95/98/Me: the device manager's enumeration instance under "Enum" names its network
// class instance, whose values the install section gives (NDIS loads the driver they name).
bool InstallAdapter9x(const InfDevicePlan& plan, int index, std::string* error) {
    const std::string driverKey = PnpDriverKey(index);
    // What remains after the class root is the form the Driver value takes: "Net\0000" for the
    // first adapter.
    const std::string instance = driverKey.substr(std::strlen(CLASS_ROOT_9X) + 1);
    const std::string description = Or(plan.description, QX_BRAND);
    // These two go in before the file's own values, so that the install section can replace them.
    bool ok = WriteKey(driverKey, error, [&](HKEY key) {
        return SetText(key, "DriverDesc", description) &&
               SetText(key, "ProviderName", Or(plan.provider, QX_BRAND));
    });
    ok = ok && ApplyValues(driverKey, plan.driverValues, error);
    // Written after the file's values, so the id matched here is the one that stays.
    ok = ok && WriteKey(driverKey, error, [&](HKEY key) {
             return SetText(key, "MatchingDeviceId", FoldCase(QX_USB_HARDWARE_ID));
         });
    return ok && WriteKey(PnpEnumKey(index), error, [&](HKEY key) {
               return WriteHardwareIds(key) && SetText(key, "Class", NET_CLASS_9X) &&
                      SetText(key, "Driver", instance) && SetText(key, "DeviceDesc", description) &&
                      SetText(key, "Mfg", Or(plan.manufacturer, QX_BRAND)) &&
                      SetDword(key, "ConfigFlags", 0);
           });
}

// Windows NT 4: no Plug and Play; network setup makes each card a service of its own, named
// after the file's service with the card's number, whose Parameters are the driver key, and
// lists the card among the network cards.
bool InstallAdapterNt4(const InfDevicePlan& plan, int index, std::string* error) {
    // The plan must hold at least one service: front() has no meaning on an empty list. Only the
    // first is used.
    const InfService& s = plan.services.front();
    // Service "abc" and adapter 2 give "abc2", so that several cards do not share one key.
    const std::string service = s.name + std::to_string(index);
    bool ok = WriteService(s, service, error);
    ok = ok && ApplyValues(std::string(SERVICES_ROOT) + "\\" + service + "\\Parameters",
                           plan.driverValues, error);
    // The card is listed last, once its service and parameters are both in place.
    return ok && WriteKey(std::string(NETWORK_CARDS_NT4) + "\\" + std::to_string(index), error,
                          [&](HKEY key) {
                              return SetText(key, "ServiceName", service) &&
                                     SetText(key, "Description", Or(plan.description, QX_BRAND)) &&
                                     SetText(key, "Manufacturer", Or(plan.manufacturer, QX_BRAND));
                          });
}

// Works in a fixed order: enumeration key, driver key, co-installer registration, the two install
// codes, and only then the driver's values and services. A failure returns at once and leaves what
// was written before it.
bool InstallAdapterNt5(const InfDevicePlan& plan, int index, std::string* error) {
    const std::string driverKey = PnpDriverKey(index);
    const std::string enumKey = PnpEnumKey(index);
    const std::string instance = driverKey.substr(std::strlen(CLASS_ROOT) + 1);
    const std::string description = Or(plan.description, QX_BRAND);
    std::string matching = FoldCase(QX_USB_HARDWARE_ID);
    // The device as the bus reported it, and its driver key as the network class installer makes
    // it; then setup registers the device's co-installers there.
    bool ok = WriteKey(enumKey, error, [&](HKEY key) {
        // Must be read before the Driver value is written below, since its absence is what marks a
        // first install. A repeated install therefore does not ask for the wizard's last page
        // again.
        bool fresh = !HasValue(key, "Driver");
        DWORD flags = 0;
        DWORD size = sizeof flags;
        if (RegQueryValueExA(key, "ConfigFlags", nullptr, nullptr, reinterpret_cast<BYTE*>(&flags),
                             &size) != ERROR_SUCCESS)
            flags = 0;
        if (fresh)
            flags |= CONFIGFLAG_FINISH_INSTALL;
        return WriteHardwareIds(key) && SetText(key, "Class", "Net") &&
               SetText(key, "ClassGUID", NET_CLASS_GUID) && SetText(key, "Driver", instance) &&
               SetText(key, "DeviceDesc", description) &&
               SetText(key, "Mfg", Or(plan.manufacturer, QX_BRAND)) &&
               SetDword(key, "ConfigFlags", flags);
    });
    ok = ok && WriteKey(driverKey, error, [&](HKEY key) {
             return SetText(key, "DriverDesc", description) &&
                    SetText(key, "NetCfgInstanceId", PnpInstanceId(index)) &&
                    SetText(key, "MatchingDeviceId", matching) &&
                    SetText(key, "ProviderName", Or(plan.provider, QX_BRAND)) &&
                    SetText(key, "InfSection", plan.installSection);
         });
    // CallCoInstallers reads CoInstallers32 from the driver key, so these values have to be there
    // before the first code is sent.
    ok = ok && ApplyValues(driverKey, plan.coInstallerValues, error);
    if (!ok)
        return false;
    // A refusal of either code ends the install before any driver value or service is written.
    for (DI_FUNCTION code : {DI_FUNCTION(DIF_INSTALLINTERFACES), DI_FUNCTION(DIF_INSTALLDEVICE)})
        if (CallCoInstallers(index, code, error) != NO_ERROR)
            return false;
    // Setup's own work for DIF_INSTALLDEVICE: the install section's values and the services.
    ok = ApplyValues(driverKey, plan.driverValues, error);
    if (ok && plan.hasCharacteristics)
        ok = WriteKey(driverKey, error, [&](HKEY key) {
            return SetDword(key, "Characteristics", plan.characteristics);
        });
    for (const InfService& s : plan.services)
        ok = ok && WriteService(s, s.name, error);
    // Ties the device to the first service of the plan, after all the services' keys have been
    // written.
    if (ok && !plan.services.empty())
        ok = WriteKey(enumKey, error,
                      [&](HKEY key) { return SetText(key, "Service", plan.services[0].name); });
    return ok;
}

} // namespace

bool SetupInstallAdapter(const InfDevicePlan& plan, int index, std::string* error) {
    switch (plan.system) {
    case InfSystem::Win9x:
        return InstallAdapter9x(plan, index, error);
    case InfSystem::Nt4:
        return InstallAdapterNt4(plan, index, error);
    case InfSystem::Nt5:
        break;
    }
    return InstallAdapterNt5(plan, index, error);
}

void SetupRemoveAdapter(int index) {
    // The answer and the message are dropped: a co-installer that refuses or cannot be loaded does
    // not stop the removal.
    std::string ignored;
    CallCoInstallers(index, DIF_REMOVE, &ignored);
}

bool PnpFinishInstall(int index) {
    if (PnpMachineSystem() != PnpSystem::Win2000 && PnpMachineSystem() != PnpSystem::Xp)
        return false;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PnpEnumKey(index).c_str(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD flags = 0;
    DWORD size = sizeof flags;
    // Pending needs both the value and its bit: flags 0x401 are pending and become 0x001 below,
    // keeping the other bit.
    bool pending = RegQueryValueExA(key, "ConfigFlags", nullptr, nullptr,
                                    reinterpret_cast<BYTE*>(&flags), &size) == ERROR_SUCCESS &&
                   (flags & CONFIGFLAG_FINISH_INSTALL) != 0;
    if (pending) {
        // The wizard's page is over whatever the co-installer did: the flag goes first.
        flags &= ~CONFIGFLAG_FINISH_INSTALL;
        SetDword(key, "ConfigFlags", flags);
    }
    // Closed before the co-installer runs, as that call can last as long as a window stays open.
    RegCloseKey(key);
    if (!pending)
        return false;
    std::string ignored;
    CallCoInstallers(index, DIF_NEWDEVICEWIZARD_FINISHINSTALL, &ignored);
    // True means that the page was pending and has been dealt with, not that the co-installer
    // succeeded; a second call answers false.
    return true;
}

} // namespace qxhost

// Plug and Play in the machine: installing the package's adapter instance into the registry and
// the system folder, and plugging the emulated adapter in, which loads the driver, calls its
// entry point and binds its miniport to the adapter on the emulated USB bus.
//
// Adapters are the machine's [adapter] section (adapter 1) or [adapter.N] sections. Adapter N
// has the Class instance 000(N-1) under the network class key, the Enum instance
// USB\VID_vvvv&PID_pppp\000N, and a NetCfgInstanceId derived from the computer name and N, so
// that a machine's ids stay the same from run to run. A plugged adapter's device is
// "\\.\" + its NetCfgInstanceId (see qxndis::MakeAdapterEndpoint).
//
// The emulated hardware lives outside the host: whoever runs the machine (the tool, a test)
// gives the factory that makes an adapter's device model from its settings.
#pragma once
#include "usb/device_model.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qxhost {

// The network adapter class and the roots under HKEY_LOCAL_MACHINE.
inline const char NET_CLASS_GUID[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline const char CLASS_ROOT[] = "System\\CurrentControlSet\\Control\\Class";
inline const char ENUM_ROOT[] = "System\\CurrentControlSet\\Enum";
inline const char SERVICES_ROOT[] = "System\\CurrentControlSet\\Services";

struct PnpAdapterSettings {
    int index = 1;
    bool configured = false; // the machine has a section for it
    bool plugged = false;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string mac; // as written in machine.ini ("" when not given)
};

using AdapterModelFactory =
    std::function<std::shared_ptr<qxusb::DeviceModel>(const PnpAdapterSettings& settings)>;
void PnpSetAdapterModelFactory(AdapterModelFactory factory);

// Adapter N's settings; defaults (the build's ids) for what machine.ini leaves out.
PnpAdapterSettings PnpAdapter(int index);
// The adapters machine.ini describes, in order.
std::vector<PnpAdapterSettings> PnpConfiguredAdapters();

// Paths of adapter N's keys and its NetCfgInstanceId.
std::string PnpDriverKey(int index);
std::string PnpEnumKey(int index);
std::string PnpInstanceId(int index);

// Writes the Enum, Class and Services keys of every configured adapter (at least adapter 1)
// with the driver's parameters, and copies the package's modules from `packageDir` into the
// system folder. False with a message when the driver module is missing or a write fails.
bool PnpInstall(const std::string& packageDir, std::string* error);
// Removes what PnpInstall wrote (adapters must be unplugged).
bool PnpUninstall(std::string* error);

// Plugs adapter N in and brings its miniport up; false with a message on any failure (nothing
// is left plugged or loaded then). Plugging a plugged adapter is a failure.
bool PnpPlug(int index, std::string* error);
// Halts the miniport, pulls the device and unloads the driver when no adapter uses it.
void PnpUnplug(int index);
bool PnpIsPlugged(int index);
// Plugs every adapter machine.ini marks plugged; stops at the first failure.
bool PnpPlugConfigured(std::string* error);
void PnpUnplugAll();

// Sets "plugged" of adapter N in machine.ini (its section is added when missing) and reopens
// the machine so that its settings show it.
bool PnpSetPluggedSetting(int index, bool plugged, std::string* error);

} // namespace qxhost

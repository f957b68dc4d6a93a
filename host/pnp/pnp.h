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

// The network adapter class and the roots under HKEY_LOCAL_MACHINE (Windows 2000 and XP).
inline const char NET_CLASS_GUID[] = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline const char CLASS_ROOT[] = "System\\CurrentControlSet\\Control\\Class";
inline const char ENUM_ROOT[] = "System\\CurrentControlSet\\Enum";
inline const char SERVICES_ROOT[] = "System\\CurrentControlSet\\Services";
// Windows 95/98/Me: the enumeration under "Enum", the classes under the services key, by name.
inline const char ENUM_ROOT_9X[] = "Enum";
inline const char CLASS_ROOT_9X[] = "System\\CurrentControlSet\\Services\\Class";
inline const char NET_CLASS_9X[] = "Net";
// Windows NT 4: no Plug and Play; each adapter is a service of its own, listed as a network card.
inline const char NETWORK_CARDS_NT4[] =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards";

// The Windows of the machine's settings, as the package tells them apart: each lays the
// adapter's keys out its own way, and the driver runs only on 98/Me, 2000 and XP.
enum class PnpSystem { Unknown, Win95, Win98, Nt4, Win2000, Xp };
PnpSystem PnpMachineSystem();
const char* PnpSystemName(PnpSystem system);
bool PnpDriverRunsOn(PnpSystem system);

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
// Told each adapter's number once the driver runs it (after every successful PnpPlug), so that
// whoever made its devices can report what they saw.
void PnpSetPluggedObserver(std::function<void(int index)> observer);
// Asked, when a plugged adapter's DHCP client looks for a server, which network adapter N is
// joined to through a base station now: its name, "" when none (no reader: never one).
void PnpSetNetworkReader(std::function<std::string(int index)> reader);

// Adapter N's settings; defaults (the build's ids) for what machine.ini leaves out.
PnpAdapterSettings PnpAdapter(int index);
// The adapters machine.ini describes, in order.
std::vector<PnpAdapterSettings> PnpConfiguredAdapters();

// Paths of adapter N's keys and its NetCfgInstanceId, as the machine's Windows lays them out:
// the driver key (2000/XP: the network class instance; 98/Me: "Net\000n" under the services'
// class key; NT 4: the adapter service's Parameters), the enumeration instance ("" on NT 4) and
// the service.
std::string PnpDriverKey(int index);
std::string PnpEnumKey(int index);
std::string PnpServiceName(int index);
std::string PnpInstanceId(int index);
// The name under which the tools open the running driver ("\\.\" + it): the NetCfgInstanceId
// on 2000/XP, the companion VxD's name on 98/Me, the adapter service on NT 4.
std::string PnpDeviceName(int index);
// Where the package's programs go: the Client Manager and its resource module.
std::string PnpProgramFolder();

// Writes the enumeration, class and service keys of every configured adapter (at least adapter
// 1) with the driver's parameters, in the machine's Windows' layout, and copies every
// deliverable of `packageDir`: the driver, the library, the applet, the co-installer and the
// utility into the system folder, the Client Manager and its resource module into the program
// folder. False with a message when the driver module is missing or a write fails; the other
// deliverables the package lacks are logged and listed in `missing`.
bool PnpInstall(const std::string& packageDir, std::string* error,
                std::vector<std::string>* missing = nullptr);
// The new-device wizard's last page for adapter N on Windows 2000/XP: once after an install
// from the package's setup information file, its co-installer is called with
// DIF_NEWDEVICEWIZARD_FINISHINSTALL (which may start the applet and wait for its window). False
// when nothing was pending.
bool PnpFinishInstall(int index);
// Removes what PnpInstall wrote, in every layout (adapters must be unplugged).
bool PnpUninstall(std::string* error);
// The deliverables PnpInstall copies, each with its Windows path.
std::vector<std::pair<std::string, std::string>> PnpDeliverables();

// Plugs adapter N in and brings its miniport up; false with a message on any failure (nothing
// is left plugged or loaded then). Plugging a plugged adapter is a failure. Once the miniport
// runs, TCP/IP binds to it: the adapter is in the machine's IP configuration (win32/iphlpapi)
// under its driver key's NetCfgInstanceId (none, none listed), with the driver key's
// description, the address the miniport reports, interface index N + 1 (1 is the loopback
// interface's), type IEEE 802.11 and DHCP on, its leases from the network PnpSetNetworkReader
// tells.
bool PnpPlug(int index, std::string* error);
// Takes the adapter out of the IP configuration, halts the miniport, pulls the device and
// unloads the driver when no adapter uses it.
void PnpUnplug(int index);
// Adapter N pulled out while it runs: the device goes first (its transfers fail with the device
// gone, as the bus reports it), then TCP/IP lets go of it, the programs' open handles to it fail
// with ERROR_DEVICE_NOT_CONNECTED, and the miniport is halted; the driver is unloaded when no
// adapter uses it.
void PnpSurpriseRemove(int index);
bool PnpIsPlugged(int index);
// Plugs every adapter machine.ini marks plugged; stops at the first failure.
bool PnpPlugConfigured(std::string* error);
void PnpUnplugAll();

// Sets "plugged" of adapter N in machine.ini (its section is added when missing) and reads the
// settings again, so that they show it.
bool PnpSetPluggedSetting(int index, bool plugged, std::string* error);

} // namespace qxhost

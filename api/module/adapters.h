// Finding the package's adapters in the registry: the device enumeration keys are walked for
// the build's hardware ids (or, on NT 4, the driver's service names are probed), each
// instance's "Driver" value leads to its driver key, and the name under which the driver's
// device opens is derived from that key. Each Windows family keeps this differently.
#pragma once
#include <stddef.h>
#include <windows.h>

// Bus kind of a found adapter.
#define ADAPTER_BUS_NONE (-1)
#define ADAPTER_BUS_PCCARD 0
#define ADAPTER_BUS_USB 1
#define ADAPTER_BUS_PCI 2

// Out buffers of a search step: the adapter key path and the device name, 255 characters
// and the terminator each.
#define ADAPTER_TEXT_SIZE 256
// AdapterKeyPath holds the found path, 127 characters and the terminator.
#define ADAPTER_KEY_PATH_SIZE 128
// NT 4 services are numbered 1 to 9 per name pattern.
#define NT4_SERVICE_INSTANCES 9

#define ENUM_ROOT_9X "Enum"
#define ENUM_ROOT_NT "System\\CurrentControlSet\\Enum"
#define CLASS_ROOT_9X "System\\CurrentControlSet\\Services\\Class"
#define CLASS_ROOT_NT "System\\CurrentControlSet\\Control\\Class"
#define SERVICES_ROOT "System\\CurrentControlSet\\Services"

// The build's hardware ids, null-terminated: a PC Card id, the USB id and a second PC Card
// model's id.
extern const char* const HardwareIdList[];
// NT 4 service-name patterns (formatted with the product code, then an instance 1..9).
extern const char* const Nt4ServiceList[];
// The companion VxD names a Windows 95/98/Me tool opens, formatted with the product code.
extern const char* const VxdNameList[];
#define VXD_NAME_COUNT 6

// The adapter key path of the adapter the last FindFirstAdapter found.
extern char AdapterKeyPath[ADAPTER_KEY_PATH_SIZE];

// One search, owned by its caller. Start from a zeroed state (AdapterSearch s = {}): a null
// key is a closed one.
struct AdapterSearch {
    HKEY usbKey;
    HKEY pciKey;
    HKEY pcCardKey;
    DWORD usbIndex;
    DWORD pciIndex;
    DWORD pcCardIndex; // also the NT 4 service instance number
    int listPosition;
    int osType; // taken when the search starts
};

// Classification by form (letter case ignored): "VID_" at 0 and "PID_" at 9 is USB, "VEN_"
// at 0 and "DEV_" at 9 is PCI, anything else a PC Card.
bool IsUsbHardwareId(const char* id);
bool IsPciHardwareId(const char* id);

// Appends "\PCI\" and the instance name to the enumeration root in `key` (of `size` bytes):
// the first subkey of that PCI key whose name begins with the id, else the id itself.
void FindPciInstanceKey(const char* id, char* key, size_t size);

// Steps to the next instance under HKLM\enumKey that has a "Driver" value. `openKey` and
// `index` are the search's fields for the bus kind; the key stays open between calls and is
// closed when no instance remains. `path` and `name` are ADAPTER_TEXT_SIZE buffers.
int FindDriverKeyInEnum(const char* enumKey, const char* classRoot, HKEY* openKey, DWORD* index,
                        char* path, char* name);

// Next adapter of the search, by the search's OS type. `list` is HardwareIdList, or on NT 4
// Nt4ServiceList. 1 when found, with the path, the device name and the bus kind; else 0 and
// bus kind ADAPTER_BUS_NONE.
int FindNextAdapter(AdapterSearch* search, const char* const* list, const char* productCode,
                    char* path, char* name, int* busKind);
// Resets the search (closing what it still holds) and finds the first adapter; on success the
// path is also copied into AdapterKeyPath (left empty when the path does not fit there).
int FindFirstAdapter(AdapterSearch* search, const char* const* list, const char* productCode,
                     char* path, char* name, int* busKind);
// Closes the keys a search still holds.
void CloseAdapterSearch(AdapterSearch* search);

// Nonzero to go on with the next adapter.
typedef int (*AdapterCallback)(const char* path, const char* name, int busKind);
// Calls `callback` for each adapter found; answers how many it accepted.
int EnumAdapters(AdapterCallback callback, const char* const* list, const char* productCode);
// 1 when an adapter was found; its path is then in AdapterKeyPath. A first adapter whose path
// AdapterKeyPath cannot hold counts as none.
int FindAdapterKey(const char* const* list, const char* productCode);

// The id list a search for this OS type walks: the service patterns on NT 4, else the ids.
const char* const* AdapterSearchList(int osType);

// The NT 4 service name of an adapter key path: the component before the last one
// ("...\Services\NAME\Parameters" gives NAME). False when the path has fewer components or
// the name does not fit.
bool ServiceNameFromKeyPath(const char* path, char* name, size_t size);

// VxdNameList[index] formatted with the product code; false when the index is out of range.
bool FormatVxdName(int index, const char* productCode, char* name, size_t size);
// The second try at a VxD: both digits after the product code become "51". False when the
// name does not have two digits there.
bool VxdFallbackName(const char* vxdName, const char* productCode, char* name, size_t size);

// The path a device opens under: "\\.\" + the device or VxD name. False when it does not fit.
bool FormatDevicePath(const char* name, char* path, size_t size);

// NT 4 reaches the driver's device through a DOS device named after its service. When the
// name is missing it is defined as a raw path to "\Device\" + name. Answers 1 when the name is
// usable; `definedHere` tells whether this call defined it (then the caller removes it again
// with Nt4RemoveDosDevice once it is done). `target` receives "\Device\" + name, `answer`
// the system's answer to the query; both are buffers of `size` bytes (MAX_PATH is enough).
int Nt4PrepareDosDevice(const char* name, char* target, char* answer, size_t size,
                        BYTE* definedHere);
// Removes a definition that Nt4PrepareDosDevice made, and only that one.
void Nt4RemoveDosDevice(const char* name, const char* target);

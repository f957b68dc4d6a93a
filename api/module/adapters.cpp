/*
 * Finds the installed adapters by walking the registry and reports a key path, a display name and
 * a bus kind for each. On Windows 95/98/Me and 2000/XP it looks up hardware ids under the
 * enumeration keys and follows them to the driver's class key; on NT 4 it probes numbered service
 * names instead. An AdapterSearch carries the position between calls: FindFirstAdapter resets it,
 * FindNextAdapter goes on from it, and CloseAdapterSearch must end it because registry keys stay
 * open in between. The first hit is also remembered in AdapterKeyPath. The remaining functions
 * derive service and VxD names.
 */
#include "adapters.h"

#include <stdio.h>
#include <string.h>

#include "os.h"
#include "qx_settings.h"
#include "registry.h"

// The build's adapters, as every table of the package lists them.
const char* const HardwareIdList[] = {QX_HARDWARE_ID_LIST, nullptr};

// Patterns, not names: %s takes the product code and FindNextNt4Service appends an instance
// number, so code AB and instance 1 turn the first one into QXAB521.
const char* const Nt4ServiceList[] = {"QX%s52", "QX%s52B", "QX%s52C", "QX%s52D", nullptr};

// FormatVxdName indexes this table up to VXD_NAME_COUNT, which must therefore not exceed the
// number of names before the null.
const char* const VxdNameList[] = {"QU%s41.VXD", "QU%s41C.VXD", "QU%s48.VXD", "QU%s48C.VXD",
                                   "QU%s51.VXD", "QU%s51C.VXD", nullptr};

// Path of the first adapter of the latest successful search. A search that finds nothing leaves
// the earlier path in place, so the result of the search has to be looked at as well.
char AdapterKeyPath[ADAPTER_KEY_PATH_SIZE] = "";

namespace {

// Only the text is folded to upper case, so the prefix must be given in upper case: vid_ in the
// text matches VID_.
bool HasPrefixAt(const char* text, size_t at, const char* prefix) {
    size_t length = strlen(text);
    size_t prefixLength = strlen(prefix);
    // Without this check, at could point past the end of a short id.
    if (length < at + prefixLength) {
        return false;
    }
    for (size_t i = 0; i < prefixLength; ++i) {
        char c = text[at + i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// PC Card is the fallback for any id that has neither the USB nor the PCI shape.
int BusKindOf(const char* id) {
    if (IsUsbHardwareId(id)) {
        return ADAPTER_BUS_USB;
    }
    if (IsPciHardwareId(id)) {
        return ADAPTER_BUS_PCI;
    }
    return ADAPTER_BUS_PCCARD;
}

// Copies a registry text into an out buffer, cut to its size.
void CopyText(char* out, size_t size, const char* text) {
    // With a size of 0, size - 1 below would wrap to a huge length.
    if (size == 0) {
        return;
    }
    size_t length = strnlen(text, size - 1);
    memcpy(out, text, length);
    out[length] = '\0';
}

// Resetting the handle makes a second close harmless and tells FindDriverKeyInEnum to open the key
// anew.
void CloseKey(HKEY* key) {
    if (*key != nullptr) {
        RegCloseKey(*key);
        *key = nullptr;
    }
}

// The enumeration key of one list entry on Windows 95/98/Me or 2000/XP; false when it does
// not fit (an id too long to be one of ours).
bool EnumKeyFor(const char* id, int busKind, bool win9x, char* key, size_t size) {
    const char* root = win9x ? ENUM_ROOT_9X : ENUM_ROOT_NT;
    int n = 0;
    switch (busKind) {
    case ADAPTER_BUS_USB:
        n = snprintf(key, size, "%s\\USB\\%s", root, id);
        break;
    case ADAPTER_BUS_PCI:
        // For PCI the id alone does not name the key, so only the root is written here and
        // FindPciInstanceKey appends the rest in place. It returns nothing, hence the strlen
        // afterwards.
        n = snprintf(key, size, "%s", root);
        if (n >= 0 && static_cast<size_t>(n) < size) {
            FindPciInstanceKey(id, key, size);
            n = static_cast<int>(strlen(key));
        }
        break;
    default:
        n = snprintf(key, size, "%s\\PCMCIA\\%s", root, id);
        break;
    }
    // A PCI key that was cut measures exactly size - 1, so a completely full buffer counts as cut:
    // with a size of 100, a length of 99 is refused and 98 is accepted.
    return n >= 0 && static_cast<size_t>(n) < size - 1;
}

// Tries the instances of one pattern from 1 to NT4_SERVICE_INSTANCES. On NT 4 pcCardIndex holds
// the last instance tried, so the next call goes on behind the hit.
int FindNextNt4Service(AdapterSearch* search, const char* pattern, const char* productCode,
                       char* path, char* name, int* busKind) {
    while (++search->pcCardIndex <= NT4_SERVICE_INSTANCES) {
        char base[64];
        char service[80];
        snprintf(base, sizeof(base), pattern, productCode);
        snprintf(service, sizeof(service), "%s%d", base, static_cast<int>(search->pcCardIndex));
        char key[ADAPTER_TEXT_SIZE];
        snprintf(key, sizeof(key), "%s\\%s\\Parameters", SERVICES_ROOT, service);
        DWORD busType = 0;
        // A missing BusType is treated like 0, and anything but 5 is reported as PC Card.
        if (!RegReadDwordValue(HKEY_LOCAL_MACHINE, key, "BusType", &busType)) {
            busType = 0;
        }
        *busKind = busType == 5 ? ADAPTER_BUS_PCI : ADAPTER_BUS_PCCARD;
        char description[REG_READ_BUFFER];
        // The description decides whether the service counts as an adapter; an instance without
        // one is passed over.
        if (RegReadValue(HKEY_LOCAL_MACHINE, key, "VendorDescription", description,
                         sizeof(description))) {
            CopyText(name, ADAPTER_TEXT_SIZE, description);
            CopyText(path, ADAPTER_TEXT_SIZE, key);
            return 1;
        }
    }
    // Back to 0 so that the next pattern starts at instance 1 again.
    search->pcCardIndex = 0;
    *busKind = ADAPTER_BUS_NONE;
    return 0;
}

} // namespace

// In VID_1234&PID_5678 the second prefix starts at offset 9, behind four prefix characters, four
// digits and the separator. The digits and the separator are not checked.
bool IsUsbHardwareId(const char* id) {
    return id != nullptr && HasPrefixAt(id, 0, "VID_") && HasPrefixAt(id, 9, "PID_");
}

// Same layout as the USB form, for example VEN_1234&DEV_5678.
bool IsPciHardwareId(const char* id) {
    return id != nullptr && HasPrefixAt(id, 0, "VEN_") && HasPrefixAt(id, 9, "DEV_");
}

// Extends key in place from the enumeration root to the first PCI subkey whose name begins with
// id. If there is none, id itself is appended, and the caller's attempt to open that key decides.
void FindPciInstanceKey(const char* id, char* key, size_t size) {
    size_t used = strlen(key);
    int n = snprintf(key + used, size - used, "\\PCI\\");
    if (n < 0 || used + static_cast<size_t>(n) >= size) {
        return;
    }
    char pciKey[ADAPTER_TEXT_SIZE];
    snprintf(pciKey, sizeof(pciKey), "%s", key);
    size_t idLength = strlen(id);
    const char* instance = id;
    // Declared outside the loop because instance may point into it until the final snprintf.
    char sub[MAX_PATH + 1];
    HKEY pci = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pciKey, 0, KEY_READ, &pci) == ERROR_SUCCESS) {
        for (DWORD i = 0;; ++i) {
            // The call overwrites this with the length of the name, so it must be set again for
            // each subkey.
            DWORD subSize = sizeof(sub);
            if (RegEnumKeyExA(pci, i, sub, &subSize, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS) {
                break;
            }
            // The instance key's name carries the id and then the subsystem and revision.
            if (strncmp(sub, id, idLength) == 0) {
                instance = sub;
                break;
            }
        }
        RegCloseKey(pci);
    }
    used = strlen(key);
    snprintf(key + used, size - used, "%s", instance);
}

// Yields one installed instance per call. A null *openKey starts at the first subkey; after a hit
// the key stays open and *index points behind it, so the next call must pass the same enumKey.
// When the subkeys run out, the key is closed and 0 is returned.
int FindDriverKeyInEnum(const char* enumKey, const char* classRoot, HKEY* openKey, DWORD* index,
                        char* path, char* name) {
    if (*openKey == nullptr) {
        *index = 0;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, enumKey, 0, KEY_READ, openKey) != ERROR_SUCCESS) {
            *openKey = nullptr;
            return 0;
        }
    }
    for (;;) {
        char sub[MAX_PATH + 1];
        DWORD subSize = sizeof(sub);
        // The index advances before the entry is judged, so the skips below and the next call both
        // move on to a new subkey.
        LONG rc =
            RegEnumKeyExA(*openKey, (*index)++, sub, &subSize, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            CloseKey(openKey);
            return 0;
        }
        char instance[ADAPTER_TEXT_SIZE * 2];
        int n = snprintf(instance, sizeof(instance), "%s\\%s", enumKey, sub);
        if (n < 0 || static_cast<size_t>(n) >= sizeof(instance)) {
            continue;
        }
        char driver[REG_READ_BUFFER];
        if (!RegReadValue(HKEY_LOCAL_MACHINE, instance, "Driver", driver, sizeof(driver))) {
            continue; // an instance that was never installed
        }
        // The Driver value is relative to the class root, such as a class name or GUID followed by
        // \0000.
        n = snprintf(path, ADAPTER_TEXT_SIZE, "%s\\%s", classRoot, driver);
        if (n < 0 || n >= ADAPTER_TEXT_SIZE) {
            continue; // no driver key of ours has such a path; a cut one would be another key
        }
        char text[REG_READ_BUFFER];
        // The first text found wins: the instance's friendly name, its device description, then
        // the driver key's description. An adapter without any is still reported, with an empty
        // name.
        if (RegReadValue(HKEY_LOCAL_MACHINE, instance, "FriendlyName", text, sizeof(text)) ||
            RegReadValue(HKEY_LOCAL_MACHINE, instance, "DeviceDesc", text, sizeof(text)) ||
            RegReadValue(HKEY_LOCAL_MACHINE, path, "DriverDesc", text, sizeof(text))) {
            CopyText(name, ADAPTER_TEXT_SIZE, text);
        } else {
            name[0] = '\0';
        }
        return 1;
    }
}

// Goes on where the search stands and returns 1 for a hit. The list position does not move on a
// hit, so one entry can yield several adapters before the next is tried. At the end it rests on
// the null entry, and further calls return 0.
int FindNextAdapter(AdapterSearch* search, const char* const* list, const char* productCode,
                    char* path, char* name, int* busKind) {
    *busKind = ADAPTER_BUS_NONE;
    if (list == nullptr || productCode == nullptr) {
        return 0;
    }
    int os = search->osType;
    bool win9x = OS_IS_WIN9X(os);
    bool win2k = os == OS_WIN2000 || os == OS_WIN2001;
    if (!win9x && !win2k && os != OS_WINNT) {
        return 0;
    }
    const char* classRoot = win9x ? CLASS_ROOT_9X : CLASS_ROOT_NT;
    for (; list[search->listPosition] != nullptr; ++search->listPosition) {
        const char* entry = list[search->listPosition];
        if (os == OS_WINNT) {
            // Here the entry is used as a format pattern, so on NT 4 the list must be one of
            // service patterns.
            if (FindNextNt4Service(search, entry, productCode, path, name, busKind)) {
                return 1;
            }
            continue;
        }
        int kind = BusKindOf(entry);
        // Handle and index are kept per bus. A list may hold several ids of one bus, because an
        // exhausted key is closed before the next id uses the same slot.
        HKEY* key = kind == ADAPTER_BUS_USB   ? &search->usbKey
                    : kind == ADAPTER_BUS_PCI ? &search->pciKey
                                              : &search->pcCardKey;
        DWORD* index = kind == ADAPTER_BUS_USB   ? &search->usbIndex
                       : kind == ADAPTER_BUS_PCI ? &search->pciIndex
                                                 : &search->pcCardIndex;
        char enumKey[ADAPTER_TEXT_SIZE];
        if (!EnumKeyFor(entry, kind, win9x, enumKey, sizeof(enumKey))) {
            continue;
        }
        if (FindDriverKeyInEnum(enumKey, classRoot, key, index, path, name)) {
            *busKind = kind;
            return 1;
        }
    }
    *busKind = ADAPTER_BUS_NONE;
    return 0;
}

// Needed whenever a search is left before it ran dry; calling it again does nothing.
void CloseAdapterSearch(AdapterSearch* search) {
    CloseKey(&search->usbKey);
    CloseKey(&search->pciKey);
    CloseKey(&search->pcCardKey);
}

// The search must be zeroed before its first use, because handles left in it are closed here.
// Closing comes before the memset, which would otherwise lose them.
int FindFirstAdapter(AdapterSearch* search, const char* const* list, const char* productCode,
                     char* path, char* name, int* busKind) {
    CloseAdapterSearch(search);
    memset(search, 0, sizeof(*search));
    search->osType = ModuleOSType();
    if (!FindNextAdapter(search, list, productCode, path, name, busKind)) {
        return 0;
    }
    // A path cut to fit would name some other key: such a path is not remembered at all.
    if (strlen(path) < sizeof(AdapterKeyPath)) {
        CopyText(AdapterKeyPath, sizeof(AdapterKeyPath), path);
    } else {
        AdapterKeyPath[0] = '\0';
    }
    return 1;
}

// Counts the adapters the callback accepted. A callback returning 0 stops the walk and its adapter
// is not counted: with three adapters and a refusal at the second, the result is 1. As a side
// effect AdapterKeyPath is set to the first one.
int EnumAdapters(AdapterCallback callback, const char* const* list, const char* productCode) {
    if (callback == nullptr) {
        return 0;
    }
    AdapterSearch search = {};
    char path[ADAPTER_TEXT_SIZE];
    char name[ADAPTER_TEXT_SIZE];
    int busKind = ADAPTER_BUS_NONE;
    int count = 0;
    if (FindFirstAdapter(&search, list, productCode, path, name, &busKind)) {
        while (callback(path, name, busKind)) {
            ++count;
            if (!FindNextAdapter(&search, list, productCode, path, name, &busKind)) {
                break;
            }
        }
    }
    CloseAdapterSearch(&search);
    return count;
}

// The path test covers a first adapter whose path was too long to remember: it was found, but
// there is no key to use.
int FindAdapterKey(const char* const* list, const char* productCode) {
    AdapterSearch search = {};
    char path[ADAPTER_TEXT_SIZE];
    char name[ADAPTER_TEXT_SIZE];
    int busKind = ADAPTER_BUS_NONE;
    int found = FindFirstAdapter(&search, list, productCode, path, name, &busKind);
    CloseAdapterSearch(&search);
    return found && AdapterKeyPath[0] != '\0' ? 1 : 0;
}

// The choice must match the branch in FindNextAdapter, which reads entries as service patterns on
// NT 4 and as hardware ids elsewhere.
const char* const* AdapterSearchList(int osType) {
    return osType == OS_WINNT ? Nt4ServiceList : HardwareIdList;
}

// Takes the last component but one, which fits the NT 4 paths found above:
// Services\QXAB521\Parameters gives QXAB521. A name that does not fit is refused, not cut.
bool ServiceNameFromKeyPath(const char* path, char* name, size_t size) {
    if (path == nullptr || name == nullptr || size == 0) {
        return false;
    }
    const char* last = strrchr(path, '\\');
    if (last == nullptr || last == path) {
        return false;
    }
    const char* start = last;
    while (start > path && start[-1] != '\\') {
        --start;
    }
    size_t length = static_cast<size_t>(last - start);
    if (length == 0 || length >= size) {
        return false;
    }
    memcpy(name, start, length);
    name[length] = '\0';
    return true;
}

bool FormatVxdName(int index, const char* productCode, char* name, size_t size) {
    if (index < 0 || index >= VXD_NAME_COUNT || productCode == nullptr || size == 0) {
        return false;
    }
    // When the name is too long the result is false, but the buffer already holds the cut text.
    int n = snprintf(name, size, VxdNameList[index], productCode);
    return n >= 0 && static_cast<size_t>(n) < size;
}

// Replaces the two digits behind the product code by 51 and keeps the rest: with code AB,
// QUAB48C.VXD becomes QUAB51C.VXD. An empty code is refused because strstr would match it at the
// start. On failure name is untouched.
bool VxdFallbackName(const char* vxdName, const char* productCode, char* name, size_t size) {
    if (vxdName == nullptr || productCode == nullptr || productCode[0] == '\0') {
        return false;
    }
    const char* at = strstr(vxdName, productCode);
    if (at == nullptr) {
        return false;
    }
    size_t digits = static_cast<size_t>(at - vxdName) + strlen(productCode);
    size_t length = strlen(vxdName);
    if (length < digits + 2 || vxdName[digits] < '0' || vxdName[digits] > '9' ||
        vxdName[digits + 1] < '0' || vxdName[digits + 1] > '9' || length >= size) {
        return false;
    }
    memcpy(name, vxdName, length + 1);
    name[digits] = '5';
    name[digits + 1] = '1';
    return true;
}

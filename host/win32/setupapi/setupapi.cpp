// setupapi: device information sets over the machine's device instances (the Enum keys), and
// the registry keys of a device as setup knows them:
//   DIREG_DEV, global:           HKLM\System\CurrentControlSet\Enum\<instance>\Device Parameters
//   DIREG_DRV, global:           HKLM\System\CurrentControlSet\Control\Class\<the "Driver" value>
//   either, config-specific:     the same path under
//                                HKLM\System\CurrentControlSet\Hardware Profiles\<profile>
// Hardware profile 0 is the current one ("0001" here, the only profile a machine has unless a
// test adds more); 0xFFFFFFFF means every profile under "Hardware Profiles".
#include <windows.h>

#include <setupapi.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char ENUM_ROOT[] = "System\\CurrentControlSet\\Enum";
const char CLASS_ROOT[] = "System\\CurrentControlSet\\Control\\Class";
const char PROFILES_ROOT[] = "System\\CurrentControlSet\\Hardware Profiles";
const char CURRENT_PROFILE[] = "0001";
constexpr DWORD ALL_PROFILES = 0xFFFFFFFF;
constexpr DWORD SET_MAGIC = 0x51D1DE75;

// One device information set. Elements are appended and not removed singly, so a DevInst number
// keeps its meaning until the whole set is destroyed.
struct InfoSet {
    DWORD magic = SET_MAGIC;
    GUID classGuid{};
    std::vector<std::string> instances; // DevInst n is instances[n - 1]
};

std::mutex g_lock;
// The address of an InfoSet serves as its HDEVINFO. The unique_ptr keeps that address fixed when
// the vector grows; storing the sets by value would break handles already given out.
std::vector<std::unique_ptr<InfoSet>> g_sets;

InfoSet* SetOf(HDEVINFO handle) {
    std::lock_guard<std::mutex> guard(g_lock);
    // The handle is only compared with the addresses of live sets, so an unknown one yields
    // nullptr without being dereferenced.
    for (auto& s : g_sets)
        if (s.get() == handle)
            return s.get();
    return nullptr;
}

// The instance of the element, or nullptr with the last error set.
const std::string* InstanceOf(HDEVINFO handle, PSP_DEVINFO_DATA data) {
    InfoSet* set = SetOf(handle);
    if (set == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // DevInst counts from 1, so 0 is invalid and the highest valid number equals the size. In a
    // set with one instance, 1 gives instances[0] and 2 is refused.
    if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA) || data->DevInst == 0 ||
        data->DevInst > set->instances.size()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return &set->instances[data->DevInst - 1];
}

// Reads one string value under HKLM. A missing key, a missing value, a type other than REG_SZ and
// an empty string all give false, so callers get either usable text or a refusal.
bool ReadText(const std::string& path, const char* name, std::string* out) {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    // The buffer is zeroed and one byte longer than the size offered to the query, so text stored
    // without its terminator still ends properly. A value longer than MAX_PATH bytes makes the
    // query fail.
    char buffer[MAX_PATH + 1] = {};
    DWORD size = MAX_PATH, type = 0;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return false;
    *out = buffer;
    return !out->empty();
}

// The paths (under HKLM) of the keys of one kind and scope; empty when the device has none (a
// driver key needs the instance's "Driver" value).
std::vector<std::string> KeyPaths(const std::string& instance, DWORD scope, DWORD profile,
                                  DWORD kind) {
    // The path is first built as for the global scope and then, for the config-specific one,
    // repeated below each profile. With profile 2 and driver "{...}\0000" the result is
    // "System\CurrentControlSet\Hardware
    // Profiles\0002\System\CurrentControlSet\Control\Class\{...}\0000".
    std::string relative;
    if (kind == DIREG_DEV) {
        relative = std::string(ENUM_ROOT) + "\\" + instance;
        // Only the global device key ends in "Device Parameters"; below a profile the instance key
        // itself is meant.
        if (scope == DICS_FLAG_GLOBAL)
            relative += "\\Device Parameters";
    } else {
        std::string driver;
        // The "Driver" value comes from the global Enum key even when a profile's path is wanted.
        if (!ReadText(std::string(ENUM_ROOT) + "\\" + instance, "Driver", &driver))
            return {};
        relative = std::string(CLASS_ROOT) + "\\" + driver;
    }
    // The profile argument plays no part in the global scope.
    if (scope == DICS_FLAG_GLOBAL)
        return {relative};
    std::vector<std::string> profiles;
    // Every profile is listed by name from the registry. If the root cannot be opened the list
    // stays empty, and so does the result.
    if (profile == ALL_PROFILES) {
        HKEY root;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, PROFILES_ROOT, 0, KEY_READ, &root) == ERROR_SUCCESS) {
            char name[MAX_PATH];
            for (DWORD i = 0; RegEnumKeyA(root, i, name, sizeof name) == ERROR_SUCCESS; ++i)
                profiles.push_back(name);
            RegCloseKey(root);
        }
    } else if (profile == 0) {
        profiles.push_back(CURRENT_PROFILE);
    } else {
        char name[16];
        // Profile keys are named with at least four decimal digits: 2 becomes "0002" and 12
        // becomes "0012". The largest DWORD has ten digits, which fits the buffer.
        std::snprintf(name, sizeof name, "%04lu", static_cast<unsigned long>(profile));
        profiles.push_back(name);
    }
    // The paths are only composed here; whether the keys exist is for the caller to find out by
    // opening or deleting them.
    std::vector<std::string> out;
    for (const std::string& p : profiles)
        out.push_back(std::string(PROFILES_ROOT) + "\\" + p + "\\" + relative);
    return out;
}

// Deletes a key with everything below it. RegDeleteKeyA refuses a key that still has subkeys, so
// the children go first, depth first. A missing key returns the error of the open, which
// SetupDiDeleteDevRegKey relies on to tell "absent" from "failed".
LONG DeleteTree(HKEY parent, const char* name) {
    HKEY key;
    LONG rc = RegOpenKeyExA(parent, name, 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS)
        return rc;
    char child[MAX_PATH];
    // The index stays 0 because each deletion moves the remaining subkeys down; counting up would
    // skip some of them. For the same reason a failed child must end the loop, or it would be
    // tried forever.
    while (RegEnumKeyA(key, 0, child, sizeof child) == ERROR_SUCCESS) {
        rc = DeleteTree(key, child);
        if (rc != ERROR_SUCCESS) {
            RegCloseKey(key);
            return rc;
        }
    }
    // Closed before the deletion, since in Windows a key deleted while open lingers until its last
    // handle is closed.
    RegCloseKey(key);
    return RegDeleteKeyA(parent, name);
}

bool ValidScope(DWORD scope) {
    // The scopes are compared as whole values, not tested as bits, so both flags together (1 | 2 =
    // 3) are refused.
    return scope == DICS_FLAG_GLOBAL || scope == DICS_FLAG_CONFIGSPECIFIC;
}

} // namespace

extern "C" HDEVINFO WINAPI SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HWND) {
    auto set = std::make_unique<InfoSet>();
    // Without a class the GUID stays all zero, and elements opened later receive that.
    if (ClassGuid != nullptr)
        set->classGuid = *ClassGuid;
    std::lock_guard<std::mutex> guard(g_lock);
    g_sets.push_back(std::move(set));
    // Read while the lock is still held, since another thread could append its own set in between.
    // The set stays owned by g_sets until it is destroyed.
    return g_sets.back().get();
}

extern "C" BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto it = g_sets.begin(); it != g_sets.end(); ++it) {
        if (it->get() == DeviceInfoSet) {
            // Frees the set along with its instances. The handle is then unknown, so destroying it
            // a second time ends in ERROR_INVALID_HANDLE.
            g_sets.erase(it);
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

extern "C" BOOL WINAPI SetupDiOpenDeviceInfoA(HDEVINFO DeviceInfoSet, PCSTR DeviceInstanceId, HWND,
                                              DWORD, PSP_DEVINFO_DATA DeviceInfoData) {
    InfoSet* set = SetOf(DeviceInfoSet);
    if (set == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The output structure is optional, but when given its cbSize must have been filled in by the
    // caller. The check comes before anything is appended, so a refused call leaves the set
    // unchanged.
    if (DeviceInstanceId == nullptr || DeviceInstanceId[0] == '\0' ||
        (DeviceInfoData != nullptr && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HKEY key;
    std::string path = std::string(ENUM_ROOT) + "\\" + DeviceInstanceId;
    // The key is opened only to prove that the machine has this instance, and is closed again at
    // once.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        SetLastError(ERROR_NO_SUCH_DEVINST);
        return FALSE;
    }
    RegCloseKey(key);
    std::lock_guard<std::mutex> guard(g_lock);
    // The size after the append is the new element's number, 1 for the first. Opening an instance
    // twice adds a second element with its own number.
    set->instances.push_back(DeviceInstanceId);
    if (DeviceInfoData != nullptr) {
        DeviceInfoData->ClassGuid = set->classGuid;
        DeviceInfoData->DevInst = static_cast<DWORD>(set->instances.size());
        DeviceInfoData->Reserved = 0;
    }
    return TRUE;
}

extern "C" BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet,
                                                   PSP_DEVINFO_DATA DeviceInfoData,
                                                   PSTR DeviceInstanceId,
                                                   DWORD DeviceInstanceIdSize,
                                                   PDWORD RequiredSize) {
    const std::string* instance = InstanceOf(DeviceInfoSet, DeviceInfoData);
    if (instance == nullptr)
        return FALSE;
    // The count includes the terminating zero. It is reported before the buffer is judged, so a
    // caller can ask with a null buffer, allocate and call again.
    DWORD needed = static_cast<DWORD>(instance->size() + 1);
    if (RequiredSize != nullptr)
        *RequiredSize = needed;
    if (DeviceInstanceId == nullptr || DeviceInstanceIdSize < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(DeviceInstanceId, instance->c_str(), needed);
    return TRUE;
}

extern "C" HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                            DWORD Scope, DWORD HwProfile, DWORD KeyType,
                                            REGSAM samDesired) {
    // Failure is INVALID_HANDLE_VALUE, not null, so a caller that tests for null would take it for
    // a key.
    HKEY invalid = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    const std::string* instance = InstanceOf(DeviceInfoSet, DeviceInfoData);
    if (instance == nullptr)
        return invalid;
    // One key is opened: neither "both kinds" nor "every profile" names one.
    if (!ValidScope(Scope) || (KeyType != DIREG_DEV && KeyType != DIREG_DRV) ||
        HwProfile == ALL_PROFILES) {
        SetLastError(ERROR_INVALID_FLAGS);
        return invalid;
    }
    // After the checks above there is at most one path. The list is empty only for a driver key
    // whose device has no "Driver" value.
    std::vector<std::string> paths = KeyPaths(*instance, Scope, HwProfile, KeyType);
    HKEY key = nullptr;
    if (paths.empty() ||
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, paths[0].c_str(), 0, samDesired, &key) != ERROR_SUCCESS) {
        // Any failed open is reported this way, whatever error the registry gave. On success the
        // caller owns the key and closes it with RegCloseKey.
        SetLastError(ERROR_KEY_DOES_NOT_EXIST);
        return invalid;
    }
    return key;
}

// TRUE when a key was deleted; FALSE with ERROR_KEY_DOES_NOT_EXIST when there was none.
extern "C" BOOL WINAPI SetupDiDeleteDevRegKey(HDEVINFO DeviceInfoSet,
                                              PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope,
                                              DWORD HwProfile, DWORD KeyType) {
    const std::string* instance = InstanceOf(DeviceInfoSet, DeviceInfoData);
    if (instance == nullptr)
        return FALSE;
    // Unlike opening, deleting accepts DIREG_BOTH and the value for every profile, because it can
    // work through several keys.
    if (!ValidScope(Scope) ||
        (KeyType != DIREG_DEV && KeyType != DIREG_DRV && KeyType != DIREG_BOTH)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return FALSE;
    }
    // All paths are collected before the first deletion, so the lookups of "Driver" and of the
    // profile names see the registry untouched. Both kinds across two profiles give four paths.
    std::vector<std::string> paths;
    for (DWORD kind : {DWORD(DIREG_DEV), DWORD(DIREG_DRV)}) {
        if (KeyType != kind && KeyType != DIREG_BOTH)
            continue;
        for (const std::string& p : KeyPaths(*instance, Scope, HwProfile, kind))
            paths.push_back(p);
    }
    bool deleted = false;
    LONG failure = ERROR_SUCCESS;
    // One failure does not stop the rest. An absent key is not a failure; of several real errors
    // the last is reported, and the call then returns FALSE even if other keys were deleted.
    for (const std::string& p : paths) {
        LONG rc = DeleteTree(HKEY_LOCAL_MACHINE, p.c_str());
        if (rc == ERROR_SUCCESS)
            deleted = true;
        else if (rc != ERROR_FILE_NOT_FOUND)
            failure = rc;
    }
    if (failure != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(failure));
        return FALSE;
    }
    if (!deleted) {
        SetLastError(ERROR_KEY_DOES_NOT_EXIST);
        return FALSE;
    }
    return TRUE;
}

// Devices of the machine: the endpoint registry, the DOS device table, and CreateFileA,
// DeviceIoControl, QueryDosDeviceA and DefineDosDeviceA on top of them.
#include "device.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "handles.h"
#include "remote.h"
#include "server/client.h"

namespace qxhost {
namespace {

// Endpoints are registered under a bare name; this prefix is put in front when a device's own DOS
// name is listed and cut off again when a target is resolved. The length leaves out the terminator
// that sizeof counts, so it is 8.
constexpr char DEVICE_PREFIX[] = "\\Device\\";
constexpr size_t DEVICE_PREFIX_LEN = sizeof(DEVICE_PREFIX) - 1;
constexpr char DOS_PREFIX[] = "\\\\.\\";
constexpr size_t DOS_PREFIX_LEN = sizeof(DOS_PREFIX) - 1;
// What a DOS path target becomes when it is not given as a raw kernel path.
constexpr char DOS_PATH_ROOT[] = "\\??\\";

// Folds ASCII letters only, whatever the locale; other bytes pass unchanged. Device names, DOS
// names and targets are stored as given and folded at each comparison.
std::string Upper(const std::string& s) {
    std::string u = s;
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return u;
}

// A string equal to the prefix matches too, so the caller may be left with an empty remainder.
bool StartsWithNoCase(const std::string& s, const char* prefix, size_t n) {
    return s.size() >= n && Upper(s.substr(0, n)) == Upper(std::string(prefix, n));
}

// One registered device. Handles keep it alive after it left the registry, so that a removed
// device fails calls instead of vanishing under them.
struct Device {
    std::string Name;
    std::shared_ptr<DeviceEndpoint> Endpoint;
    // DEVICE_DOS_NAME makes the device reachable as "\\.\NAME" without a DefineDosDeviceA call.
    DWORD Flags = 0;
    bool Removed = false;
};

// A DOS name: the targets a program defined, newest first.
struct DosName {
    std::string Name;
    // Not empty once the lock is released: DefineDosDeviceA adds a target together with a new name
    // and drops the name with its last target.
    std::vector<std::string> Targets;
};

// Lock guards both vectors. The member functions don't take it themselves: callers hold it across
// the lookup and whatever they do with the result, and since std::mutex is not recursive, locking
// in here would deadlock them.
struct DeviceTable {
    std::mutex Lock;
    std::vector<std::shared_ptr<Device>> Devices;
    std::vector<DosName> DosNames;

    std::shared_ptr<Device> FindDevice(const std::string& name) {
        std::string u = Upper(name);
        for (auto& d : Devices)
            if (Upper(d->Name) == u)
                return d;
        return nullptr;
    }

    // The pointer goes into the vector, so it is good only under the lock and until DosNames grows
    // or shrinks.
    DosName* FindDos(const std::string& name) {
        std::string u = Upper(name);
        for (auto& d : DosNames)
            if (Upper(d.Name) == u)
                return &d;
        return nullptr;
    }

    // Targets of a DOS name as QueryDosDeviceA lists them: definitions newest first, then the
    // device's own DOS name.
    std::vector<std::string> TargetsOf(const std::string& name) {
        std::vector<std::string> targets;
        if (DosName* d = FindDos(name))
            targets = d->Targets;
        std::shared_ptr<Device> dev = FindDevice(name);
        if (dev && (dev->Flags & DEVICE_DOS_NAME))
            targets.push_back(DEVICE_PREFIX + dev->Name);
        return targets;
    }
};

DeviceTable& Table() {
    static DeviceTable* table = new DeviceTable; // lives to process exit: handles may outlive main
    return *table;
}

// An open handle to a device.
class DeviceFile final : public KernelObject {
public:
    explicit DeviceFile(std::shared_ptr<Device> device) : device_(std::move(device)) {}
    // Runs when the last reference to the open file goes, for a removed device as well, so each
    // successful OnOpen gets its OnClose. An object of this class must therefore be made only
    // after OnOpen succeeded.
    ~DeviceFile() override { device_->Endpoint->OnClose(); }

    BOOL IoControl(DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                   LPDWORD returned) {
        if (device_->Removed) {
            *returned = 0;
            SetLastError(ERROR_DEVICE_NOT_CONNECTED);
            return FALSE;
        }
        // Starts at zero so that an endpoint which leaves it alone reports no bytes.
        DWORD got = 0;
        DWORD error = device_->Endpoint->OnIoControl(code, in, inSize, out, outSize, &got);
        *returned = std::min(got, outSize);
        // The byte count is stored before this check, so a failing request can still report
        // output. It is capped at the caller's buffer: 40 claimed for a 16-byte buffer is reported
        // as 16.
        if (error != ERROR_SUCCESS) {
            SetLastError(error);
            return FALSE;
        }
        return TRUE;
    }

private:
    std::shared_ptr<Device> device_;
};

// The device a "\\.\NAME" path reaches, or null with the caller's error.
std::shared_ptr<Device> ResolveDosPath(const std::string& path, DWORD* error) {
    // The path must already be known to start with the prefix, which CreateFileA checks: "\\.\FOO"
    // gives "FOO".
    std::string name = path.substr(DOS_PREFIX_LEN);
    DeviceTable& t = Table();
    std::lock_guard<std::mutex> hold(t.Lock);
    std::vector<std::string> targets = t.TargetsOf(name);
    *error = ERROR_FILE_NOT_FOUND;
    if (targets.empty())
        return nullptr;
    // The newest definition is the one in force.
    const std::string& target = targets.front();
    if (!StartsWithNoCase(target, DEVICE_PREFIX, DEVICE_PREFIX_LEN))
        return nullptr;
    // "\Device\FOO" is looked up as "FOO". Registered names hold no backslash, so a target with a
    // further path component finds nothing.
    std::shared_ptr<Device> dev = t.FindDevice(target.substr(DEVICE_PREFIX_LEN));
    if (!dev)
        return nullptr;
    *error = ERROR_SUCCESS;
    return dev;
}

} // namespace

bool RegisterDeviceEndpoint(const std::string& name, std::shared_ptr<DeviceEndpoint> endpoint,
                            DWORD flags) {
    // A name with a backslash could not be defined by DefineDosDeviceA either. Refusing a null
    // endpoint here lets the open, control and close paths call it unchecked.
    if (name.empty() || !endpoint || name.find('\\') != std::string::npos)
        return false;
    DeviceTable& t = Table();
    std::lock_guard<std::mutex> hold(t.Lock);
    // The comparison ignores case, so "foo" is refused while "FOO" is registered.
    if (t.FindDevice(name))
        return false;
    auto dev = std::make_shared<Device>();
    dev->Name = name;
    dev->Endpoint = std::move(endpoint);
    dev->Flags = flags;
    t.Devices.push_back(std::move(dev));
    return true;
}

bool UnregisterDeviceEndpoint(const std::string& name) {
    DeviceTable& t = Table();
    std::lock_guard<std::mutex> hold(t.Lock);
    std::string u = Upper(name);
    auto it = std::find_if(t.Devices.begin(), t.Devices.end(),
                           [&](const std::shared_ptr<Device>& d) { return Upper(d->Name) == u; });
    if (it == t.Devices.end())
        return false;
    (*it)->Removed = true;
    // The mark has to be set before this, as erasing invalidates the iterator. Open handles still
    // hold the old Device and go on failing even if the name is registered again, since that makes
    // a new Device. DOS definitions that point to the name stay, and work again once it is
    // registered anew.
    t.Devices.erase(it);
    return true;
}

// The returned pointer shares ownership, so the endpoint outlives its removal from the registry
// for as long as the caller keeps it.
std::shared_ptr<DeviceEndpoint> DeviceEndpointByName(const std::string& name) {
    DeviceTable& t = Table();
    std::lock_guard<std::mutex> hold(t.Lock);
    std::shared_ptr<Device> dev = t.FindDevice(name);
    return dev ? dev->Endpoint : nullptr;
}

std::vector<std::string> DeviceEndpointNames() {
    DeviceTable& t = Table();
    std::lock_guard<std::mutex> hold(t.Lock);
    std::vector<std::string> names;
    for (auto& d : t.Devices)
        names.push_back(d->Name);
    return names;
}

// Handles are not closed here: those still open fail their control calls with
// ERROR_DEVICE_NOT_CONNECTED, and their endpoints get OnClose when the handles go.
void ResetDevices() {
    DeviceTable& t = Table();
    std::lock_guard<std::mutex> hold(t.Lock);
    for (auto& d : t.Devices)
        d->Removed = true;
    t.Devices.clear();
    t.DosNames.clear();
}

} // namespace qxhost

using namespace qxhost;

extern "C" HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                                     LPSECURITY_ATTRIBUTES lpSecurityAttributes,
                                     DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                                     HANDLE hTemplateFile) {
    (void)lpSecurityAttributes;
    (void)hTemplateFile;
    if (lpFileName == nullptr) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = lpFileName;
    if (!StartsWithNoCase(path, DOS_PREFIX, DOS_PREFIX_LEN)) {
        // Files on disk are not served here yet: say so rather than pretend.
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    if (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    // The accepted values run from 1 to 5. The disposition is only validated, since a device is
    // neither created nor truncated by opening it.
    if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    DWORD error = ERROR_SUCCESS;
    // The local table is asked first, so a device registered in this process wins over the
    // server's. The shared pointer keeps it alive once the lock is released.
    std::shared_ptr<Device> dev = ResolveDosPath(path, &error);
    // The machine's devices are the server's when it has one.
    if (!dev && qxserver::IsClient())
        return remote::OpenDevice(lpFileName, dwDesiredAccess, dwShareMode);
    if (!dev) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // The endpoint runs outside the table's lock: it may block on the machine's scheduler.
    error = dev->Endpoint->OnOpen(dwDesiredAccess, dwShareMode);
    // A refused open makes no DeviceFile, so the endpoint sees no OnClose for it.
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE h = InsertHandle(std::make_shared<DeviceFile>(dev));
    SetLastError(ERROR_SUCCESS);
    return h;
}

extern "C" BOOL WINAPI DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer,
                                       DWORD nInBufferSize, LPVOID lpOutBuffer,
                                       DWORD nOutBufferSize, LPDWORD lpBytesReturned,
                                       LPOVERLAPPED lpOverlapped) {
    // A server handle of another kind is treated as not served and goes through the local lookup,
    // which decides whether it is a device.
    std::shared_ptr<remote::ServerObject> served = remote::ServerObjectOf(hDevice);
    if (served && served->Kind() != remote::ServerObject::Type::Device)
        served = nullptr;
    std::shared_ptr<DeviceFile> file = served ? nullptr : LookupHandleAs<DeviceFile>(hDevice);
    if (!file && !served) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (lpOverlapped != nullptr) {
        // No device handle is opened for overlapped I/O.
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // A null buffer is accepted only with size zero. The count pointer is required because
    // IoControl writes through it on success and failure alike.
    if (lpBytesReturned == nullptr || (lpInBuffer == nullptr && nInBufferSize != 0) ||
        (lpOutBuffer == nullptr && nOutBufferSize != 0)) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    if (served)
        return remote::DeviceControl(*served, dwIoControlCode, lpInBuffer, nInBufferSize,
                                     lpOutBuffer, nOutBufferSize, lpBytesReturned);
    return file->IoControl(dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize,
                           lpBytesReturned);
}

extern "C" DWORD WINAPI QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax) {
    if (lpTargetPath == nullptr && ucchMax != 0) {
        SetLastError(ERROR_NOACCESS);
        return 0;
    }
    std::vector<std::string> items;
    {
        DeviceTable& t = Table();
        std::lock_guard<std::mutex> hold(t.Lock);
        if (lpDeviceName == nullptr) {
            // Every DOS name: those defined by programs, then the devices' own.
            for (auto& d : t.DosNames)
                items.push_back(d.Name);
            // A device whose name a program has also defined was listed by the loop above and is
            // skipped here, so it appears once.
            for (auto& d : t.Devices)
                if ((d->Flags & DEVICE_DOS_NAME) && !t.FindDos(d->Name))
                    items.push_back(d->Name);
        } else {
            items = t.TargetsOf(lpDeviceName);
            if (items.empty()) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return 0;
            }
        }
    }
    // A list of terminated strings closed by one more terminator.
    size_t need = 1;
    for (auto& s : items)
        need += s.size() + 1;
    // Nothing is written unless the whole list fits: "ABC" and "DE" need 4 + 3 + 1 = 8. The need
    // is at least 1, so this also turns away a null buffer, which gets this far only with a size
    // of 0.
    if (need > ucchMax) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    char* p = lpTargetPath;
    for (auto& s : items) {
        memcpy(p, s.c_str(), s.size() + 1);
        p += s.size() + 1;
    }
    *p = '\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(need);
}

extern "C" BOOL WINAPI DefineDosDeviceA(DWORD dwFlags, LPCSTR lpDeviceName, LPCSTR lpTargetPath) {
    if (lpDeviceName == nullptr || *lpDeviceName == '\0' || strchr(lpDeviceName, '\\')) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string target;
    if (lpTargetPath != nullptr)
        target = (dwFlags & DDD_RAW_TARGET_PATH) ? std::string(lpTargetPath)
                                                 : DOS_PATH_ROOT + std::string(lpTargetPath);
    DeviceTable& t = Table();
    std::lock_guard<std::mutex> hold(t.Lock);
    DosName* dos = t.FindDos(lpDeviceName);
    if (!(dwFlags & DDD_REMOVE_DEFINITION)) {
        if (lpTargetPath == nullptr || *lpTargetPath == '\0') {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        if (dos == nullptr) {
            // Growing the vector may move its elements, so the pointer is taken afresh from the
            // back.
            t.DosNames.push_back(DosName{lpDeviceName, {}});
            dos = &t.DosNames.back();
        }
        // The front position puts the definition in force. Duplicates are kept, so a target
        // defined twice takes two removals.
        dos->Targets.insert(dos->Targets.begin(), target);
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    // Removal: without a target the newest definition goes; with one, the newest definition
    // equal to it (exact match) or beginning with it.
    if (dos == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // Stands for the newest definition when no target is given; the list has at least one.
    auto it = dos->Targets.begin();
    if (lpTargetPath != nullptr) {
        std::string u = Upper(target);
        bool exact = (dwFlags & DDD_EXACT_MATCH_ON_REMOVE) != 0;
        it = std::find_if(dos->Targets.begin(), dos->Targets.end(), [&](const std::string& s) {
            std::string us = Upper(s);
            return exact ? us == u : us.compare(0, u.size(), u) == 0;
        });
    }
    if (it == dos->Targets.end()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    dos->Targets.erase(it);
    // Erasing a target leaves DosNames in place, so the pointer is still good and its distance
    // from the start is the index to erase.
    if (dos->Targets.empty())
        t.DosNames.erase(t.DosNames.begin() + (dos - t.DosNames.data()));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

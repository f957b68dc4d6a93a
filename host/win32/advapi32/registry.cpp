// Registry functions (advapi32) over the machine's hive.
//
// One mutex guards the hive and the handle table; it is held only for in-memory work, never
// across file I/O or anything that waits, so it cannot take part in a deadlock with the
// scheduler. A change is written to the machine's registry.reg outside that lock, before its
// call returns, one change at a time (Commit).
#include "registry.h"

#include "kernel/kernel.h"
#include "machine/machine.h"
#include "registry_hive.h"
#include "registry_remote.h"
#include "server/client.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>

using namespace qxhost::reg;

namespace {

struct Slot {
    std::shared_ptr<Key> key; // empty when free
    REGSAM access = 0;
    uint32_t generation = 1;
    bool machine = false; // opened under HKEY_LOCAL_MACHINE
};

struct Registry {
    std::mutex mu; // the hive, the handles, `path`, `kept`
    Hive hive;
    std::vector<Slot> slots;
    std::vector<uint32_t> freeSlots;
    bool machineWriteAccess = true; // false: a user without administrator rights
    size_t openCount = 0;
    std::string path;
    std::string kept; // the copy of a file that could not all be read, as it was read

    // One change, and the write of the file with it, at a time; taken before `mu`, never inside
    // it. It guards what follows too.
    std::mutex saveMu;
    bool saveFailing = false;             // the last write of the file failed
    qxhost::RegistrySaveFailures unsaved; // since the hive was attached
};

// Never destroyed: threads may still use the registry while the process exits.
Registry& R() {
    static Registry* r = new Registry;
    return *r;
}

std::atomic<bool> g_attached{false};

void EnsureAttached() {
    if (!g_attached.load(std::memory_order_acquire))
        qxhost::MachineEnsureOpen();
}

// Handle values: multiples of 4 as on Windows, with the slot in bits 2..17 and a generation in
// bits 18..25, so that a closed handle is refused even after its slot is reused.
constexpr uint32_t MAX_SLOTS = 0xFFFF;
constexpr uint32_t GENERATION_MASK = 0xFF;

HKEY EncodeHandle(uint32_t slot, uint32_t generation) {
    return reinterpret_cast<HKEY>(static_cast<uintptr_t>(
        (static_cast<uint64_t>(generation & GENERATION_MASK) << 18) | ((slot + 1) << 2)));
}

bool DecodeHandle(HKEY h, uint32_t* slot, uint32_t* generation) {
    uint64_t v = reinterpret_cast<uintptr_t>(h);
    if ((v & 3) != 0 || (v >> 26) != 0)
        return false;
    uint32_t s = static_cast<uint32_t>((v >> 2) & 0xFFFF);
    if (s == 0)
        return false;
    *slot = s - 1;
    *generation = static_cast<uint32_t>(v >> 18);
    return true;
}

// The predefined roots: HKEY_CLASSES_ROOT + 0..6; performance and dynamic data are not kept.
int PredefinedRoot(HKEY h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    uintptr_t base = reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT);
    switch (v - base) {
    case 0:
        return ROOT_CLASSES_ROOT;
    case 1:
        return ROOT_CURRENT_USER;
    case 2:
        return ROOT_LOCAL_MACHINE;
    case 3:
        return ROOT_USERS;
    case 5:
        return ROOT_CURRENT_CONFIG;
    default:
        return -1;
    }
}

bool IsPredefinedValue(HKEY h) {
    uintptr_t v = reinterpret_cast<uintptr_t>(h);
    return v - reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT) <= 6;
}

REGSAM NormaliseAccess(REGSAM sam) {
    REGSAM r = sam & KEY_ALL_ACCESS;
    if (sam & GENERIC_READ)
        r |= KEY_READ;
    if (sam & GENERIC_WRITE)
        r |= KEY_WRITE;
    if (sam & GENERIC_EXECUTE)
        r |= KEY_EXECUTE;
    if (sam & (GENERIC_ALL | MAXIMUM_ALLOWED))
        r |= KEY_ALL_ACCESS;
    return r;
}

// The slot an opened handle names, or null. Caller holds `mu`.
Slot* FindSlot(Registry& r, HKEY h) {
    uint32_t slot, generation;
    if (!DecodeHandle(h, &slot, &generation) || slot >= r.slots.size() || !r.slots[slot].key ||
        (r.slots[slot].generation & GENERATION_MASK) != generation)
        return nullptr;
    return &r.slots[slot];
}

// Finds the key behind a handle and checks that the handle grants `need`. Caller holds `mu`.
LONG Lookup(Registry& r, HKEY h, REGSAM need, Key** key, REGSAM* access = nullptr) {
    REGSAM granted;
    int root = PredefinedRoot(h);
    if (root >= 0) {
        *key = r.hive.roots[root].get();
        granted = KEY_ALL_ACCESS;
    } else {
        Slot* slot = FindSlot(r, h);
        if (!slot)
            return ERROR_INVALID_HANDLE;
        if (slot->key->deleted)
            return ERROR_KEY_DELETED;
        *key = slot->key.get();
        granted = slot->access;
    }
    if ((granted & need) != need)
        return ERROR_ACCESS_DENIED;
    if (access)
        *access = granted;
    return ERROR_SUCCESS;
}

// Whether a key opened through `parent` lies under HKEY_LOCAL_MACHINE. Caller holds `mu`.
bool UnderMachine(Registry& r, HKEY parent) {
    if (PredefinedRoot(parent) == ROOT_LOCAL_MACHINE)
        return true;
    Slot* slot = FindSlot(r, parent);
    return slot != nullptr && slot->machine;
}

constexpr REGSAM KEY_WRITE_RIGHTS =
    KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE | WRITE_DAC | WRITE_OWNER;

// The access a new handle gets. A user without administrator rights reads the machine's keys
// only: asking for more fails with ERROR_ACCESS_DENIED, MAXIMUM_ALLOWED gives read access.
LONG GrantedAccess(Registry& r, HKEY parent, REGSAM desired, REGSAM* granted) {
    *granted = NormaliseAccess(desired);
    if (r.machineWriteAccess || !UnderMachine(r, parent))
        return ERROR_SUCCESS;
    if (desired & MAXIMUM_ALLOWED)
        *granted &= KEY_READ;
    return (*granted & KEY_WRITE_RIGHTS) != 0 ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

LONG NewHandle(Registry& r, Key* key, REGSAM access, HKEY* out, bool machine = false) {
    uint32_t slot;
    if (!r.freeSlots.empty()) {
        slot = r.freeSlots.back();
        r.freeSlots.pop_back();
    } else {
        if (r.slots.size() >= MAX_SLOTS)
            return ERROR_NOT_ENOUGH_MEMORY;
        slot = static_cast<uint32_t>(r.slots.size());
        r.slots.emplace_back();
    }
    Slot& s = r.slots[slot];
    s.key = key->shared_from_this();
    s.access = access;
    s.machine = machine;
    ++r.openCount;
    *out = EncodeHandle(slot, s.generation);
    return ERROR_SUCCESS;
}

void CloseAllHandles(Registry& r) {
    for (uint32_t i = 0; i < r.slots.size(); ++i) {
        if (!r.slots[i].key)
            continue;
        r.slots[i].key.reset();
        ++r.slots[i].generation;
        r.freeSlots.push_back(i);
    }
    r.openCount = 0;
}

// Checks a subkey path before anything is looked up or made: no leading backslash, no empty
// part, every part a name we can keep. One trailing backslash is allowed, as on Windows.
LONG CheckPath(std::string_view path) {
    if (path.empty())
        return ERROR_SUCCESS;
    if (path.front() == '\\')
        return ERROR_BAD_PATHNAME;
    if (path.back() == '\\')
        path.remove_suffix(1);
    while (true) {
        size_t next = path.find('\\');
        std::string_view part = path.substr(0, next);
        if (part.empty())
            return ERROR_BAD_PATHNAME;
        if (!IsStorableKeyName(part))
            return ERROR_INVALID_PARAMETER;
        if (next == std::string_view::npos)
            return ERROR_SUCCESS;
        path.remove_prefix(next + 1);
    }
}

// Calls `fn` for each part of a checked path; stops when it answers false.
template <class Fn> void ForEachPart(std::string_view path, Fn fn) {
    while (!path.empty()) {
        size_t next = path.find('\\');
        if (!fn(path.substr(0, next)))
            return;
        if (next == std::string_view::npos)
            return;
        path.remove_prefix(next + 1);
    }
}

LONG FindPath(Key* start, std::string_view path, Key** out) {
    Key* key = start;
    ForEachPart(path, [&](std::string_view part) {
        key = key->FindSubkey(part);
        return key != nullptr;
    });
    if (!key)
        return ERROR_FILE_NOT_FOUND;
    *out = key;
    return ERROR_SUCCESS;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Temporary file, flushed, renamed over the old one, then the folder flushed: a reader finds
// either the old hive or the new one, never a part of one. `fault`, when given, is the test's
// fault point: a failure there is a write the disk did not take.
bool WriteFileAtomically(const std::string& path, const std::string& text, std::string* error,
                         const char* fault = nullptr) {
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *error = tmp + ": " + std::strerror(errno);
        return false;
    }
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    int savedErrno = errno;
    if (ok && fault && qxkernel::ShouldFail(fault)) {
        ok = false;
        savedErrno = ENOSPC;
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        *error = tmp + ": " + std::strerror(savedErrno);
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        *error = path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    std::string dir =
        path.substr(0, path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/'));
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// One change of the hive, made and unmade under `mu`. `kept`: whether the file holds what it
// changes (volatile keys it does not). `done` runs under `mu` once the change stands. (The hive
// keeps no write times, which nothing the package does reads: reading the machine clock here
// would make every thread that writes the registry a scheduler thread.)
struct Change {
    std::function<void()> make, unmake, done;
    bool kept = true;
};

// What the machine's log is told of the file's writes: the first failure of a stretch (which goes
// to stderr too), and the first write that succeeds after one.
struct SaveNews {
    std::string line;
    bool failure = false;
};

// Writes the hive with `change` made. The change is made, the text taken and the change unmade
// under `mu`; the text is written with `saveMu` held and `mu` not; the change is made again once
// the file holds it. So no reader sees a change the file does not hold, and a change the file
// cannot take is refused with ERROR_REGISTRY_IO_FAILED, the hive left as it was: what a program
// is told is done is on disk, what it is told failed is nowhere. Called with `saveMu` held.
LONG Commit(Registry& r, const Change& change, SaveNews* news) {
    std::string text, path;
    {
        std::lock_guard<std::mutex> lock(r.mu);
        change.make();
        if (!change.kept || r.path.empty()) {
            if (change.done)
                change.done();
            return ERROR_SUCCESS;
        }
        text = HiveToText(r.hive);
        change.unmake();
        path = r.path;
    }
    std::string error;
    if (!WriteFileAtomically(path, text, &error, qxhost::FAULT_HIVE_SAVE)) {
        if (!r.saveFailing) // once per failing stretch, not once per change
            *news = {"cannot write the hive: " + error +
                         "; changes of the registry are refused until it can be written",
                     true};
        r.saveFailing = true;
        if (r.unsaved.refused++ == 0)
            r.unsaved.first = error;
        return ERROR_REGISTRY_IO_FAILED;
    }
    if (r.saveFailing)
        news->line = "hive written again to " + path;
    r.saveFailing = false;
    std::lock_guard<std::mutex> lock(r.mu);
    change.make();
    if (change.done)
        change.done();
    return ERROR_SUCCESS;
}

void Tell(const SaveNews& news) {
    if (news.line.empty())
        return;
    if (news.failure)
        std::fprintf(stderr, "registry: %s\n", news.line.c_str());
    qxhost::MachineLog("registry", news.line);
}

// One call that may change the hive: `prepare`, under `mu`, checks the call and answers its
// result, filling in the change it makes (none: nothing to write); the change is then
// committed, one at a time.
template <class Prepare> LONG Write(Prepare prepare) {
    Registry& r = R();
    LONG rc;
    SaveNews news;
    {
        std::lock_guard<std::mutex> save(r.saveMu);
        Change change;
        {
            std::lock_guard<std::mutex> lock(r.mu);
            rc = prepare(r, &change);
        }
        if (rc == ERROR_SUCCESS && change.make)
            rc = Commit(r, change, &news);
    }
    Tell(news); // outside the locks: the log reads the clock
    return rc;
}

std::string_view NameOf(LPCSTR name) {
    return name ? std::string_view(name) : std::string_view();
}

// Hands a value's type and data to the caller: a NULL buffer asks for the size only; a short
// one gets ERROR_MORE_DATA and the size needed. Strings stored without their terminator come
// back as stored, with a terminator after them (not counted) when the buffer has room.
LONG CopyValueOut(const Value& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    DWORD size = static_cast<DWORD>(v.data.size());
    if (lpType)
        *lpType = v.type;
    if (!lpData) {
        if (lpcbData)
            *lpcbData = size;
        return ERROR_SUCCESS;
    }
    DWORD capacity = *lpcbData;
    *lpcbData = size;
    if (capacity < size)
        return ERROR_MORE_DATA;
    if (size)
        std::memcpy(lpData, v.data.data(), size);
    bool text = v.type == REG_SZ || v.type == REG_EXPAND_SZ || v.type == REG_MULTI_SZ;
    if (text && size < capacity && (size == 0 || v.data.back() != 0))
        lpData[size] = 0;
    return ERROR_SUCCESS;
}

// The short forms (RegOpenKeyA, RegCreateKeyA) hand back the key itself for an empty name.
LONG SameKey(HKEY hKey, PHKEY phkResult) {
    EnsureAttached();
    if (qxserver::IsClient())
        return qxhost::remote::SameKey(hKey, phkResult);
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    Key* key;
    LONG rc = Lookup(r, hKey, 0, &key);
    *phkResult = rc == ERROR_SUCCESS ? hKey : nullptr;
    return rc;
}

LONG CreateKey(HKEY hKey, LPCSTR lpSubKey, DWORD dwOptions, REGSAM samDesired, PHKEY phkResult,
               LPDWORD lpdwDisposition) {
    EnsureAttached();
    if (qxserver::IsClient())
        return qxhost::remote::RegCreateKeyEx(hKey, lpSubKey, dwOptions, samDesired, phkResult,
                                              lpdwDisposition);
    if (!phkResult)
        return ERROR_BADKEY;
    *phkResult = nullptr;
    bool wantVolatile = (dwOptions & REG_OPTION_VOLATILE) != 0;
    std::string_view path = NameOf(lpSubKey);
    std::shared_ptr<Key> parent;      // the deepest key of the path that is there
    std::vector<std::string> missing; // and the parts of it below that are not
    Key* made = nullptr;
    LONG handled = ERROR_SUCCESS;
    LONG rc = Write([&](Registry& r, Change* change) -> LONG {
        Key* key;
        REGSAM access;
        LONG rc;
        if ((rc = Lookup(r, hKey, 0, &key, &access)) != ERROR_SUCCESS)
            return rc;
        if ((rc = CheckPath(path)) != ERROR_SUCCESS)
            return rc;
        REGSAM granted = 0;
        if ((rc = GrantedAccess(r, hKey, samDesired, &granted)) != ERROR_SUCCESS)
            return rc;
        const bool machine = UnderMachine(r, hKey);
        if (machine && !r.machineWriteAccess)
            access &= ~static_cast<REGSAM>(KEY_CREATE_SUB_KEY);
        ForEachPart(path, [&](std::string_view part) {
            Key* sub = missing.empty() ? key->FindSubkey(part) : nullptr;
            if (sub)
                key = sub;
            else
                missing.emplace_back(part);
            return true;
        });
        if (missing.empty())
            return NewHandle(r, key, granted, phkResult, machine);
        if (!(access & KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        if (key->isVolatile && !wantVolatile)
            return ERROR_CHILD_MUST_BE_VOLATILE;
        parent = key->shared_from_this();
        change->kept = !wantVolatile;
        change->make = [&] {
            made = parent.get();
            for (const std::string& part : missing)
                made = made->AddSubkey(part, wantVolatile);
        };
        change->unmake = [&] { parent->RemoveSubkey(parent->FindSubkey(missing.front())); };
        change->done = [&r, &made, &handled, granted, phkResult, machine] {
            handled = NewHandle(r, made, granted, phkResult, machine);
        };
        return ERROR_SUCCESS;
    });
    if (rc == ERROR_SUCCESS)
        rc = handled;
    if (rc == ERROR_SUCCESS && lpdwDisposition)
        *lpdwDisposition = missing.empty() ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    return rc;
}

// Keeps `text`, a hive file that could not all be read, beside it: "PATH.bad", else (that name
// holding another file's damage) "PATH.2.bad", "PATH.3.bad", ... A copy of the same text is
// kept once, however often the file is opened.
bool KeepDamagedCopy(const std::string& path, const std::string& text, std::string* kept,
                     std::string* error) {
    constexpr int MAX_COPIES = 999;
    for (int n = 1; n <= MAX_COPIES; ++n) {
        const std::string name = n == 1 ? path + ".bad" : path + "." + std::to_string(n) + ".bad";
        std::ifstream in(name, std::ios::binary);
        if (in) {
            const std::string there{std::istreambuf_iterator<char>(in), {}};
            if (there != text)
                continue;
            *kept = name;
            return true;
        }
        *kept = name;
        return WriteFileAtomically(name, text, error);
    }
    *error = "there are " + std::to_string(MAX_COPIES) + " copies already";
    return false;
}

} // namespace

namespace qxhost {

void RegistryAttach(const std::string& path, std::vector<std::string>* problems) {
    std::string text;
    bool exists = false;
    {
        std::ifstream in(path, std::ios::binary);
        if (in) {
            exists = true;
            std::ostringstream ss;
            ss << in.rdbuf();
            text = ss.str();
        }
    }
    std::vector<TextProblem> found;
    Registry& r = R();
    {
        std::lock_guard<std::mutex> save(r.saveMu);
        std::lock_guard<std::mutex> lock(r.mu);
        CloseAllHandles(r);
        r.hive.Clear();
        if (exists)
            HiveFromText(text, &r.hive, &found);
        r.path = path;
        r.saveFailing = false;
        r.unsaved = {};
        r.machineWriteAccess = true;
        r.kept.clear();
    }
    if (!found.empty()) {
        // The next change rewrites the file without the skipped lines; keep the file as read.
        // A copy kept of an earlier damage stays: this one goes beside it, numbered.
        std::string kept, error;
        const bool keptOk = KeepDamagedCopy(path, text, &kept, &error);
        {
            std::lock_guard<std::mutex> lock(r.mu);
            r.kept = keptOk ? kept : path;
        }
        if (problems) {
            for (const TextProblem& p : found)
                problems->push_back(path + ":" + std::to_string(p.line) + ": " + p.what);
            problems->push_back(
                path + ": " +
                (keptOk ? "the file as read is kept in " + kept : "cannot keep a copy: " + error));
        }
    }
    g_attached.store(true, std::memory_order_release);
}

std::string RegistryDamage() {
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.kept;
}

// Nothing is pending: every change was written as it was made, or refused.
void RegistryDetach() {
    Registry& r = R();
    std::lock_guard<std::mutex> save(r.saveMu);
    std::lock_guard<std::mutex> lock(r.mu);
    CloseAllHandles(r);
    r.hive.Clear();
    r.path.clear();
    g_attached.store(false, std::memory_order_release);
}

RegistrySaveFailures RegistryUnsaved() {
    Registry& r = R();
    std::lock_guard<std::mutex> save(r.saveMu);
    return r.unsaved;
}

std::string RegistryText() {
    EnsureAttached();
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    return HiveToText(r.hive);
}

namespace {
// The machine hands its hive file to us whenever one opens.
[[maybe_unused]] const bool g_handedToMachine =
    (MachineSetHiveHandlers(RegistryAttach, RegistryDetach), true);
} // namespace

void RegistrySetMachineWriteAccess(bool granted) {
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    r.machineWriteAccess = granted;
}

size_t RegistryOpenHandleCount() {
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    return r.openCount;
}

} // namespace qxhost

extern "C" {

LONG WINAPI RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass,
                            DWORD dwOptions, REGSAM samDesired,
                            const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                            LPDWORD lpdwDisposition) {
    return CreateKey(hKey, lpSubKey, dwOptions, samDesired, phkResult, lpdwDisposition);
}

LONG WINAPI RegCreateKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    if (phkResult && (!lpSubKey || !*lpSubKey))
        return SameKey(hKey, phkResult);
    return CreateKey(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult, nullptr);
}

LONG WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                          PHKEY phkResult) {
    EnsureAttached();
    if (qxserver::IsClient())
        return qxhost::remote::RegOpenKeyEx(hKey, lpSubKey, samDesired, phkResult);
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    Key* key;
    LONG rc = Lookup(r, hKey, 0, &key);
    std::string_view path = NameOf(lpSubKey);
    if (rc == ERROR_SUCCESS)
        rc = CheckPath(path);
    if (rc == ERROR_SUCCESS)
        rc = FindPath(key, path, &key);
    REGSAM granted = 0;
    if (rc == ERROR_SUCCESS)
        rc = GrantedAccess(r, hKey, samDesired, &granted);
    if (rc == ERROR_SUCCESS)
        rc = NewHandle(r, key, granted, phkResult, UnderMachine(r, hKey));
    return rc;
}

LONG WINAPI RegOpenKeyA(HKEY hKey, LPCSTR lpSubKey, PHKEY phkResult) {
    if (phkResult && (!lpSubKey || !*lpSubKey))
        return SameKey(hKey, phkResult);
    return RegOpenKeyExA(hKey, lpSubKey, 0, MAXIMUM_ALLOWED, phkResult);
}

LONG WINAPI RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                             LPBYTE lpData, LPDWORD lpcbData) {
    EnsureAttached();
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    if (qxserver::IsClient())
        return qxhost::remote::RegQueryValueEx(hKey, lpValueName, lpType, lpData, lpcbData);
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    Key* key;
    LONG rc = Lookup(r, hKey, KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS)
        return rc;
    const Value* v = key->FindValue(NameOf(lpValueName));
    if (!v)
        return ERROR_FILE_NOT_FOUND;
    return CopyValueOut(*v, lpType, lpData, lpcbData);
}

LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType,
                           const BYTE* lpData, DWORD cbData) {
    EnsureAttached();
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    std::string_view name = NameOf(lpValueName);
    if (!IsStorableValueName(name))
        return ERROR_INVALID_PARAMETER;
    if (qxserver::IsClient())
        return qxhost::remote::RegSetValueEx(hKey, lpValueName, dwType, lpData, cbData);
    std::shared_ptr<Key> key;
    std::optional<Value> before; // the value it replaces
    return Write([&](Registry& r, Change* change) -> LONG {
        Key* found;
        LONG rc = Lookup(r, hKey, KEY_SET_VALUE, &found);
        if (rc != ERROR_SUCCESS)
            return rc;
        key = found->shared_from_this();
        if (const Value* v = found->FindValue(name))
            before = *v;
        change->kept = !found->isVolatile;
        change->make = [&] { key->SetValue(name, dwType, lpData, cbData); };
        change->unmake = [&] {
            if (before)
                key->SetValue(before->name, before->type, before->data.data(), before->data.size());
            else
                key->RemoveValue(name);
        };
        return ERROR_SUCCESS;
    });
}

LONG WINAPI RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
    EnsureAttached();
    if (qxserver::IsClient())
        return qxhost::remote::RegDeleteValue(hKey, lpValueName);
    const std::string_view name = NameOf(lpValueName);
    std::shared_ptr<Key> key;
    Value gone;
    size_t at = 0; // its place among the key's values
    return Write([&](Registry& r, Change* change) -> LONG {
        Key* found;
        LONG rc = Lookup(r, hKey, KEY_SET_VALUE, &found);
        if (rc != ERROR_SUCCESS)
            return rc;
        const Value* v = found->FindValue(name);
        if (!v)
            return ERROR_FILE_NOT_FOUND;
        key = found->shared_from_this();
        gone = *v;
        at = static_cast<size_t>(v - found->values.data());
        change->kept = !found->isVolatile;
        change->make = [&] { key->RemoveValue(name); };
        change->unmake = [&] {
            key->values.insert(key->values.begin() + static_cast<std::ptrdiff_t>(at), gone);
        };
        return ERROR_SUCCESS;
    });
}

// A key with subkeys is refused with ERROR_ACCESS_DENIED, as the NT family does (the 9x family
// removed the whole tree; the package deletes trees itself, deepest key first). An empty name
// deletes the key the handle refers to.
LONG WINAPI RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey) {
    EnsureAttached();
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    if (qxserver::IsClient())
        return qxhost::remote::RegDeleteKey(hKey, lpSubKey);
    std::shared_ptr<Key> key;
    return Write([&](Registry& r, Change* change) -> LONG {
        Key* found;
        LONG rc = Lookup(r, hKey, 0, &found);
        std::string_view path = lpSubKey;
        if (rc == ERROR_SUCCESS)
            rc = CheckPath(path);
        if (rc == ERROR_SUCCESS)
            rc = FindPath(found, path, &found);
        if (rc != ERROR_SUCCESS)
            return rc;
        if (!found->parent || !found->subkeys.empty())
            return ERROR_ACCESS_DENIED;
        key = found->shared_from_this();
        change->kept = !found->isVolatile;
        // Open handles keep the key alive, marked deleted.
        change->make = [&] {
            key->deleted = true;
            key->parent->RemoveSubkey(key.get());
        };
        change->unmake = [&] {
            key->deleted = false;
            Key& parent = *key->parent;
            parent.subkeys.insert(parent.subkeys.begin() +
                                      static_cast<std::ptrdiff_t>(parent.SubkeyPosition(key->name)),
                                  key);
        };
        return ERROR_SUCCESS;
    });
}

LONG WINAPI RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName,
                          LPDWORD lpReserved, LPSTR lpClass, LPDWORD lpcchClass,
                          PFILETIME lpftLastWriteTime) {
    EnsureAttached();
    if (!lpName || !lpcchName || lpReserved)
        return ERROR_INVALID_PARAMETER;
    if (qxserver::IsClient())
        return qxhost::remote::RegEnumKeyEx(hKey, dwIndex, lpName, lpcchName, lpClass, lpcchClass,
                                            lpftLastWriteTime);
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    Key* key;
    LONG rc = Lookup(r, hKey, KEY_ENUMERATE_SUB_KEYS, &key);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (dwIndex >= key->subkeys.size())
        return ERROR_NO_MORE_ITEMS;
    const Key& sub = *key->subkeys[dwIndex];
    if (sub.name.size() >= *lpcchName)
        return ERROR_MORE_DATA;
    std::memcpy(lpName, sub.name.c_str(), sub.name.size() + 1);
    *lpcchName = static_cast<DWORD>(sub.name.size());
    if (lpClass && lpcchClass) {
        if (*lpcchClass == 0)
            return ERROR_MORE_DATA;
        lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime)
        *lpftLastWriteTime = sub.lastWrite;
    return ERROR_SUCCESS;
}

LONG WINAPI RegEnumKeyA(HKEY hKey, DWORD dwIndex, LPSTR lpName, DWORD cchName) {
    DWORD size = cchName;
    return RegEnumKeyExA(hKey, dwIndex, lpName, &size, nullptr, nullptr, nullptr, nullptr);
}

LONG WINAPI RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                          LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    EnsureAttached();
    if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    if (qxserver::IsClient())
        return qxhost::remote::RegEnumValue(hKey, dwIndex, lpValueName, lpcchValueName, lpType,
                                            lpData, lpcbData);
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    Key* key;
    LONG rc = Lookup(r, hKey, KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (dwIndex >= key->values.size())
        return ERROR_NO_MORE_ITEMS;
    const Value& v = key->values[dwIndex];
    if (v.name.size() >= *lpcchValueName)
        return ERROR_MORE_DATA;
    std::memcpy(lpValueName, v.name.c_str(), v.name.size() + 1);
    *lpcchValueName = static_cast<DWORD>(v.name.size());
    return CopyValueOut(v, lpType, lpData, lpcbData);
}

LONG WINAPI RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                             LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                             LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                             LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                             PFILETIME lpftLastWriteTime) {
    EnsureAttached();
    if (lpReserved)
        return ERROR_INVALID_PARAMETER;
    if (qxserver::IsClient())
        return qxhost::remote::RegQueryInfoKey(
            hKey, lpClass, lpcchClass, lpcSubKeys, lpcbMaxSubKeyLen, lpcbMaxClassLen, lpcValues,
            lpcbMaxValueNameLen, lpcbMaxValueLen, lpcbSecurityDescriptor, lpftLastWriteTime);
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    Key* key;
    LONG rc = Lookup(r, hKey, KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (lpClass && lpcchClass) {
        if (*lpcchClass == 0)
            return ERROR_MORE_DATA;
        lpClass[0] = 0;
    }
    if (lpcchClass)
        *lpcchClass = 0;
    size_t maxSub = 0, maxName = 0, maxData = 0;
    for (const auto& sub : key->subkeys)
        maxSub = std::max(maxSub, sub->name.size());
    for (const Value& v : key->values) {
        maxName = std::max(maxName, v.name.size());
        maxData = std::max(maxData, v.data.size());
    }
    if (lpcSubKeys)
        *lpcSubKeys = static_cast<DWORD>(key->subkeys.size());
    if (lpcbMaxSubKeyLen)
        *lpcbMaxSubKeyLen = static_cast<DWORD>(maxSub);
    if (lpcbMaxClassLen)
        *lpcbMaxClassLen = 0;
    if (lpcValues)
        *lpcValues = static_cast<DWORD>(key->values.size());
    if (lpcbMaxValueNameLen)
        *lpcbMaxValueNameLen = static_cast<DWORD>(maxName);
    if (lpcbMaxValueLen)
        *lpcbMaxValueLen = static_cast<DWORD>(maxData);
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = key->lastWrite;
    return ERROR_SUCCESS;
}

// Every change is on disk once its call succeeded (a change the file cannot take fails there),
// so there is nothing left to flush.
LONG WINAPI RegFlushKey(HKEY hKey) {
    EnsureAttached();
    if (qxserver::IsClient())
        return qxhost::remote::RegFlushKey(hKey);
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    Key* key;
    return Lookup(r, hKey, 0, &key);
}

LONG WINAPI RegCloseKey(HKEY hKey) {
    if (IsPredefinedValue(hKey))
        return ERROR_SUCCESS;
    if (qxserver::IsClient())
        return qxhost::remote::RegCloseKey(hKey);
    Registry& r = R();
    std::lock_guard<std::mutex> lock(r.mu);
    Slot* slot = FindSlot(r, hKey);
    if (!slot)
        return ERROR_INVALID_HANDLE;
    slot->key.reset();
    ++slot->generation;
    r.freeSlots.push_back(static_cast<uint32_t>(slot - r.slots.data()));
    --r.openCount;
    return ERROR_SUCCESS;
}

} // extern "C"

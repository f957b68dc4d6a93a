// The registry across processes: the client's side of each function (it sends the request and
// copies the answer into the caller's buffers with the same rules as the hive's own functions)
// and the server's handler of each kind (it calls the registry function on the server's hive
// for the process, and keeps the keys the process opened in its handle table).
#include "registry_remote.h"

#include "server/client.h"
#include "server/server.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using qxserver::Reader;
using qxserver::Writer;

namespace {

// Names and paths longer than this are refused; values are bounded by the message size.
constexpr size_t NAME_MAX_BYTES = 32 * 1024;
// Applies on both sides: the client refuses to send a larger value, and the server caps its
// buffers and the data it accepts at the same size.
constexpr size_t DATA_MAX_BYTES = qxserver::MAX_PAYLOAD - 64;

// How much of a value the caller asks for.
enum : uint32_t { WANT_TYPE = 0, WANT_SIZE = 1, WANT_DATA = 2 };

// Handles travel as 64-bit numbers and Key turns them back. The client never looks behind the
// number; it has meaning only in the server's process.
uint64_t Value(HKEY h) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

HKEY Key(uint64_t v) {
    return reinterpret_cast<HKEY>(static_cast<uintptr_t>(v));
}

// NULL and the empty name become the same on the wire. Where they must differ, as in RegDeleteKey,
// the caller checks for NULL before this.
std::string Name(LPCSTR name) {
    return name ? std::string(name) : std::string();
}

// One request; the status the answer starts with, or the failure of the call itself.
LONG Ask(uint16_t kind, const Writer& request, std::string* answer, Reader* reader) {
    // There are two layers of failure: the call may not get through, or it does and the registry
    // function reports its own status. Both come back as one LONG, and an ended server or an
    // answer too short for a status counts as an I/O failure.
    uint32_t error = 0;
    if (!qxserver::Call(kind, request, answer, &error))
        return error == qxserver::SERVER_ENDED ? ERROR_REGISTRY_IO_FAILED
                                               : static_cast<LONG>(error);
    *reader = Reader(*answer);
    uint32_t status = 0;
    if (!reader->U32(&status))
        return ERROR_REGISTRY_IO_FAILED;
    return static_cast<LONG>(status);
}

// The caller's value buffers as the hive's functions fill them (CopyValueOut): a NULL buffer
// asks for the size only, a short one gets ERROR_MORE_DATA and the size needed, and text has a
// terminator after it when there is room.
uint32_t Want(LPBYTE lpData, LPDWORD lpcbData) {
    // A data buffer decides first, and the callers then read *lpcbData for its size. So lpData
    // without lpcbData must not come this far.
    return lpData ? WANT_DATA : lpcbData ? WANT_SIZE : WANT_TYPE;
}

// Reads the fields in the order PutValue writes them, after Ask has taken the status. The type and
// the size needed are handed out for ERROR_MORE_DATA too; the data only on success.
LONG ValueOut(LONG status, Reader& r, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    uint32_t type = 0, size = 0;
    std::string data;
    if (!r.U32(&type) || !r.U32(&size) || !r.Bytes(&data, DATA_MAX_BYTES))
        return ERROR_REGISTRY_IO_FAILED;
    if (lpType)
        *lpType = type;
    if (lpcbData) {
        // The caller's room is saved before the size overwrites it, because the checks below still
        // need it.
        const DWORD room = *lpcbData;
        *lpcbData = size;
        if (status == ERROR_SUCCESS && lpData) {
            // Guards the copy: the answer must carry exactly the size it announces, and that must
            // fit the caller's buffer. A size-only query does not come here, so its missing data
            // is no error.
            if (data.size() != size || room < size)
                return ERROR_REGISTRY_IO_FAILED;
            std::memcpy(lpData, data.data(), size);
            const bool text = type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
            // Text stored as abc without a terminator has size 3. With room for 4, a NUL goes into
            // the fourth byte while the reported size stays 3; with room for 3 nothing is added.
            if (text && size < room && (size == 0 || data.back() != 0))
                lpData[size] = 0;
        }
    }
    return status;
}

} // namespace

namespace qxhost::remote {

LONG RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, PHKEY phkResult) {
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    Writer w;
    w.U64(Value(hKey)).Text(Name(lpSubKey)).U32(samDesired);
    std::string answer;
    // An empty placeholder that Ask replaces. The answer string is declared beside it so that the
    // text being read lives as long as its reader.
    Reader r{std::string_view()};
    LONG rc = Ask(qxserver::KIND_REG_OPEN, w, &answer, &r);
    uint64_t key = 0;
    if (rc == ERROR_SUCCESS && !r.U64(&key))
        return ERROR_REGISTRY_IO_FAILED;
    *phkResult = rc == ERROR_SUCCESS ? Key(key) : nullptr;
    return rc;
}

LONG RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD dwOptions, REGSAM samDesired, PHKEY phkResult,
                    LPDWORD lpdwDisposition) {
    if (!phkResult)
        return ERROR_BADKEY;
    *phkResult = nullptr;
    Writer w;
    w.U64(Value(hKey)).Text(Name(lpSubKey)).U32(dwOptions).U32(samDesired);
    std::string answer;
    Reader r{std::string_view()};
    LONG rc = Ask(qxserver::KIND_REG_CREATE, w, &answer, &r);
    uint64_t key = 0;
    uint32_t disposition = 0;
    // The key and the disposition are read only on success, as the server sends nothing after a
    // failed status.
    if (rc == ERROR_SUCCESS && (!r.U64(&key) || !r.U32(&disposition)))
        return ERROR_REGISTRY_IO_FAILED;
    if (rc == ERROR_SUCCESS) {
        *phkResult = Key(key);
        if (lpdwDisposition)
            *lpdwDisposition = disposition;
    }
    return rc;
}

// Lets the server check the handle and then gives the caller the same handle back instead of a new
// one. No second entry is made in the process's table, so one close ends both uses.
LONG SameKey(HKEY hKey, PHKEY phkResult) {
    Writer w;
    w.U64(Value(hKey));
    std::string answer;
    Reader r{std::string_view()};
    LONG rc = Ask(qxserver::KIND_REG_CHECK, w, &answer, &r);
    *phkResult = rc == ERROR_SUCCESS ? hKey : nullptr;
    return rc;
}

LONG RegCloseKey(HKEY hKey) {
    Writer w;
    w.U64(Value(hKey));
    std::string answer;
    Reader r{std::string_view()};
    return Ask(qxserver::KIND_REG_CLOSE, w, &answer, &r);
}

LONG RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD lpType, LPBYTE lpData,
                     LPDWORD lpcbData) {
    Writer w;
    w.U64(Value(hKey)).Text(Name(lpValueName)).U32(Want(lpData, lpcbData));
    // The room is sent along so that the server can decide between success and ERROR_MORE_DATA;
    // without a data buffer it is 0 and not used.
    w.U32(lpData ? *lpcbData : 0);
    std::string answer;
    Reader r{std::string_view()};
    LONG rc = Ask(qxserver::KIND_REG_QUERY, w, &answer, &r);
    // Only these two statuses are followed by fields worth reading. An invalid handle, for one, is
    // answered with the status alone.
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA)
        return rc;
    return ValueOut(rc, r, lpType, lpData, lpcbData);
}

LONG RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD dwType, const BYTE* lpData, DWORD cbData) {
    // NULL is accepted with a size of 0, which sets an empty value.
    if (!lpData && cbData)
        return ERROR_NOACCESS;
    if (cbData > DATA_MAX_BYTES)
        return ERROR_INVALID_PARAMETER;
    Writer w;
    w.U64(Value(hKey)).Text(Name(lpValueName)).U32(dwType).Bytes(lpData, cbData);
    std::string answer;
    Reader r{std::string_view()};
    return Ask(qxserver::KIND_REG_SET, w, &answer, &r);
}

LONG RegDeleteValue(HKEY hKey, LPCSTR lpValueName) {
    Writer w;
    w.U64(Value(hKey)).Text(Name(lpValueName));
    std::string answer;
    Reader r{std::string_view()};
    return Ask(qxserver::KIND_REG_DELETE_VALUE, w, &answer, &r);
}

LONG RegDeleteKey(HKEY hKey, LPCSTR lpSubKey) {
    // Name would turn NULL into the empty name, and the server could no longer tell the two apart.
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    Writer w;
    w.U64(Value(hKey)).Text(lpSubKey);
    std::string answer;
    Reader r{std::string_view()};
    return Ask(qxserver::KIND_REG_DELETE_KEY, w, &answer, &r);
}

LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPSTR lpClass,
                  LPDWORD lpcchClass, PFILETIME lpftLastWriteTime) {
    Writer w;
    // The class counts as asked for only when both its buffer and its length are given. The server
    // is told so with a flag, since a length of 0 alone could mean either.
    const bool withClass = lpClass && lpcchClass;
    w.U64(Value(hKey)).U32(dwIndex).U32(*lpcchName).U32(withClass ? 1 : 0);
    w.U32(withClass ? *lpcchClass : 0);
    std::string answer;
    Reader r{std::string_view()};
    LONG rc = Ask(qxserver::KIND_REG_ENUM_KEY, w, &answer, &r);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::string name;
    uint32_t low = 0, high = 0;
    // The name needs room for its terminator as well: "Run" takes a buffer of at least 4 and
    // reports a length of 3. The check protects the copy below, whatever the answer holds.
    if (!r.Text(&name, NAME_MAX_BYTES) || !r.U32(&low) || !r.U32(&high) ||
        name.size() >= *lpcchName)
        return ERROR_REGISTRY_IO_FAILED;
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcchName = static_cast<DWORD>(name.size());
    if (withClass) {
        lpClass[0] = 0;
        *lpcchClass = 0;
    }
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{low, high};
    return ERROR_SUCCESS;
}

LONG RegEnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                  LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    Writer w;
    w.U64(Value(hKey)).U32(dwIndex).U32(*lpcchValueName).U32(Want(lpData, lpcbData));
    w.U32(lpData ? *lpcbData : 0);
    std::string answer;
    Reader r{std::string_view()};
    LONG rc = Ask(qxserver::KIND_REG_ENUM_VALUE, w, &answer, &r);
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA)
        return rc;
    // The name comes between the status and the value's fields, so it must be read before ValueOut
    // takes over the reader.
    std::string name;
    if (!r.Text(&name, NAME_MAX_BYTES))
        return ERROR_REGISTRY_IO_FAILED;
    // A name too long for its buffer is refused before any value is read.
    if (name.size() >= *lpcchValueName)
        return ERROR_MORE_DATA;
    // Copies the terminator too, while the length handed back leaves it out. The name is delivered
    // even when the value's data turns out not to fit and the result is ERROR_MORE_DATA.
    std::memcpy(lpValueName, name.c_str(), name.size() + 1);
    *lpcchValueName = static_cast<DWORD>(name.size());
    return ValueOut(rc, r, lpType, lpData, lpcbData);
}

LONG RegQueryInfoKey(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpcSubKeys,
                     LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                     LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                     LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime) {
    Writer w;
    w.U64(Value(hKey));
    std::string answer;
    Reader r{std::string_view()};
    LONG rc = Ask(qxserver::KIND_REG_INFO, w, &answer, &r);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Six counts in the order ServeInfo sends them, which is also the order of the `out` table
    // below. Changing one of the three means changing all.
    uint32_t v[6] = {}, low = 0, high = 0;
    for (uint32_t& x : v)
        if (!r.U32(&x))
            return ERROR_REGISTRY_IO_FAILED;
    if (!r.U32(&low) || !r.U32(&high))
        return ERROR_REGISTRY_IO_FAILED;
    // Keys have no class here, as in the machine's own registry.
    if (lpClass && lpcchClass) {
        // Even an empty class needs one byte for its terminator.
        if (*lpcchClass == 0)
            return ERROR_MORE_DATA;
        lpClass[0] = 0;
    }
    if (lpcchClass)
        *lpcchClass = 0;
    // Each of these pointers may be NULL, and the loop skips those the caller left out.
    LPDWORD out[6] = {lpcSubKeys, lpcbMaxSubKeyLen,    lpcbMaxClassLen,
                      lpcValues,  lpcbMaxValueNameLen, lpcbMaxValueLen};
    for (int i = 0; i < 6; ++i)
        if (out[i])
            *out[i] = v[i];
    if (lpcbSecurityDescriptor)
        *lpcbSecurityDescriptor = 0;
    if (lpftLastWriteTime)
        *lpftLastWriteTime = FILETIME{low, high};
    return ERROR_SUCCESS;
}

LONG RegFlushKey(HKEY hKey) {
    Writer w;
    w.U64(Value(hKey));
    std::string answer;
    Reader r{std::string_view()};
    return Ask(qxserver::KIND_REG_FLUSH, w, &answer, &r);
}

} // namespace qxhost::remote

// ---- The server's side ------------------------------------------------------------------------

namespace {

using qxserver::HandleKind;
using qxserver::Peer;

bool Predefined(uint64_t v) {
    // One unsigned comparison for seven handle values in a row. A number below the first wraps
    // round to a huge one and fails the test as well.
    return v - Value(HKEY_CLASSES_ROOT) <= 6;
}

// The key a process names: a predefined root, or one of its own open keys.
bool KeyOf(Peer& peer, uint64_t v, HKEY* key) {
    // The number comes from another process, so it is looked up in that process's own table before
    // it is used as a handle. A key opened by a different process is refused even though it is
    // open in the server.
    if (!Predefined(v) && !peer.Owns(HandleKind::RegistryKey, v))
        return false;
    *key = Key(v);
    return true;
}

void Keep(Peer& peer, HKEY key) {
    // The key is entered with the action that closes it, so the table needs no knowledge of
    // registry keys. ServeClose takes the key out of the table before closing it itself.
    peer.Own(HandleKind::RegistryKey, Value(key), [key] { ::RegCloseKey(key); });
}

// Pattern for the handlers here: false means the request could not be read, true that an answer
// was written, be it only an error status. The fields are read in the order the client's function
// of the same purpose wrote them.
bool ServeOpen(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    std::string sub;
    uint32_t sam = 0;
    if (!in.U64(&v) || !in.Text(&sub, NAME_MAX_BYTES) || !in.U32(&sam))
        return false;
    HKEY parent, key = nullptr;
    if (!KeyOf(peer, v, &parent)) {
        out.U32(ERROR_INVALID_HANDLE);
        return true;
    }
    // The leading :: picks the global registry function, which works on the server's hive, and not
    // the client's function in qxhost::remote.
    LONG rc = ::RegOpenKeyExA(parent, sub.c_str(), 0, sam, &key);
    out.U32(static_cast<uint32_t>(rc));
    if (rc == ERROR_SUCCESS) {
        // The key is entered in the table before its number goes into the answer, so the process
        // can use it in its next request.
        Keep(peer, key);
        out.U64(Value(key));
    }
    return true;
}

bool ServeCreate(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    std::string sub;
    uint32_t options = 0, sam = 0;
    if (!in.U64(&v) || !in.Text(&sub, NAME_MAX_BYTES) || !in.U32(&options) || !in.U32(&sam))
        return false;
    HKEY parent, key = nullptr;
    if (!KeyOf(peer, v, &parent)) {
        out.U32(ERROR_INVALID_HANDLE);
        return true;
    }
    DWORD disposition = 0;
    LONG rc = ::RegCreateKeyExA(parent, sub.c_str(), 0, nullptr, options, sam, nullptr, &key,
                                &disposition);
    out.U32(static_cast<uint32_t>(rc));
    if (rc == ERROR_SUCCESS) {
        Keep(peer, key);
        out.U64(Value(key)).U32(disposition);
    }
    return true;
}

// The answer is a status and nothing more, because SameKey hands out the handle the caller already
// has.
bool ServeCheck(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    if (!in.U64(&v))
        return false;
    HKEY key, same = nullptr;
    LONG rc = KeyOf(peer, v, &key) ? ::RegOpenKeyA(key, "", &same) : ERROR_INVALID_HANDLE;
    out.U32(static_cast<uint32_t>(rc));
    return true;
}

bool ServeClose(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    if (!in.U64(&v))
        return false;
    // Predefined roots are never entered in the table, so closing one succeeds here without doing
    // anything.
    if (Predefined(v)) {
        out.U32(ERROR_SUCCESS);
        return true;
    }
    // Only the process's own key, and only once.
    if (!peer.Disown(HandleKind::RegistryKey, v)) {
        out.U32(ERROR_INVALID_HANDLE);
        return true;
    }
    out.U32(static_cast<uint32_t>(::RegCloseKey(Key(v))));
    return true;
}

// A value's type, size and (asked for and there) data, as the client's ValueOut reads them.
void PutValue(Writer& out, LONG rc, DWORD type, DWORD size, const std::vector<BYTE>& data) {
    out.U32(static_cast<uint32_t>(rc)).U32(type).U32(size);
    // Data goes along only on success, and never more than the buffer holds. After a size-only
    // query the buffer is empty, so `size` is sent with no bytes behind it.
    out.Bytes(data.data(), rc == ERROR_SUCCESS ? std::min<size_t>(size, data.size()) : 0);
}

bool ServeQuery(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    std::string name;
    uint32_t want = 0, room = 0;
    // A `want` beyond the known values makes the request malformed, so the code below has just
    // three cases to tell apart.
    if (!in.U64(&v) || !in.Text(&name, NAME_MAX_BYTES) || !in.U32(&want) || !in.U32(&room) ||
        want > WANT_DATA)
        return false;
    HKEY key;
    if (!KeyOf(peer, v, &key)) {
        out.U32(ERROR_INVALID_HANDLE);
        return true;
    }
    // The room is a number from the client, so the buffer is capped at what an answer may carry
    // before it is allocated.
    std::vector<BYTE> data(want == WANT_DATA ? std::min<size_t>(room, DATA_MAX_BYTES) : 0);
    DWORD type = 0, size = static_cast<DWORD>(data.size());
    // Repeats the caller's question with matching NULLs: type only passes no size pointer, size
    // only passes no buffer, and a data query passes both. The caller's own pointers mean nothing
    // in this process.
    LONG rc = ::RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                 want == WANT_DATA ? data.data() : nullptr,
                                 want == WANT_TYPE ? nullptr : &size);
    PutValue(out, rc, type, size, data);
    return true;
}

bool ServeSet(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    std::string name, data;
    uint32_t type = 0;
    if (!in.U64(&v) || !in.Text(&name, NAME_MAX_BYTES) || !in.U32(&type) ||
        !in.Bytes(&data, DATA_MAX_BYTES))
        return false;
    HKEY key;
    // The data was read with its length, so NUL bytes inside a binary value arrive unchanged.
    LONG rc = KeyOf(peer, v, &key) ? ::RegSetValueExA(key, name.c_str(), 0, type,
                                                      reinterpret_cast<const BYTE*>(data.data()),
                                                      static_cast<DWORD>(data.size()))
                                   : ERROR_INVALID_HANDLE;
    out.U32(static_cast<uint32_t>(rc));
    return true;
}

bool ServeDeleteValue(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    std::string name;
    if (!in.U64(&v) || !in.Text(&name, NAME_MAX_BYTES))
        return false;
    HKEY key;
    LONG rc = KeyOf(peer, v, &key) ? ::RegDeleteValueA(key, name.c_str()) : ERROR_INVALID_HANDLE;
    out.U32(static_cast<uint32_t>(rc));
    return true;
}

bool ServeDeleteKey(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    std::string sub;
    if (!in.U64(&v) || !in.Text(&sub, NAME_MAX_BYTES))
        return false;
    HKEY key;
    LONG rc = KeyOf(peer, v, &key) ? ::RegDeleteKeyA(key, sub.c_str()) : ERROR_INVALID_HANDLE;
    out.U32(static_cast<uint32_t>(rc));
    return true;
}

bool ServeEnumKey(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    uint32_t index = 0, room = 0, withClass = 0, classRoom = 0;
    if (!in.U64(&v) || !in.U32(&index) || !in.U32(&room) || !in.U32(&withClass) ||
        !in.U32(&classRoom))
        return false;
    HKEY key;
    if (!KeyOf(peer, v, &key)) {
        out.U32(ERROR_INVALID_HANDLE);
        return true;
    }
    // One byte more than the function is told about in `cch`. The limit on the room keeps a large
    // number from the client from becoming a large allocation.
    std::vector<char> name(std::min<size_t>(room, NAME_MAX_BYTES) + 1);
    DWORD cch = static_cast<DWORD>(std::min<size_t>(room, NAME_MAX_BYTES));
    char cls[1] = {};
    // Keys have no class, so one byte is enough for the terminator. All that matters of the
    // client's class length is whether it was zero.
    DWORD clsRoom = classRoom ? 1 : 0;
    FILETIME time{};
    LONG rc = ::RegEnumKeyExA(key, index, name.data(), &cch, nullptr, withClass ? cls : nullptr,
                              withClass ? &clsRoom : nullptr, &time);
    out.U32(static_cast<uint32_t>(rc));
    if (rc == ERROR_SUCCESS)
        out.Text(std::string(name.data(), cch)).U32(time.dwLowDateTime).U32(time.dwHighDateTime);
    return true;
}

bool ServeEnumValue(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    uint32_t index = 0, nameRoom = 0, want = 0, room = 0;
    if (!in.U64(&v) || !in.U32(&index) || !in.U32(&nameRoom) || !in.U32(&want) || !in.U32(&room) ||
        want > WANT_DATA)
        return false;
    HKEY key;
    if (!KeyOf(peer, v, &key)) {
        out.U32(ERROR_INVALID_HANDLE);
        return true;
    }
    std::vector<char> name(std::min<size_t>(nameRoom, NAME_MAX_BYTES) + 1);
    DWORD cch = static_cast<DWORD>(std::min<size_t>(nameRoom, NAME_MAX_BYTES));
    std::vector<BYTE> data(want == WANT_DATA ? std::min<size_t>(room, DATA_MAX_BYTES) : 0);
    DWORD type = 0, size = static_cast<DWORD>(data.size());
    LONG rc = ::RegEnumValueA(key, index, name.data(), &cch, nullptr, &type,
                              want == WANT_DATA ? data.data() : nullptr,
                              want == WANT_TYPE ? nullptr : &size);
    // These failures, the end of the enumeration among them, are answered with the status alone,
    // and the client stops reading there too.
    if (rc != ERROR_SUCCESS && rc != ERROR_MORE_DATA) {
        out.U32(static_cast<uint32_t>(rc));
        return true;
    }
    // ERROR_MORE_DATA may mean the name or the data was too long, and `cch` tells which. For a
    // name that did not fit, a filler as long as the client's buffer is sent: with room for 4 it
    // is 4 long, so the client's own length check fails and it returns ERROR_MORE_DATA without
    // looking for value fields.
    if (rc == ERROR_MORE_DATA && cch >= nameRoom) {
        // The name itself did not fit: nothing of the value was read.
        out.U32(static_cast<uint32_t>(rc)).Text(std::string(nameRoom, '?'));
        return true;
    }
    out.U32(static_cast<uint32_t>(rc)).Text(std::string(name.data(), cch));
    // From here on the layout is the one PutValue writes after the status, so the client can use
    // ValueOut for both kinds of request.
    out.U32(type).U32(size);
    out.Bytes(data.data(), rc == ERROR_SUCCESS ? std::min<size_t>(size, data.size()) : 0);
    return true;
}

bool ServeInfo(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    if (!in.U64(&v))
        return false;
    HKEY key;
    if (!KeyOf(peer, v, &key)) {
        out.U32(ERROR_INVALID_HANDLE);
        return true;
    }
    // Filled in the order of the function's parameters: subkeys, longest subkey name, longest
    // class, values, longest value name, longest data. RegQueryInfoKey hands them out by position.
    DWORD n[6] = {};
    FILETIME time{};
    LONG rc = ::RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &n[0], &n[1], &n[2], &n[3], &n[4],
                                 &n[5], nullptr, &time);
    out.U32(static_cast<uint32_t>(rc));
    if (rc == ERROR_SUCCESS) {
        for (DWORD x : n)
            out.U32(x);
        out.U32(time.dwLowDateTime).U32(time.dwHighDateTime);
    }
    return true;
}

bool ServeFlush(Peer& peer, Reader& in, Writer& out) {
    uint64_t v = 0;
    if (!in.U64(&v))
        return false;
    HKEY key;
    LONG rc = KeyOf(peer, v, &key) ? ::RegFlushKey(key) : ERROR_INVALID_HANDLE;
    out.U32(static_cast<uint32_t>(rc));
    return true;
}

// Runs while the program's static objects are set up and ties each request kind to its handler.
// The variable exists only to make that happen; its value is not used. A new kind needs a line
// here as well as its handler and its client function.
[[maybe_unused]] const bool g_served = [] {
    using namespace qxserver;
    AddHandler(KIND_REG_OPEN, ServeOpen);
    AddHandler(KIND_REG_CREATE, ServeCreate);
    AddHandler(KIND_REG_CHECK, ServeCheck);
    AddHandler(KIND_REG_CLOSE, ServeClose);
    AddHandler(KIND_REG_QUERY, ServeQuery);
    AddHandler(KIND_REG_SET, ServeSet);
    AddHandler(KIND_REG_DELETE_VALUE, ServeDeleteValue);
    AddHandler(KIND_REG_DELETE_KEY, ServeDeleteKey);
    AddHandler(KIND_REG_ENUM_KEY, ServeEnumKey);
    AddHandler(KIND_REG_ENUM_VALUE, ServeEnumValue);
    AddHandler(KIND_REG_INFO, ServeInfo);
    AddHandler(KIND_REG_FLUSH, ServeFlush);
    return true;
}();

} // namespace

// The machine server's message framing and payload fields.
#include "protocol.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qxserver {

namespace {

// Appends the low `bytes` bytes of `v`, lowest first, whatever the host's own byte order: 0x0102
// in two bytes becomes 02 01. Get must mirror this.
void Put(std::string* out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Does no bounds check: the caller has made sure that `bytes` bytes lie at `at`.
uint64_t Get(std::string_view in, size_t at, int bytes) {
    uint64_t v = 0;
    // The step through unsigned char matters: where char is signed, a byte of 0xFF would widen to
    // all ones and overwrite the higher bytes already due to other positions.
    for (int i = 0; i < bytes; ++i)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    return v;
}

} // namespace

// Names for messages to people; a kind without a case here gives "unknown" rather than failing.
// The strings are literals, so the caller never frees them.
const char* KindName(uint16_t kind) {
    switch (kind) {
    case KIND_HELLO:
        return "hello";
    case KIND_PROCESSES:
        return "processes";
    case KIND_STOP:
        return "stop";
    case KIND_PING:
        return "ping";
    case KIND_IDLE:
        return "idle";
    case KIND_ADMIT_CHILD:
        return "admit child";
    case KIND_IN_SESSION:
        return "in session";
    case KIND_REG_OPEN:
        return "RegOpenKeyEx";
    case KIND_REG_CREATE:
        return "RegCreateKeyEx";
    case KIND_REG_CLOSE:
        return "RegCloseKey";
    case KIND_REG_QUERY:
        return "RegQueryValueEx";
    case KIND_REG_SET:
        return "RegSetValueEx";
    case KIND_REG_DELETE_VALUE:
        return "RegDeleteValue";
    case KIND_REG_DELETE_KEY:
        return "RegDeleteKey";
    case KIND_REG_ENUM_KEY:
        return "RegEnumKeyEx";
    case KIND_REG_ENUM_VALUE:
        return "RegEnumValue";
    case KIND_REG_INFO:
        return "RegQueryInfoKey";
    case KIND_REG_FLUSH:
        return "RegFlushKey";
    case KIND_REG_CHECK:
        return "RegOpenKey";
    case KIND_ATOM_ADD:
        return "GlobalAddAtom";
    case KIND_ATOM_FIND:
        return "GlobalFindAtom";
    case KIND_ATOM_DELETE:
        return "GlobalDeleteAtom";
    case KIND_ATOM_NAME:
        return "GlobalGetAtomName";
    case KIND_MUTEX_CREATE:
        return "CreateMutex";
    case KIND_MUTEX_RELEASE:
        return "ReleaseMutex";
    case KIND_EVENT_CREATE:
        return "CreateEvent";
    case KIND_EVENT_SET:
        return "SetEvent";
    case KIND_WAIT:
        return "WaitForSingleObject";
    case KIND_CLOSE_HANDLE:
        return "CloseHandle";
    case KIND_DEVICE_OPEN:
        return "CreateFile";
    case KIND_DEVICE_CONTROL:
        return "DeviceIoControl";
    case KIND_REGISTER_MESSAGE:
        return "RegisterWindowMessage";
    case KIND_WINDOW_BLOCK:
        return "window handle block";
    case KIND_WINDOW_SET:
        return "window set";
    case KIND_WINDOW_DROP:
        return "window drop";
    case KIND_WINDOW_LIST:
        return "window list";
    case KIND_WINDOW_POST:
        return "PostMessage";
    case KIND_WINDOW_SEND:
        return "SendMessage";
    case KIND_WINDOW_EVENTS:
        return "window events";
    case KIND_WINDOW_REPLY:
        return "window reply";
    case KIND_WINDOW_RENDER:
        return "window render";
    case KIND_WINDOW_SCRIPT:
        return "desktop script";
    case KIND_WINDOW_INPUT:
        return "window input";
    case KIND_WINDOW_SEND_BEGIN:
        return "SendMessage begun";
    case KIND_WINDOW_ANSWER:
        return "SendMessage answer";
    case KIND_TRAY_SET:
        return "Shell_NotifyIcon set";
    case KIND_TRAY_DROP:
        return "Shell_NotifyIcon delete";
    case KIND_TRAY_LIST:
        return "tray list";
    case KIND_MACHINE_PLUG:
        return "plug";
    case KIND_MACHINE_UNPLUG:
        return "unplug";
    case KIND_WINDOW_SET_CHILD:
        return "child window set";
    case KIND_WINDOW_FIND:
        return "window find";
    case KIND_WINDOW_CHILDREN:
        return "child windows";
    case KIND_AIR_LIST:
        return "air list";
    case KIND_AIR_CHANGE:
        return "air change";
    case KIND_DESKTOP_CHANGED:
        return "desktop changed";
    case KIND_DESKTOP_WAIT:
        return "desktop wait";
    case KIND_SC_OPEN_MANAGER:
        return "OpenSCManager";
    case KIND_SC_OPEN_SERVICE:
        return "OpenService";
    case KIND_SC_CALL:
        return "service call";
    case KIND_SC_CLOSE:
        return "CloseServiceHandle";
    case KIND_SC_MACHINE:
        return "machine service";
    case KIND_IP_LIST:
        return "IP adapters";
    case KIND_IP_LEASE:
        return "IP lease";
    case KIND_IP_SET:
        return "IP adapters set";
    default:
        return "unknown";
    }
}

// The fields take 4, 2, 2 and 4 bytes, at offsets 0, 4, 6 and 8. GetHeader reads by these same
// offsets, so the two must change together, along with HEADER_SIZE.
void PutHeader(const FrameHeader& header, std::string* out) {
    Put(out, header.length, 4);
    Put(out, header.kind, 2);
    Put(out, header.flags, 2);
    Put(out, header.id, 4);
}

bool GetHeader(std::string_view bytes, FrameHeader* header) {
    if (bytes.size() < HEADER_SIZE)
        return false;
    header->length = static_cast<uint32_t>(Get(bytes, 0, 4));
    header->kind = static_cast<uint16_t>(Get(bytes, 4, 2));
    header->flags = static_cast<uint16_t>(Get(bytes, 6, 2));
    header->id = static_cast<uint32_t>(Get(bytes, 8, 4));
    // The limit is checked here, before ReceiveFrame sizes its buffer by the length, so a corrupt
    // header cannot ask for up to 4 GB. The fields are already filled in when this returns false.
    return header->length <= MAX_PAYLOAD;
}

// The length counts the payload alone, not the header. A payload must stay within MAX_PAYLOAD, or
// the receiver's GetHeader refuses the frame. Header and payload are joined in one string so that
// a sender passes the whole frame to a single SendAll.
std::string Frame(uint16_t kind, uint16_t flags, uint32_t id, std::string_view payload) {
    std::string out;
    out.reserve(HEADER_SIZE + payload.size());
    PutHeader({static_cast<uint32_t>(payload.size()), kind, flags, id}, &out);
    out.append(payload);
    return out;
}

Writer& Writer::U32(uint32_t v) {
    Put(&data_, v, 4);
    return *this;
}

Writer& Writer::U64(uint64_t v) {
    Put(&data_, v, 8);
    return *this;
}

// Writes a u32 length and then the raw bytes, the layout Reader::Bytes expects: "abc" becomes 03
// 00 00 00 61 62 63. With size 0 only the length is written and `data` is not touched, so it may
// be null.
Writer& Writer::Bytes(const void* data, size_t size) {
    U32(static_cast<uint32_t>(size));
    if (size)
        data_.append(static_cast<const char*>(data), size);
    return *this;
}

// The cursor moves only past bytes found to be there, so it stays within the data and the
// subtraction cannot wrap. On false both the cursor and `*v` are left as they were, which lets a
// caller treat trailing fields as optional.
bool Reader::U32(uint32_t* v) {
    if (data_.size() - at_ < 4)
        return false;
    *v = static_cast<uint32_t>(Get(data_, at_, 4));
    at_ += 4;
    return true;
}

bool Reader::U64(uint64_t* v) {
    if (data_.size() - at_ < 8)
        return false;
    *v = Get(data_, at_, 8);
    at_ += 8;
    return true;
}

// Fails when the length is missing, exceeds `max` or runs past the data. `*out` is then unchanged,
// but a length that was read stays consumed, so the reader cannot simply try the field again.
bool Reader::Bytes(std::string* out, size_t max) {
    uint32_t n = 0;
    if (!U32(&n) || n > max || data_.size() - at_ < n)
        return false;
    out->assign(data_.data() + at_, n);
    at_ += n;
    return true;
}

// "/m" and "/m/" give the same path; an empty folder gives a name relative to the current
// directory.
std::string SocketPath(const std::string& dir) {
    return dir.empty() || dir.back() == '/' ? dir + "machine.sock" : dir + "/machine.sock";
}

// Fills in the address for connecting. When `*dirFd` comes back as 0 or more, the address leads
// through that descriptor: the caller keeps it open until the socket call is done, then closes it.
bool SocketAddress(const std::string& dir, sockaddr_un* addr, int* dirFd) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    std::string path = SocketPath(dir);
    *dirFd = -1;
    // sun_path is a small fixed array (108 bytes on Linux) and the closing NUL must fit too: 107
    // characters go in directly, 108 take the detour.
    if (path.size() >= sizeof addr->sun_path) {
        *dirFd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (*dirFd < 0)
            return false;
        // The kernel resolves this link to the open folder, so the address stays short however
        // deep the folder lies.
        path = "/proc/self/fd/" + std::to_string(*dirFd) + "/machine.sock";
    }
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A stream socket may take only part of the bytes, so the loop goes on from where the last send
// stopped. After a false, part of a frame may already be out and the connection cannot carry
// another one.
bool SendAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would by default end the process.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One recv may return fewer bytes than asked for, even in the middle of a header, hence the loop.
bool ReceiveAll(int fd, char* into, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::recv(fd, into + done, size - done, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 means the peer closed its end, which counts as failure even between two frames.
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Blocks until a whole frame is in. After a false the stream may stand in the middle of a frame,
// so callers drop the connection instead of reading on.
bool ReceiveFrame(int fd, FrameHeader* header, std::string* payload) {
    char head[HEADER_SIZE];
    if (!ReceiveAll(fd, head, sizeof head) || !GetHeader({head, sizeof head}, header))
        return false;
    // Sized first so that the bytes are received straight into the string; this also clears what
    // an earlier frame left there.
    payload->assign(header->length, '\0');
    return header->length == 0 || ReceiveAll(fd, payload->data(), header->length);
}

} // namespace qxserver

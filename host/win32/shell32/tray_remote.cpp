// The tray across processes: the client's side tells the server each change of its icons; the
// server keeps the machine's tray, each icon held by the process that added it (freed with it).
#include "tray_remote.h"

#include "server/client.h"
#include "server/server.h"
#include "shell_records.h"
#include "win32/user32/user.h"
#include "win32/user32/window_remote.h"

#include <shellapi.h>

#include <algorithm>
#include <cstring>
#include <mutex>

using qxserver::Reader;
using qxserver::Writer;

namespace {

// Carries tray icons between processes in one wire form, written by PutIcon and read by GetIcon.
// On the client side, TellTray sends one changed or deleted icon and MachineTray asks for the
// whole list. On the server side, three handlers work on a single mutex-guarded vector, where Key
// identifies an icon by window and id. A first set also registers ownership with the peer, and
// both the owner's cleanup and an explicit drop end in DropIcon.
constexpr size_t TIP_MAX = 128;
constexpr size_t ICON_NAME_MAX = 260;
constexpr uint32_t ICON_SIDE_MAX = 256;

uint64_t H(HWND h) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
}

HWND W(uint64_t v) {
    return reinterpret_cast<HWND>(static_cast<uintptr_t>(v));
}

// The field order here is the protocol: GetIcon must read the same fields in the same order. The
// pid is not part of it; the list reply writes it ahead of each icon.
void PutIcon(Writer& w, const qxhost::remote::MachineTrayIcon& t) {
    w.U64(H(t.hwnd)).U32(t.id).U32(t.callbackMessage).Text(t.tip).Text(t.iconName);
    w.U32(static_cast<uint32_t>(t.width)).U32(static_cast<uint32_t>(t.height));
    w.Bytes(t.pixels.data(), t.pixels.size() * sizeof(uint32_t));
}

// False on short or inconsistent input, and then `t` may be partly filled, so callers discard it.
// The sides are checked before they are multiplied, and the byte count must match them exactly: 16
// by 16 needs 1024 bytes. An icon without an image passes as 0 by 0 with no bytes.
bool GetIcon(Reader& r, qxhost::remote::MachineTrayIcon* t) {
    uint64_t hwnd = 0;
    uint32_t width = 0, height = 0;
    std::string pixels;
    if (!r.U64(&hwnd) || !r.U32(&t->id) || !r.U32(&t->callbackMessage) ||
        !r.Text(&t->tip, TIP_MAX) || !r.Text(&t->iconName, ICON_NAME_MAX) || !r.U32(&width) ||
        !r.U32(&height) || width > ICON_SIDE_MAX || height > ICON_SIDE_MAX ||
        !r.Bytes(&pixels, size_t(ICON_SIDE_MAX) * ICON_SIDE_MAX * 4) ||
        pixels.size() != size_t(width) * height * 4)
        return false;
    t->hwnd = W(hwnd);
    t->width = static_cast<int>(width);
    t->height = static_cast<int>(height);
    t->pixels.resize(size_t(width) * height);
    if (!pixels.empty())
        std::memcpy(t->pixels.data(), pixels.data(), pixels.size());
    return true;
}

// The window's low 32 bits go in the upper half and the id in the lower: window 0x10052 with id 3
// gives 0x0001005200000003.
uint64_t Key(HWND hwnd, UINT id) {
    return (H(hwnd) << 32) ^ id;
}

} // namespace

namespace qxhost::remote {

void TellTray(DWORD action, HWND hwnd, UINT id) {
    std::string answer;
    uint32_t error = 0;
    // A delete needs only window and id, so it is sent without looking the icon up in TrayIcons.
    if (action == NIM_DELETE) {
        qxserver::Call(qxserver::KIND_TRAY_DROP, Writer().U64(H(hwnd)).U32(id), &answer, &error);
        return;
    }
    for (const TrayIcon& t : TrayIcons()) {
        if (t.hwnd != hwnd || t.id != id)
            continue;
        MachineTrayIcon m;
        m.hwnd = hwnd;
        m.id = id;
        m.callbackMessage = t.callbackMessage;
        m.tip = t.tip;
        // An image that is missing, larger than 256 on a side or of the wrong pixel count is left
        // out, since GetIcon would refuse the whole message. The icon then goes without picture or
        // name but keeps its tip.
        IconImage img;
        if (t.icon && GetIconImage(t.icon, &img) && img.width > 0 && img.height > 0 &&
            img.width <= int(ICON_SIDE_MAX) && img.height <= int(ICON_SIDE_MAX) &&
            img.pixels.size() == size_t(img.width) * size_t(img.height)) {
            m.iconName = img.name;
            m.width = img.width;
            m.height = img.height;
            m.pixels = std::move(img.pixels);
        }
        Writer w;
        PutIcon(w, m);
        qxserver::Call(qxserver::KIND_TRAY_SET, w, &answer, &error);
        return;
    }
}

std::vector<MachineTrayIcon> MachineTray() {
    std::vector<MachineTrayIcon> list;
    std::string answer;
    uint32_t error = 0;
    if (!qxserver::IsClient() ||
        !qxserver::Call(qxserver::KIND_TRAY_LIST, Writer(), &answer, &error))
        return list;
    Reader r(answer);
    uint32_t count = 0;
    if (!r.U32(&count))
        return list;
    for (uint32_t i = 0; i < count; ++i) {
        MachineTrayIcon t;
        uint32_t pid = 0;
        // Entries have no length to skip by, so reading stops at the first bad one and the icons
        // before it are kept.
        if (!r.U32(&pid) || !GetIcon(r, &t))
            break;
        t.pid = pid;
        list.push_back(std::move(t));
    }
    return list;
}

} // namespace qxhost::remote

// ---- The server ----

namespace {

using qxhost::remote::MachineTrayIcon;

struct Tray {
    std::mutex mu;
    std::vector<MachineTrayIcon> icons; // in the order they were added
};

Tray& T() {
    static Tray* t = new Tray;
    return *t;
}

void DropIcon(uint32_t pid, uint64_t key) {
    {
        Tray& t = T();
        std::lock_guard<std::mutex> lock(t.mu);
        t.icons.erase(std::remove_if(t.icons.begin(), t.icons.end(),
                                     [&](const MachineTrayIcon& m) {
                                         // The pid is compared too, so a drop cannot remove an
                                         // icon that another process holds under the same key.
                                         return m.pid == pid && Key(m.hwnd, m.id) == key;
                                     }),
                      t.icons.end());
    }
    qxhost::remote::NoteMachineDesktopChange();
}

bool ServeTraySet(qxserver::Peer& peer, Reader& in, Writer&) {
    MachineTrayIcon icon;
    if (!GetIcon(in, &icon))
        return false;
    // The owner is taken from the connection, not from the message.
    icon.pid = peer.Pid();
    const uint64_t key = Key(icon.hwnd, icon.id);
    bool added = false;
    {
        Tray& t = T();
        std::lock_guard<std::mutex> lock(t.mu);
        auto it = std::find_if(t.icons.begin(), t.icons.end(),
                               [&](const MachineTrayIcon& m) { return Key(m.hwnd, m.id) == key; });
        if (it != t.icons.end() && it->pid != icon.pid)
            return false; // another process's icon
        // Replacing in place keeps the icon's position in the tray order.
        if (it != t.icons.end()) {
            *it = std::move(icon);
        } else {
            t.icons.push_back(std::move(icon));
            added = true;
        }
    }
    // Ownership is registered once per icon, not on each change, and after the tray's lock is
    // released, as the callback takes that lock itself.
    if (added) {
        const uint32_t pid = peer.Pid();
        peer.Own(qxserver::HandleKind::TrayIcon, key, [pid, key] { DropIcon(pid, key); });
    }
    qxhost::remote::NoteMachineDesktopChange();
    return true;
}

bool ServeTrayDrop(qxserver::Peer& peer, Reader& in, Writer&) {
    uint64_t hwnd = 0;
    uint32_t id = 0;
    if (!in.U64(&hwnd) || !in.U32(&id))
        return false;
    const uint64_t key = Key(W(hwnd), id);
    // The tray is touched only after this peer's ownership has been given up; a key it does not
    // own fails here.
    if (!peer.Disown(qxserver::HandleKind::TrayIcon, key))
        return false;
    DropIcon(peer.Pid(), key);
    return true;
}

bool ServeTrayList(qxserver::Peer&, Reader&, Writer& out) {
    Tray& t = T();
    // Held for the whole reply, so the count written first matches the entries that follow.
    std::lock_guard<std::mutex> lock(t.mu);
    out.U32(static_cast<uint32_t>(t.icons.size()));
    for (const MachineTrayIcon& m : t.icons) {
        out.U32(m.pid);
        PutIcon(out, m);
    }
    return true;
}

// Initializing this constant registers the handlers at load, without a call from elsewhere.
[[maybe_unused]] const bool g_served = [] {
    qxserver::AddHandler(qxserver::KIND_TRAY_SET, ServeTraySet);
    qxserver::AddHandler(qxserver::KIND_TRAY_DROP, ServeTrayDrop);
    qxserver::AddHandler(qxserver::KIND_TRAY_LIST, ServeTrayList);
    return true;
}();

} // namespace

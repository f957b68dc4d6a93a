// What this process's desktop does for the other processes of a served machine: it renders one
// of its windows when asked (as text, or as a PNG picture) and takes a person's input given
// from outside (a desktop script run here), so `qxmachine show` and a browser view in another
// process see and drive the windows of every program.
#include "desktop/desktop.h"
#include "desktop/picture.h"
#include "win32/user32/answers.h"
#include "win32/user32/window_remote.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The last picture of each window asked for, with the desktop's change count it was drawn at:
// a view looks again after every change anywhere, and a window nothing has changed since is
// answered with the picture it had. Each new picture is a new version; the part that changed
// from the version before is kept for a view that holds that one.
struct Drawn {
    uint64_t count = 0;
    uint64_t version = 0;
    qxhost::Picture picture;
    qxhost::Picture spare; // drawn into next, to be compared with `picture`
    uint64_t partFrom = 0; // 0: no part (the window was new, or changed nearly all over)
    RECT part{};
    std::string partPng;
    std::string png; // the picture whole, encoded when first asked for
};

struct DrawnTable {
    std::mutex lock;
    std::map<HWND, Drawn> windows;
    uint64_t nextVersion = 1;
};

DrawnTable& Pictures() {
    static auto* table = new DrawnTable;
    return *table;
}

// Sent at once to the process that asked: the quick encoding, as the live view's own.
std::string Encode(const qxhost::Picture& picture) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!qxhost::EncodePng(picture, &bytes, &error, true))
        return std::string();
    return std::string(bytes.begin(), bytes.end());
}

// The window's entry as it is now: drawn again when anything changed since it was last.
Drawn* Current(DrawnTable& t, HWND hwnd) {
    const uint64_t count = qxhost::DesktopChangeCount();
    auto found = t.windows.find(hwnd);
    if (found != t.windows.end() && found->second.count == count)
        return &found->second;
    for (auto it = t.windows.begin(); it != t.windows.end();)
        it = IsWindow(it->first) ? std::next(it) : t.windows.erase(it);
    const bool known = t.windows.count(hwnd) != 0;
    Drawn& d = t.windows[hwnd];
    qxhost::DesktopWindowPicture(hwnd, &d.spare);
    // Marked current at the count it was drawn at: a change while it was drawn moves the count
    // past it, and the next ask draws it again.
    d.count = count;
    RECT changed{};
    if (known && !qxhost::PictureChange(d.picture, d.spare, &changed))
        return &d;
    const bool part = known && qxhost::PicturePartWorthSending(d.spare, changed);
    std::swap(d.picture, d.spare);
    d.partFrom = part ? d.version : 0;
    d.part = changed;
    d.partPng = part ? Encode(qxhost::PicturePart(d.picture, changed)) : std::string();
    d.png.clear();
    d.version = t.nextVersion++;
    return &d;
}

std::string Render(HWND hwnd, uint32_t what, uint64_t have) {
    namespace remote = qxhost::remote;
    if (what == remote::RENDER_TEXT)
        return qxhost::DesktopWindowText(hwnd);
    DrawnTable& t = Pictures();
    std::lock_guard<std::mutex> g(t.lock);
    Drawn* d = Current(t, hwnd);
    if (d->picture.width <= 0)
        return std::string();
    remote::WindowPicture answer;
    answer.version = d->version;
    if (what == remote::RENDER_SINCE && have == d->version)
        return remote::WindowPictureAnswer(answer);
    if (what == remote::RENDER_SINCE && d->partFrom && have == d->partFrom && !d->partPng.empty()) {
        answer.part = true;
        answer.rect = d->part;
        answer.png = d->partPng;
        return remote::WindowPictureAnswer(answer);
    }
    if (d->png.empty())
        d->png = Encode(d->picture);
    if (what != remote::RENDER_SINCE)
        return d->png;
    if (d->png.empty())
        return std::string();
    answer.png = d->png;
    return remote::WindowPictureAnswer(answer);
}

[[maybe_unused]] const bool g_set = [] {
    qxhost::remote::SetWindowRenderer(Render);
    qxhost::remote::SetScriptRunner([](const std::string& script, std::string* error) {
        return qxhost::DesktopRunScript(script, error);
    });
    return true;
}();

} // namespace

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
// answered with the picture it had.
struct Drawn {
    uint64_t count = 0;
    std::string png;
};

struct DrawnTable {
    std::mutex lock;
    std::map<HWND, Drawn> windows;
};

DrawnTable& Pictures() {
    static auto* table = new DrawnTable;
    return *table;
}

std::string Render(HWND hwnd, uint32_t what) {
    if (what == 0)
        return qxhost::DesktopWindowText(hwnd);
    const uint64_t count = qxhost::DesktopChangeCount();
    DrawnTable& t = Pictures();
    {
        std::lock_guard<std::mutex> g(t.lock);
        auto it = t.windows.find(hwnd);
        if (it != t.windows.end() && it->second.count == count)
            return it->second.png;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    // Sent at once to the process that asked: the quick encoding, as the live view's own.
    if (!qxhost::EncodePng(qxhost::DesktopWindowPicture(hwnd), &bytes, &error, true))
        return std::string();
    std::string png(bytes.begin(), bytes.end());
    std::lock_guard<std::mutex> g(t.lock);
    // A window gone moves the count, so each entry is dropped at the first look after it.
    for (auto it = t.windows.begin(); it != t.windows.end();)
        it = it->second.count != count ? t.windows.erase(it) : std::next(it);
    if (qxhost::DesktopChangeCount() == count)
        t.windows[hwnd] = Drawn{count, png};
    return png;
}

[[maybe_unused]] const bool g_set = [] {
    qxhost::remote::SetWindowRenderer(Render);
    qxhost::remote::SetScriptRunner([](const std::string& script, std::string* error) {
        return qxhost::DesktopRunScript(script, error);
    });
    return true;
}();

} // namespace

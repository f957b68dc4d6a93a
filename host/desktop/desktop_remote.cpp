// What this process's desktop does for the other processes of a served machine: it renders one
// of its windows when asked (as text, or as a PNG picture) and takes a person's input given
// from outside (a desktop script run here), so `qxmachine show` and a browser view in another
// process see and drive the windows of every program.
#include "desktop/desktop.h"
#include "desktop/picture.h"
#include "win32/user32/window_remote.h"

#include <string>
#include <vector>

namespace {

std::string Render(HWND hwnd, uint32_t what) {
    if (what == 0)
        return qxhost::DesktopWindowText(hwnd);
    std::vector<uint8_t> png;
    std::string error;
    if (!qxhost::EncodePng(qxhost::DesktopWindowPicture(hwnd), &png, &error))
        return std::string();
    return std::string(png.begin(), png.end());
}

[[maybe_unused]] const bool g_set = [] {
    qxhost::remote::SetWindowRenderer(Render);
    qxhost::remote::SetScriptRunner([](const std::string& script, std::string* error) {
        return qxhost::DesktopRunScript(script, error);
    });
    return true;
}();

} // namespace

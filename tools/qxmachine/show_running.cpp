// The desktop of a running machine: the server's tray and window list, each window rendered by
// the process that owns it, so any shell sees what every program of the machine shows.
#include "show_running.h"

#include "utf8_text.h"

#include "desktop/picture.h"
#include "server/client.h"
#include "win32/shell32/tray_remote.h"
#include "win32/user32/window_remote.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

namespace qxdemo {

namespace {

// The processes the server serves: pid -> program.
std::map<uint32_t, std::string> Programs() {
    // An empty map stands for a failed call as well as for an unreadable count. ShowText needs the
    // names only to label its process lines, so it goes on without them.
    std::map<uint32_t, std::string> programs;
    std::string answer;
    uint32_t error = 0;
    if (!qxserver::Call(qxserver::KIND_PROCESSES, qxserver::Writer(), &answer, &error))
        return programs;
    qxserver::Reader r(answer);
    uint32_t count = 0;
    if (!r.U32(&count))
        return programs;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t pid = 0;
        std::string program;
        // The count comes from the answer itself, so a short answer ends the loop here and the
        // entries read before it are kept.
        if (!r.U32(&pid) || !r.Text(&program, 1024))
            break;
        programs[pid] = program;
    }
    return programs;
}

// Puts `by` before each line of `text` and ends each with a newline, whether or not the last one
// had it: "a\nb" and "a\nb\n" both become two indented lines. In the first, `end` falls back to
// the text's size, 3, and `at` becomes 4, which ends the loop. Empty text gives an empty string.
std::string Indented(const std::string& text, const std::string& by) {
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        out += by + text.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return out;
}

// Builds the whole text first and writes it in one go. It needs the connection ShowRunning made. A
// window that its process does not render gets a substitute line and leaves the result at 0, where
// ShowPictures would return 1.
int ShowText(const std::string& dir) {
    const std::map<uint32_t, std::string> programs = Programs();
    std::string out = "desktop of machine " + dir + ", running (its server is process " +
                      std::to_string(qxserver::ServerPid()) + "):\ntray:\n";
    for (const qxhost::remote::MachineTrayIcon& t : qxhost::remote::MachineTray())
        out += "  " + (t.iconName.empty() ? std::string("icon") : t.iconName) + " \"" +
               qxview::Utf8FromMachineText(t.tip) + "\"\n";
    out += "windows:\n";
    std::vector<qxhost::remote::MachineWindow> windows = qxhost::remote::OtherWindows();
    uint32_t shownPid = 0;
    // Bottom first, as the desktop lists them.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        if (it->className == "#32768")
            continue; // the window system's own hidden helper
        // A process line is written only when the owner differs from that of the window before.
        // Windows owned by 7, 7, 9, 7 therefore get three such lines, the last naming 7 again,
        // because the stacking order is kept rather than grouped by process.
        if (it->pid != shownPid) {
            shownPid = it->pid;
            auto p = programs.find(it->pid);
            out += "  process " + std::to_string(it->pid) +
                   (p != programs.end() ? " " + p->second : std::string()) + ":\n";
        }
        std::string text;
        // The substitute is left in the machine's own encoding, as the rendered text is, because
        // the line below converts whichever of the two it gets. Converting the title here would
        // convert it twice.
        if (!qxhost::remote::RenderMachineWindow(it->hwnd, 0, &text) || text.empty())
            text = it->className + " \"" + it->text + "\" (its process did not show it)\n";
        out += Indented(qxview::Utf8FromMachineText(text), "    ");
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}

// The pictures as the README names them: tray.png, the machine's whole tray with each icon's tip,
// and window_N.png, N counting the windows as `show` lists them; a window of no size (a
// program's hidden one) keeps its number and is not drawn.
int ShowPictures(const std::string& pictures) {
    // The error_code overload keeps a failure from throwing, and a folder that exists already is
    // no error.
    std::error_code ec;
    std::filesystem::create_directories(pictures, ec);
    bool ok = true;
    std::vector<qxhost::TrayPictureIcon> icons;
    // The reference is not const so that the pixels and the tip can be moved out instead of
    // copied.
    for (qxhost::remote::MachineTrayIcon& t : qxhost::remote::MachineTray()) {
        qxhost::TrayPictureIcon icon;
        // The picture is taken only when there is one element for each pixel: a 16 by 16 icon must
        // bring 256. Otherwise the icon joins the row with its tip alone. Widening both sides
        // before the multiplication keeps the product out of int range limits.
        if (t.width > 0 && t.height > 0 &&
            t.pixels.size() == static_cast<size_t>(t.width) * static_cast<size_t>(t.height)) {
            icon.width = t.width;
            icon.height = t.height;
            icon.pixels = std::move(t.pixels);
        }
        icon.tip = std::move(t.tip);
        icons.push_back(std::move(icon));
    }
    const std::string tray = pictures + "/tray.png";
    std::string error;
    if (qxhost::WritePng(qxhost::TrayPicture(icons), tray, &error)) {
        std::printf("wrote %s\n", tray.c_str());
    } else {
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        ok = false;
    }
    int n = 0;
    std::vector<qxhost::remote::MachineWindow> windows = qxhost::remote::OtherWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        // This skip matches the one in ShowText and comes before `n` is raised, so that both count
        // the same windows.
        if (it->className == "#32768")
            continue;
        const std::string path = pictures + "/window_" + std::to_string(++n) + ".png";
        // An upside-down or reversed rectangle counts as having no size too. This is not a
        // failure: `ok` stays as it was.
        if (it->rect.right <= it->rect.left || it->rect.bottom <= it->rect.top) {
            std::printf("window_%d: \"%s\" has no size, not drawn\n", n,
                        qxview::Utf8FromMachineText(it->text).c_str());
            continue;
        }
        std::string png;
        // Mode 1 asks for the window as PNG bytes, where ShowText passes 0 for text. A process
        // that does not deliver makes the exit status 1, but the remaining windows are still
        // drawn.
        if (!qxhost::remote::RenderMachineWindow(it->hwnd, 1, &png) || png.empty()) {
            std::fprintf(stderr, "qxmachine: process %lu did not show window \"%s\"\n",
                         static_cast<unsigned long>(it->pid),
                         qxview::Utf8FromMachineText(it->text).c_str());
            ok = false;
            continue;
        }
        std::ofstream(path, std::ios::binary) << png;
        std::printf("wrote %s\n", path.c_str());
    }
    return ok ? 0 : 1;
}

} // namespace

int ShowRunning(const std::string& dir, const std::string& pictures) {
    std::string error;
    switch (qxserver::Connect(dir, &error)) {
    case qxserver::ConnectResult::NoServer:
        return -1;
    case qxserver::ConnectResult::Failed:
        std::fprintf(stderr, "qxmachine: %s\n", error.c_str());
        return 1;
    case qxserver::ConnectResult::Connected:
        break;
    }
    // Reached only when connected, since the other two cases have returned. The result is held so
    // that the connection is let go whether the showing succeeded or not.
    const int result = pictures.empty() ? ShowText(dir) : ShowPictures(pictures);
    std::fflush(stdout);
    qxserver::Disconnect();
    return result;
}

} // namespace qxdemo

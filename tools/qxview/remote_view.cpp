// The live view over the machine's server (remote_view.h).
#include "remote_view.h"

#include <windows.h>

#include "local_view.h"
#include "desktop/desktop.h"
#include "sched/sched.h"
#include "server/client.h"
#include "win32/kernel32/paths.h"
#include "win32/shell32/shell_records.h"
#include "win32/shell32/tray_remote.h"
#include "win32/user32/answers.h"
#include "win32/user32/window_remote.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <sstream>
#include <thread>

namespace qxview {

namespace {

// The script a view input travels in to the window's process: its verb, then the event's
// numbers (see ViewInputScript).
constexpr const char* VIEW_INPUT = "view-input ";
// How long a right click on a tray icon waits for the program's menu to show in its process.
constexpr auto TRAY_MENU_WAIT = std::chrono::milliseconds(1000);
// ... and a click in a window, once the window's thread got past what the click did (a window
// of the program's own gets the mouse messages through its queue).
constexpr auto CLICK_MENU_WAIT = std::chrono::milliseconds(60);
// The owner's word that a tray click opened a menu: its lines follow (DesktopMenuText).
constexpr const char* MENU_OPENED = "menu opened";
// The script that asks a window's process what waits there for the person: its message boxes
// up and its file dialogs open (LookHere).
constexpr const char* VIEW_LOOK = "view-look";
// The most boxes and file dialogs one process's answer lists.
constexpr uint32_t WAITING_MAX = 64;
// A path a file dialog takes (its buffer holds MAX_PATH).
constexpr size_t PATH_MAX_CHARS = 259;
// How long the view waits before asking again a server that did not answer.
constexpr unsigned NO_ANSWER_MS = 250;
// The most of a text the server's answers carry into the view.
constexpr size_t TEXT_MAX = 4096;

InputResult Error(int status, std::string what) {
    InputResult r;
    r.status = status;
    r.error = std::move(what);
    return r;
}

uint64_t IdOf(HWND hwnd) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd));
}

// The machine's windows a person sees (every process's, or those of `all`), topmost first.
std::vector<qxhost::remote::MachineWindow>
ShownWindows(std::vector<qxhost::remote::MachineWindow> all = qxhost::remote::OtherWindows()) {
    std::vector<qxhost::remote::MachineWindow> out;
    for (qxhost::remote::MachineWindow& w : all) {
        if (!(w.style & WS_VISIBLE) || qxhost::FoldCase(w.className) == "#32768" ||
            w.rect.right <= w.rect.left || w.rect.bottom <= w.rect.top)
            continue;
        out.push_back(std::move(w));
    }
    return out;
}

bool Shown(uint64_t id, qxhost::remote::MachineWindow* found) {
    for (qxhost::remote::MachineWindow& w : ShownWindows())
        if (IdOf(w.hwnd) == id) {
            *found = std::move(w);
            return true;
        }
    return false;
}

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

std::string ViewInputScript(const InputEvent& e) {
    std::ostringstream s;
    s << VIEW_INPUT << static_cast<int>(e.kind) << ' ' << e.window << ' ' << e.x << ' ' << e.y
      << ' ' << e.control << ' ' << e.index << ' ' << e.tray << ' ' << e.button << ' ' << e.command
      << ' ' << e.serial << ' ' << e.path;
    return s.str();
}

bool PlainPath(const std::string& path) {
    return path.size() <= PATH_MAX_CHARS &&
           std::all_of(path.begin(), path.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; });
}

// The owner's answer: "STATUS ERROR" on the first line, the combo box's handle on the second,
// then its items, one a line.
std::string AnswerText(const InputResult& r) {
    std::string out = std::to_string(r.status) + " " + OneLine(r.error) + "\n" +
                      std::to_string(r.chooseControl) + "\n";
    for (const std::string& item : r.chooseItems)
        out += OneLine(item) + "\n";
    return out;
}

InputResult ReadAnswer(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    InputResult r;
    std::getline(in, line);
    r.status = line.size() >= 3 ? std::atoi(line.c_str()) : 0;
    if (r.status < 200 || r.status > 599)
        return Error(502, "the window's program did not take the input: " +
                              OneLine(text).substr(0, TEXT_MAX));
    r.error = line.size() > 4 ? line.substr(4) : std::string();
    if (std::getline(in, line))
        r.chooseControl = std::strtoull(line.c_str(), nullptr, 10);
    while (r.chooseItems.size() < 256 && std::getline(in, line))
        r.chooseItems.push_back(line);
    return r;
}

// In the window's process: what waits there for the person, for the view to show: each message
// box up (its window, type, icon and text) and each file dialog open (its serial, whether it
// saves, its title, file and filter).
std::string LookHere() {
    qxserver::Writer w;
    std::vector<qxhost::MessageBoxRecord> boxes;
    for (qxhost::MessageBoxRecord& b : qxhost::DesktopMessageBoxes())
        if (b.window && !b.answered && boxes.size() < WAITING_MAX)
            boxes.push_back(std::move(b));
    w.U32(static_cast<uint32_t>(boxes.size()));
    for (const qxhost::MessageBoxRecord& b : boxes)
        w.U64(IdOf(b.window)).U32(b.type).Text(b.icon).Text(b.text.substr(0, TEXT_MAX));
    std::vector<qxhost::OpenFileDialog> dialogs = qxhost::OpenFileDialogs();
    dialogs.resize(std::min<size_t>(dialogs.size(), WAITING_MAX));
    w.U32(static_cast<uint32_t>(dialogs.size()));
    for (const qxhost::OpenFileDialog& d : dialogs)
        w.U64(d.serial)
            .U32(d.request.save ? 1 : 0)
            .Text(d.request.title.substr(0, TEXT_MAX))
            .Text(d.request.initialFile.substr(0, TEXT_MAX))
            .Text(d.request.filter.substr(0, TEXT_MAX));
    return w.Data();
}

// What waits for the person in the machine's programs, as each process's LookHere tells it:
// message boxes by window, and file dialogs with their process and serial there.
struct Waiting {
    std::map<uint64_t, ViewBox> boxes;
    std::vector<std::pair<RemoteMachineView::DialogAt, ViewFileDialog>> dialogs;
};

// One process's answer, read as far as it can be.
void ReadWaiting(const std::string& answer, uint32_t pid, Waiting* out) {
    qxserver::Reader r(answer);
    uint32_t boxes = 0, dialogs = 0;
    if (!r.U32(&boxes) || boxes > WAITING_MAX)
        return;
    for (uint32_t i = 0; i < boxes; ++i) {
        uint64_t window = 0;
        uint32_t type = 0;
        ViewBox box;
        if (!r.U64(&window) || !r.U32(&type) || !r.Text(&box.icon, 32) ||
            !r.Text(&box.text, TEXT_MAX))
            return;
        box.buttons = MessageBoxButtons(type);
        out->boxes[window] = std::move(box);
    }
    if (!r.U32(&dialogs) || dialogs > WAITING_MAX)
        return;
    for (uint32_t i = 0; i < dialogs; ++i) {
        uint32_t save = 0;
        ViewFileDialog f;
        if (!r.U64(&f.serial) || !r.U32(&save) || !r.Text(&f.title, TEXT_MAX) ||
            !r.Text(&f.initialFile, TEXT_MAX) || !r.Text(&f.filter, TEXT_MAX))
            return;
        f.save = save != 0;
        out->dialogs.emplace_back(RemoteMachineView::DialogAt{pid, f.serial}, std::move(f));
    }
}

// Asks each process with windows (shown or not: a file dialog may have no owner) what waits in
// it for the person.
Waiting WaitingFor(const std::vector<qxhost::remote::MachineWindow>& all) {
    Waiting out;
    std::set<DWORD> asked;
    for (const qxhost::remote::MachineWindow& w : all) {
        std::string answer;
        if (asked.insert(w.pid).second &&
            qxhost::remote::RunScriptInOwner(w.hwnd, VIEW_LOOK, &answer))
            ReadWaiting(answer, w.pid, &out);
    }
    return out;
}

// In the window's process: a view input, done by the in-process view's own code (on the
// window's thread). Message boxes and file dialogs there wait for the person, who answers them
// from the view; menus go as the program's scripts leave them (a tray menu that opened and
// closed unanswered is told, and the person's choice makes the click again).
std::string TakeViewInput(const std::string& script) {
    std::istringstream in(script.substr(std::char_traits<char>::length(VIEW_INPUT)));
    int kind = 0;
    InputEvent e;
    if (!(in >> kind >> e.window >> e.x >> e.y >> e.control >> e.index >> e.tray >> e.button >>
          e.command >> e.serial) ||
        kind < 0 || kind > static_cast<int>(InputKind::FileAnswer))
        return AnswerText(Error(400, "a malformed view input"));
    if (in.get() == ' ')
        std::getline(in, e.path);
    if (!PlainPath(e.path))
        return AnswerText(Error(400, "a path is at most 259 plain characters"));
    e.kind = static_cast<InputKind>(kind);
    static auto* here = new LocalMachineView(nullptr, nullptr, false);
    const size_t menus = qxhost::DesktopMenus().size();
    // A click with a command: the person chose it from the menu the click opened before, which
    // the view showed; the menu opens again here and takes the choice, as a script's queued
    // choice is taken.
    const bool tray = e.kind == InputKind::TrayClick && e.button == 1;
    const bool click = e.kind == InputKind::Click || e.kind == InputKind::RightClick ||
                       e.kind == InputKind::DoubleClick;
    if ((tray || click) && e.command != 0)
        qxhost::DesktopChooseMenuItem(e.command);
    InputResult r = here->Input(e);
    if ((tray || click) && r.status == 200 && r.chooseControl == 0) {
        // What the click does runs on the window's thread after the look: once that thread has
        // got past it, a menu it opened is on record (a tray icon's program gets its click
        // as a posted message, so that one is waited for a little longer).
        HWND top = reinterpret_cast<HWND>(static_cast<uintptr_t>(e.window));
        if (click)
            qxhost::DesktopOnWindowThread(
                top, [] {}, 2'000'000'000);
        const auto until =
            std::chrono::steady_clock::now() + (tray ? TRAY_MENU_WAIT : CLICK_MENU_WAIT);
        while (qxhost::DesktopMenus().size() == menus && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::vector<qxhost::MenuRecord> now = qxhost::DesktopMenus();
        if (now.size() == menus) {
            if (e.command != 0) {
                UINT queued = 0;
                uint64_t after = 0;
                qxhost::DesktopTakeMenuChoice(&queued, &after); // for no later menu
                r = Error(409, "the program opened no menu for the choice");
            }
        } else if (e.command == 0) {
            r.error = MENU_OPENED;
            r.chooseItems = now.back().lines;
        } else if (now.back().chosen != e.command) {
            r = Error(409, "the menu did not take command " + std::to_string(e.command) +
                               ": it is grayed or gone now");
        }
    }
    return AnswerText(r);
}

// A menu as DesktopMenuText gives it: two spaces of indent a level, "----" a separator, "[x] " or
// "(o) " a check, "TEXT >" a submenu, "TEXT (ID[, grayed|disabled|default])" an item.
std::vector<ViewMenuItem> ParseMenu(const std::vector<std::string>& lines, size_t* at,
                                    size_t depth) {
    std::vector<ViewMenuItem> items;
    while (*at < lines.size() && depth <= 16) {
        const std::string& line = lines[*at];
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos || indent < depth * 2)
            break;
        ++*at;
        std::string text = line.substr(indent);
        ViewMenuItem m;
        if (text == "----") {
            m.separator = true;
            items.push_back(std::move(m));
            continue;
        }
        if (text.rfind("[x] ", 0) == 0 || text.rfind("(o) ", 0) == 0) {
            m.checked = true;
            text.erase(0, 4);
        }
        const size_t sub = text.rfind(" >");
        const size_t open = text.rfind(" (");
        if (sub != std::string::npos && (open == std::string::npos || sub > open)) {
            m.grayed = text.find(" grayed", sub) != std::string::npos ||
                       text.find(" disabled", sub) != std::string::npos;
            m.text = text.substr(0, sub);
            m.items = ParseMenu(lines, at, depth + 1);
        } else if (open != std::string::npos && text.back() == ')') {
            const std::string states = text.substr(open + 2);
            m.id = static_cast<uint32_t>(std::strtoul(states.c_str(), nullptr, 10));
            m.grayed = states.find("grayed") != std::string::npos ||
                       states.find("disabled") != std::string::npos;
            m.text = text.substr(0, open);
        } else {
            m.text = text;
            m.grayed = true; // nothing a person can choose
        }
        items.push_back(std::move(m));
    }
    return items;
}

bool MenuHas(const std::vector<ViewMenuItem>& items, uint32_t id) {
    for (const ViewMenuItem& i : items)
        if ((!i.separator && !i.grayed && i.items.empty() && i.id == id) || MenuHas(i.items, id))
            return true;
    return false;
}

} // namespace

void TakeViewInputHere() {
    // On real time a person may answer from a view: message boxes stay up and file dialogs open
    // until one does (a program on its own clock keeps what its scripts answer).
    if (qxsched::CurrentMode() == qxsched::Mode::Live) {
        qxhost::DesktopSetUnansweredBox(
            [](const std::string&, const std::string&, UINT) { return 0; });
        qxhost::SetFileDialogsWaitForPerson(true);
    }
    qxhost::remote::SetScriptRunner([](const std::string& script, std::string* out) {
        if (script.rfind(VIEW_INPUT, 0) == 0) {
            *out = TakeViewInput(script);
            return true;
        }
        if (script == VIEW_LOOK) {
            *out = LookHere();
            return true;
        }
        return qxhost::DesktopRunScript(script, out);
    });
}

RemoteMachineView::Drawn RemoteMachineView::Keep(std::map<uint64_t, Drawn>* cache, uint64_t key,
                                                 uint64_t hash, Bytes png) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = cache->find(key);
    if (it != cache->end() && it->second.hash == hash && it->second.png)
        return it->second;
    Drawn d{hash, nextVersion_++, std::move(png)};
    (*cache)[key] = d;
    return d;
}

bool RemoteMachineView::KeepWindow(uint64_t hwnd, DrawnWindow* drawn) {
    DrawnWindow before;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (auto it = windows_.find(hwnd); it != windows_.end())
            before = it->second;
    }
    const HWND h = reinterpret_cast<HWND>(static_cast<uintptr_t>(hwnd));
    qxhost::remote::WindowPicture now;
    if (!qxhost::remote::RenderMachineWindowSince(h, before.ownerVersion, &now))
        return false;
    if (before.png && now.version == before.ownerVersion) {
        *drawn = before;
        return true;
    }
    if (now.png.empty())
        return false; // the version held, but the view has none of it: asked again next look
    DrawnWindow d;
    d.ownerVersion = now.version;
    auto bytes = std::make_shared<const std::vector<uint8_t>>(now.png.begin(), now.png.end());
    if (now.part && before.png) {
        d.patch.rect =
            ViewRect{static_cast<int>(now.rect.left), static_cast<int>(now.rect.top),
                     static_cast<int>(now.rect.right), static_cast<int>(now.rect.bottom)};
        d.patch.png = std::move(bytes);
        // The picture whole only for a page that asks for it. The owner answers with the one
        // it has then, which may be newer than this version; the page draws the parts that
        // follow over it, each changing only what changed, and so ends on the picture as it is.
        d.png = std::make_shared<const ViewPng>(std::function<Bytes()>([h]() -> Bytes {
            std::string png;
            if (!qxhost::remote::RenderMachineWindow(h, qxhost::remote::RENDER_PNG, &png) ||
                png.empty())
                return nullptr;
            return std::make_shared<const std::vector<uint8_t>>(png.begin(), png.end());
        }));
    } else {
        d.png = std::make_shared<const ViewPng>(std::move(bytes));
    }
    std::lock_guard<std::mutex> g(lock_);
    if (d.patch.png)
        d.patch.from = before.version;
    d.version = nextVersion_++;
    windows_[hwnd] = d;
    *drawn = d;
    return true;
}

ViewDesktop RemoteMachineView::Desktop() {
    ViewDesktop d;
    d.width = GetSystemMetrics(SM_CXSCREEN);
    d.height = GetSystemMetrics(SM_CYSCREEN);
    const std::vector<qxhost::remote::MachineWindow> all = qxhost::remote::OtherWindows();
    const std::vector<qxhost::remote::MachineWindow> tops = ShownWindows(all);
    Waiting waiting = WaitingFor(all);
    std::set<uint64_t> kept;
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        DrawnWindow drawn;
        if (!KeepWindow(IdOf(it->hwnd), &drawn))
            continue; // its process is busy or gone: the next look has it
        ViewWindow w;
        w.id = IdOf(it->hwnd);
        w.title = it->text;
        w.rect = ViewRect{static_cast<int>(it->rect.left), static_cast<int>(it->rect.top),
                          static_cast<int>(it->rect.right), static_cast<int>(it->rect.bottom)};
        w.enabled = !(it->style & WS_DISABLED);
        kept.insert(w.id);
        w.version = drawn.version;
        w.png = drawn.png;
        w.patch = drawn.patch;
        if (auto box = waiting.boxes.find(w.id); box != waiting.boxes.end()) {
            w.hasBox = true;
            w.box = std::move(box->second);
        }
        d.windows.push_back(std::move(w));
    }
    // Each file dialog keeps the page's serial it was first shown with.
    std::map<uint64_t, DialogAt> dialogs;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (auto& [at, f] : waiting.dialogs) {
            uint64_t serial = 0;
            for (const auto& [shown, was] : dialogs_)
                if (was.pid == at.pid && was.serial == at.serial)
                    serial = shown;
            f.serial = serial ? serial : nextVersion_++;
            dialogs[f.serial] = at;
            d.fileDialogs.push_back(std::move(f));
        }
        dialogs_.swap(dialogs);
    }
    for (const qxhost::remote::MachineTrayIcon& t : qxhost::remote::MachineTray()) {
        ViewTrayIcon v;
        v.id = t.id;
        v.tip = t.tip;
        v.icon = t.iconName;
        const qxhost::Picture p = TrayIconPicture(t.width, t.height, t.pixels);
        const uint64_t key = (IdOf(t.hwnd) << 16) ^ t.id;
        const uint64_t hash = PictureHash(p);
        Drawn drawn;
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = icons_.find(key);
            if (it != icons_.end() && it->second.hash == hash)
                drawn = it->second;
        }
        if (!drawn.png)
            drawn = Keep(&icons_, key, hash, EncodePicture(p));
        v.version = drawn.version;
        v.png = drawn.png;
        d.tray.push_back(std::move(v));
    }
    // Windows gone take their pictures with them.
    std::lock_guard<std::mutex> g(lock_);
    for (auto it = windows_.begin(); it != windows_.end();)
        it = kept.count(it->first) ? std::next(it) : windows_.erase(it);
    if (menu_.serial)
        d.menus.push_back(menu_);
    return d;
}

uint64_t RemoteMachineView::WaitForChange(uint64_t seen, unsigned timeoutMs) {
    // The machine's server tells when any of its programs' desktops changed.
    uint64_t count = seen;
    if (qxhost::remote::WaitForMachineDesktop(seen, timeoutMs, &count))
        return count;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, NO_ANSWER_MS)));
    return seen;
}

bool RemoteMachineView::WindowText(uint64_t window, std::string* text) {
    qxhost::remote::MachineWindow w;
    return window != 0 && Shown(window, &w) && qxhost::remote::RenderMachineWindow(w.hwnd, 0, text);
}

InputResult RemoteMachineView::Input(const InputEvent& e) {
    HWND target = nullptr;
    InputEvent sent = e; // as the window's process takes it
    // Where a menu the input opens shows on the page: over the task bar, or below the point.
    POINT menuAt{GetSystemMetrics(SM_CXSCREEN) - 40, GetSystemMetrics(SM_CYSCREEN) - 10};
    switch (e.kind) {
    case InputKind::TrayClick: {
        if (e.button < 0 || e.button > 2)
            return Error(400, "a tray click is left, right or double");
        for (const qxhost::remote::MachineTrayIcon& t : qxhost::remote::MachineTray())
            if (t.id == e.tray)
                target = t.hwnd;
        if (!target)
            return Error(404, "no tray icon " + std::to_string(e.tray));
        break;
    }
    case InputKind::MenuChoice: {
        ViewMenu menu;
        InputEvent again;
        {
            std::lock_guard<std::mutex> g(lock_);
            menu = menu_;
            again = menuOpenedBy_;
        }
        if (!menu.serial || menu.serial != e.serial)
            return Error(404, "no such menu is open");
        if (e.command != 0 && !MenuHas(menu.items, e.command))
            return Error(400, "the menu has no command " + std::to_string(e.command));
        {
            std::lock_guard<std::mutex> g(lock_);
            menu_ = ViewMenu{};
        }
        qxhost::remote::TellDesktopChange(); // the page's menu goes
        if (e.command == 0)
            return InputResult{};
        // The same click again: the program opens its menu again and takes the choice.
        again.command = e.command;
        return Input(again);
    }
    case InputKind::FileAnswer: {
        // Answered in the dialog's process, by its serial there; reached through any of its
        // windows.
        if (!PlainPath(e.path))
            return Error(400, "a path is at most 259 plain characters");
        DialogAt at;
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = dialogs_.find(e.serial);
            if (it != dialogs_.end())
                at = it->second;
        }
        for (const qxhost::remote::MachineWindow& w : qxhost::remote::OtherWindows())
            if (at.pid && w.pid == at.pid && !target)
                target = w.hwnd;
        if (!target)
            return Error(404, "no such file dialog is open");
        sent.serial = at.serial;
        break;
    }
    default: {
        qxhost::remote::MachineWindow w;
        if (e.window == 0 || !Shown(e.window, &w))
            return Error(404, "no such window on the machine's screen");
        if (e.kind == InputKind::Click || e.kind == InputKind::RightClick ||
            e.kind == InputKind::DoubleClick) {
            const int width = w.rect.right - w.rect.left, height = w.rect.bottom - w.rect.top;
            if (e.x < 0 || e.y < 0 || e.x >= width || e.y >= height)
                return Error(400, "off screen: (" + std::to_string(e.x) + "," +
                                      std::to_string(e.y) + ") is not on the window's " +
                                      std::to_string(width) + " x " + std::to_string(height) +
                                      " picture");
        }
        if (e.kind == InputKind::Key || e.kind == InputKind::Char) {
            // The owning process's keyboard, through the server's input request.
            const WPARAM vk = e.kind == InputKind::Key ? ViewVirtualKey(e.key) : 0;
            if (e.kind == InputKind::Key && !vk)
                return Error(400, "no such key: " + e.key.substr(0, 32));
            const bool ok = vk ? qxhost::remote::InputToMachineWindow(w.hwnd, WM_KEYDOWN, vk, 1) &&
                                     qxhost::remote::InputToMachineWindow(
                                         w.hwnd, WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u))
                               : qxhost::remote::InputToMachineWindow(w.hwnd, WM_CHAR, e.ch, 1);
            if (!ok)
                return Error(503, "the window's program did not take the key");
            return InputResult{};
        }
        target = w.hwnd;
        menuAt = POINT{w.rect.left + e.x, w.rect.top + e.y + 12};
        break;
    }
    }
    std::string answer;
    if (!qxhost::remote::RunScriptInOwner(target, ViewInputScript(sent), &answer) &&
        answer.rfind("no process", 0) == 0)
        return Error(404, answer);
    InputResult r = ReadAnswer(answer);
    if (r.status == 200 && r.error == MENU_OPENED && e.command == 0) {
        // The menu opened and closed in the program's process: the page shows it, and the
        // person's choice makes the same click again there (nothing waits meanwhile).
        size_t at = 0;
        ViewMenu menu;
        menu.items = ParseMenu(r.chooseItems, &at, 0);
        menu.x = menuAt.x;
        menu.y = menuAt.y;
        r = InputResult{};
        {
            std::lock_guard<std::mutex> g(lock_);
            menu.serial = nextVersion_++;
            menu_ = std::move(menu);
            menuOpenedBy_ = e;
        }
        qxhost::remote::TellDesktopChange(); // the page shows it
    }
    return r;
}

bool RemoteMachineView::AskAir(std::vector<ViewStation>* stations, ViewLink* link) {
    std::string answer;
    uint32_t error = 0;
    if (!qxserver::Call(qxserver::KIND_AIR_LIST, qxserver::Writer(), &answer, &error))
        return false;
    qxserver::Reader r(answer);
    uint32_t linked = 0, count = 0;
    if (!r.Text(&link->state, TEXT_MAX) || !r.U32(&linked) || !r.U32(&count))
        return false;
    link->station = static_cast<int>(linked) - 1;
    for (uint32_t i = 0; i < count && i < 1024; ++i) {
        ViewStation s;
        uint32_t index = 0, channel = 0, signal = 0, noise = 0, on = 0;
        if (!r.U32(&index) || !r.Text(&s.kind, TEXT_MAX) || !r.Text(&s.ssid, TEXT_MAX) ||
            !r.Text(&s.mac, TEXT_MAX) || !r.U32(&channel) || !r.U32(&signal) || !r.U32(&noise) ||
            !r.U32(&on))
            return false;
        s.index = index;
        s.channel = static_cast<int>(channel);
        s.signal = static_cast<int>(signal);
        s.noise = static_cast<int>(noise);
        s.on = on != 0;
        stations->push_back(std::move(s));
    }
    return true;
}

std::vector<ViewStation> RemoteMachineView::Stations() {
    std::vector<ViewStation> stations;
    ViewLink link;
    if (!AskAir(&stations, &link))
        stations.clear();
    return stations;
}

ViewLink RemoteMachineView::Link() {
    std::vector<ViewStation> stations;
    ViewLink link;
    if (!AskAir(&stations, &link))
        link = ViewLink{"no answer from the machine's server", -1};
    return link;
}

bool RemoteMachineView::ChangeAir(const AirChange& c, std::string* error) {
    if (!CheckAirChange(c, error))
        return false;
    qxserver::Writer w;
    w.U32(static_cast<uint32_t>(c.kind))
        .U32(static_cast<uint32_t>(c.station))
        .U32(static_cast<uint32_t>(c.signal))
        .U32(static_cast<uint32_t>(c.noise))
        .U32(static_cast<uint32_t>(c.channel))
        .Text(c.ssid);
    std::string answer;
    uint32_t code = 0;
    if (!qxserver::Call(qxserver::KIND_AIR_CHANGE, w, &answer, &code)) {
        *error = "the machine's server refused the change (error " + std::to_string(code) + ")";
        return false;
    }
    qxserver::Reader r(answer);
    uint32_t status = 1;
    std::string reason;
    if (!r.U32(&status) || !r.Text(&reason, TEXT_MAX)) {
        *error = "the machine's server gave no answer to the change";
        return false;
    }
    if (status != 0)
        *error = reason;
    return status == 0;
}

std::vector<std::string> RemoteMachineView::LogSince(qxhost::LogMark* at) {
    return MachineLogSince(at);
}

} // namespace qxview

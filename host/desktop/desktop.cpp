// The desktop: outside actions on the machine clock, scripts, and the text rendering of windows
// and the tray. The answers and records it reads sit with the window system (user32/answers).
#include "desktop/desktop.h"
#include "desktop/picture.h"

#include "machine/machine.h"
#include "sched/sched.h"
#include "win32/comctl32/controls.h"
#include "win32/shell32/shell_records.h"
#include "win32/user32/user.h"
#include "win32/kernel32/paths.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>

namespace qxhost {

namespace {

// The outside actions waiting on the clock. An action's timer goes once the action has run: the
// next action to start on the timer thread (where they run one at a time, so every finished one
// has returned) takes the finished ones away, and a long run keeps only what is still due.
struct Action {
    std::unique_ptr<qxsched::Timer> timer;
    bool done = false;
};
struct Actions {
    std::mutex lock;
    std::list<Action> timers;
};

Actions& A() {
    static auto* a = new Actions; // outlives threads still blocked at exit
    return *a;
}

std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

void WindowLines(HWND hwnd, int depth, std::string* out) {
    if (depth > 32)
        return;
    char cls[64] = {};
    GetClassNameA(hwnd, cls, sizeof cls);
    char text[512] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    RECT r{};
    GetWindowRect(hwnd, &r);
    LONG style = GetWindowLongA(hwnd, GWL_STYLE);
    std::string line(size_t(depth) * 2, ' ');
    line += cls;
    if (style & WS_CHILD)
        line += " #" + std::to_string(GetDlgCtrlID(hwnd));
    line += " (" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
            std::to_string(r.right) + "," + std::to_string(r.bottom) + ")";
    if (!(style & WS_VISIBLE))
        line += " hidden";
    if (style & WS_DISABLED)
        line += " disabled";
    if (GetFocus() == hwnd)
        line += " focused";
    line += " " + Quote(text);
    std::function<std::string(HWND)> describe = DesktopDescriberOf(cls);
    for (const MessageBoxRecord& b : DesktopMessageBoxes())
        if (b.window == hwnd)
            line += " message " + Quote(b.text) + (b.icon.empty() ? "" : " icon " + b.icon);
    if (describe) {
        std::string more = describe(hwnd);
        if (!more.empty())
            line += " " + more;
    }
    *out += line + "\n";
    if (HMENU m = GetMenu(hwnd)) {
        std::vector<std::string> lines;
        DesktopMenuLines(m, depth + 2, &lines);
        *out += std::string(size_t(depth + 1) * 2, ' ') + "menu\n";
        for (auto& l : lines)
            *out += l + "\n";
    }
    for (HWND kid : ChildWindows(hwnd))
        WindowLines(kid, depth + 1, out);
}

// Control `id` as the person sees it in `window`: a child of the window, or of the shown child
// dialog (WS_EX_CONTROLPARENT, a property sheet's page) whose controls the window shows as its own.
HWND ControlOnScreen(HWND window, int id, int depth = 0) {
    if (HWND c = GetDlgItem(window, id))
        return c;
    if (depth > 8)
        return nullptr;
    for (HWND child : ChildWindows(window)) {
        if (!IsWindowVisible(child) || !(GetWindowLongA(child, GWL_EXSTYLE) & WS_EX_CONTROLPARENT))
            continue;
        if (HWND c = ControlOnScreen(child, id, depth + 1))
            return c;
    }
    return nullptr;
}

bool IsStandardButton(HWND c) {
    char cls[16] = {};
    GetClassNameA(c, cls, sizeof cls);
    return ControlOfWindow(c) != nullptr && FoldCase(cls) == "button";
}

// A click on a dialog's control: the control acts on it (a check box toggles). A standard
// button tells its parent itself (BN_CLICKED, once, as on Windows); for any other window, or an
// id without a window, the dialog hears of it as a button's notification. A disabled control
// takes no click.
void ClickNow(HWND dialog, int id) {
    HWND c = ControlOnScreen(dialog, id);
    if (c && !IsWindowEnabled(c))
        return;
    if (c)
        SendMessageA(c, BM_CLICK, 0, 0);
    // The window the control would tell: its parent (a property sheet's page for a page's control).
    HWND parent = c ? GetParent(c) : dialog;
    if (IsWindow(parent) && !(c && IsStandardButton(c)))
        SendMessageA(parent, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(c));
}

// One key pressed and let go, as the keyboard gives it (to the focus when the program reads it).
void KeyStroke(BYTE vk) {
    PostKeyboardInput(WM_KEYDOWN, vk, 1);
    PostKeyboardInput(WM_KEYUP, vk, static_cast<LPARAM>(0xC0000001u));
}

void TypeNow(const std::string& text) {
    for (char ch : text) {
        const SHORT key = VkKeyScanA(ch);
        if (key == -1) {
            // A character no key gives (typed with Alt and the number pad): only its WM_CHAR.
            PostKeyboardInput(WM_CHAR, static_cast<unsigned char>(ch), 1);
            continue;
        }
        const bool shift = (key & 0x100) != 0;
        if (shift)
            PostKeyboardInput(WM_KEYDOWN, VK_SHIFT, 1);
        KeyStroke(static_cast<BYTE>(key & 0xFF));
        if (shift)
            PostKeyboardInput(WM_KEYUP, VK_SHIFT, static_cast<LPARAM>(0xC0000001u));
    }
}

// The actions `take` picks leave the list, under its lock; the caller destroys their timers
// outside it.
template <typename Take> std::list<Action> TakeActions(Take take) {
    std::list<Action> taken;
    std::lock_guard<std::mutex> g(A().lock);
    for (auto it = A().timers.begin(); it != A().timers.end();) {
        auto next = std::next(it);
        if (take(*it))
            taken.splice(taken.end(), A().timers, it);
        it = next;
    }
    return taken;
}

} // namespace

// Called by an action as it starts: the actions that finished before it leave the list.
void ForgetFinishedActions(const Action* self) {
    TakeActions([self](const Action& a) { return a.done && &a != self; });
}

size_t DesktopKeptActions() {
    std::lock_guard<std::mutex> g(A().lock);
    return A().timers.size();
}

void DesktopDropWaitingActions() {
    // A timer whose callback has begun is not dropped: its action runs to its end.
    TakeActions([](const Action& a) { return !a.done && a.timer->Cancel(); });
}

void DesktopAt(uint64_t afterNs, std::function<void()> action) {
    auto timer = std::make_unique<qxsched::Timer>(true, "desktop step");
    qxsched::Timer* t = timer.get();
    Action* entry = nullptr;
    {
        std::lock_guard<std::mutex> g(A().lock);
        A().timers.push_back(Action{std::move(timer), false});
        entry = &A().timers.back();
    }
    t->Set(qxsched::NowNs() + afterNs, 0, [entry, action = std::move(action)] {
        ForgetFinishedActions(entry);
        action();
        std::lock_guard<std::mutex> g(A().lock);
        entry->done = true;
    });
}

void DesktopClickControl(HWND dialog, int id, uint64_t afterNs) {
    DesktopAt(afterNs, [dialog, id] { ClickNow(dialog, id); });
}

void DesktopPowerEvent(WPARAM event, LPARAM data, uint64_t afterNs) {
    DesktopAt(afterNs,
              [event, data] { SendMessageA(HWND_BROADCAST, WM_POWERBROADCAST, event, data); });
}

void DesktopType(const std::string& text, uint64_t afterNs) {
    DesktopAt(afterNs, [text] { TypeNow(text); });
}

void DesktopPressKey(BYTE vk, uint64_t afterNs) {
    DesktopAt(afterNs, [vk] { KeyStroke(vk); });
}

void DesktopFocusControl(HWND dialog, int id, uint64_t afterNs) {
    DesktopAt(afterNs, [dialog, id] {
        HWND c = ControlOnScreen(dialog, id);
        if (!c || !IsWindowEnabled(c) || !IsWindowVisible(c)) {
            MachineLog("desktop", "no control " + std::to_string(id) + " to click into");
            return;
        }
        // A click into an edit puts the caret after its text (where the person clicked).
        SetFocus(c);
        SendMessageA(c, EM_SETSEL, static_cast<WPARAM>(-1), 0);
    });
}

void DesktopHelpOn(HWND control) {
    SendHelpRequest(control);
}

std::string DesktopWindowText(HWND hwnd) {
    std::string out;
    if (IsWindow(hwnd))
        WindowLines(hwnd, 0, &out);
    return out;
}

std::string DesktopText() {
    std::string out = "tray:\n";
    for (const TrayIcon& t : TrayIcons()) {
        IconImage img;
        std::string icon = GetIconImage(t.icon, &img) && !img.name.empty() ? img.name : "icon";
        out += "  " + icon + " " + Quote(t.tip) + "\n";
    }
    out += "windows:\n";
    std::vector<HWND> tops = TopLevelWindows();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        char cls[16] = {};
        GetClassNameA(*it, cls, sizeof cls);
        if (std::string(cls) != "#32768") // the window system's own hidden helper
            WindowLines(*it, 1, &out);
    }
    std::vector<HelpRequest> help = HelpRequests();
    if (!help.empty()) {
        out += "help:\n";
        for (const HelpRequest& h : help)
            out += "  " + h.api + " " + Quote(h.file) + " command " + std::to_string(h.command) +
                   (h.topic.empty() ? " data " + std::to_string(h.data) : " " + Quote(h.topic)) +
                   "\n";
    }
    std::vector<StartedProcess> procs = StartedProcesses();
    if (!procs.empty()) {
        out += "processes:\n";
        for (const StartedProcess& p : procs)
            out += "  " + Quote(p.commandLine.empty() ? p.application : p.commandLine) +
                   (p.running ? " running" : " ended " + std::to_string(p.exitCode)) + "\n";
    }
    return out;
}

void DesktopAnswerFileDialog(bool ok, const std::string& path) {
    FileDialogAnswer a;
    a.ok = ok;
    a.path = path;
    AnswerNextFileDialog(a);
}

bool DesktopRunFor(uint64_t ns) {
    return RunMessagesFor(ns);
}

namespace {

struct Step {
    std::function<void()> apply;
};

bool ParseDuration(const std::string& word, uint64_t* ns) {
    size_t digits = 0;
    while (digits < word.size() && isdigit(static_cast<unsigned char>(word[digits])))
        ++digits;
    if (digits == 0 || digits > 9)
        return false;
    uint64_t n = std::stoull(word.substr(0, digits));
    std::string unit = word.substr(digits);
    if (unit == "ms")
        *ns = n * 1000000ull;
    else if (unit == "s")
        *ns = n * 1000000000ull;
    else
        return false;
    return true;
}

bool ParseNumber(const std::string& word, long* out) {
    if (word.empty() || word.size() > 9 || !std::all_of(word.begin(), word.end(), [](char c) {
            return isdigit(static_cast<unsigned char>(c));
        }))
        return false;
    *out = std::stol(word);
    return true;
}

// Words of a line; a "quoted text" is one word.
bool SplitWords(const std::string& line, std::vector<std::string>* words) {
    size_t i = 0;
    while (i < line.size()) {
        if (isspace(static_cast<unsigned char>(line[i]))) {
            ++i;
            continue;
        }
        if (line[i] == '#')
            break;
        if (line[i] == '"') {
            size_t end = line.find('"', i + 1);
            if (end == std::string::npos)
                return false;
            words->push_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        size_t end = i;
        while (end < line.size() && !isspace(static_cast<unsigned char>(line[end])))
            ++end;
        words->push_back(line.substr(i, end - i));
        i = end;
    }
    return true;
}

// One line: its step, or a message saying what is wrong.
bool ParseStep(std::vector<std::string> w, Step* step, std::string* what) {
    uint64_t after = 0;
    if (w.size() >= 2 && w[w.size() - 2] == "after") {
        if (!ParseDuration(w.back(), &after)) {
            *what = "a duration is a number with ms or s: " + w.back();
            return false;
        }
        w.resize(w.size() - 2);
    }
    const std::string& verb = w[0];
    long n = 0;
    if (verb == "messagebox" && w.size() == 2) {
        static const std::map<std::string, int> buttons = {
            {"ok", IDOK},       {"cancel", IDCANCEL}, {"yes", IDYES},      {"no", IDNO},
            {"abort", IDABORT}, {"retry", IDRETRY},   {"ignore", IDIGNORE}};
        auto it = buttons.find(FoldCase(w[1]));
        if (it == buttons.end() && !ParseNumber(w[1], &n)) {
            *what = "no such button: " + w[1];
            return false;
        }
        int button = it != buttons.end() ? it->second : static_cast<int>(n);
        step->apply = [button, after] { DesktopAnswerMessageBox(button, after); };
        return true;
    }
    if (verb == "menu" && w.size() == 2) {
        if (w[1] != "dismiss" && (!ParseNumber(w[1], &n) || n > 0xFFFF)) {
            *what = "a menu command is a number or dismiss: " + w[1];
            return false;
        }
        UINT id = static_cast<UINT>(n);
        step->apply = [id, after] { DesktopChooseMenuItem(id, after); };
        return true;
    }
    if (verb == "filedialog" && after == 0 &&
        ((w.size() == 2 && w[1] == "cancel") || (w.size() == 3 && w[1] == "ok"))) {
        std::string path = w.size() == 3 ? w[2] : std::string();
        bool ok = w[1] == "ok";
        step->apply = [ok, path] { DesktopAnswerFileDialog(ok, path); };
        return true;
    }
    if ((verb == "click" || verb == "focus") && w.size() == 3) {
        // A click on control N of the window with that title, or into it (the focus).
        if (!ParseNumber(w[2], &n) || n > 0xFFFF) {
            *what = "a control id is a number: " + w[2];
            return false;
        }
        std::string title = w[1];
        int id = static_cast<int>(n);
        bool into = verb == "focus";
        step->apply = [title, id, into, after] {
            DesktopAt(after, [title, id, into] {
                HWND dlg = FindWindowA(nullptr, title.c_str());
                if (!dlg) {
                    MachineLog("desktop",
                               "no window \"" + title + "\" to click " + (into ? "into" : "in"));
                    return;
                }
                if (into)
                    DesktopFocusControl(dlg, id);
                else
                    ClickNow(dlg, id);
            });
        };
        return true;
    }
    if (verb == "choose" && w.size() == 4) {
        long item = 0;
        bool cancel = FoldCase(w[3]) == "cancel";
        if (!ParseNumber(w[2], &n) || n > 0xFFFF || (!cancel && !ParseNumber(w[3], &item))) {
            *what = "choose takes a control id and an item number or cancel";
            return false;
        }
        std::string title = w[1];
        int id = static_cast<int>(n);
        int index = static_cast<int>(item);
        step->apply = [title, id, index, cancel, after] {
            DesktopAt(after, [title, id, index, cancel] {
                HWND dlg = FindWindowA(nullptr, title.c_str());
                HWND control = dlg ? GetDlgItem(dlg, id) : nullptr;
                if (!control) {
                    MachineLog("desktop", "no control " + std::to_string(id) + " in \"" + title +
                                              "\" to choose in");
                    return;
                }
                if (cancel)
                    ControlCancelChoice(control);
                else
                    ControlChoose(control, index);
            });
        };
        return true;
    }
    if (verb == "tray" && w.size() == 3) {
        static const std::map<std::string, UINT> clicks = {
            {"left", WM_LBUTTONUP}, {"right", WM_RBUTTONUP}, {"double", WM_LBUTTONDBLCLK}};
        auto it = clicks.find(FoldCase(w[2]));
        if (!ParseNumber(w[1], &n) || it == clicks.end()) {
            *what = "tray takes an icon id and left, right or double";
            return false;
        }
        UINT id = static_cast<UINT>(n);
        UINT mouse = it->second;
        step->apply = [id, mouse, after] {
            DesktopAt(after, [id, mouse] {
                for (const TrayIcon& icon : TrayIcons()) {
                    if (icon.id == id) {
                        TrayIconClick(icon.hwnd, id, mouse);
                        return;
                    }
                }
                MachineLog("desktop", "no tray icon " + std::to_string(id) + " to click");
            });
        };
        return true;
    }
    if (verb == "type" && w.size() == 2) {
        std::string text = w[1];
        step->apply = [text, after] { DesktopType(text, after); };
        return true;
    }
    if (verb == "key" && w.size() == 2) {
        static const std::map<std::string, BYTE> keys = {
            {"tab", VK_TAB},       {"enter", VK_RETURN}, {"escape", VK_ESCAPE}, {"back", VK_BACK},
            {"delete", VK_DELETE}, {"left", VK_LEFT},    {"right", VK_RIGHT},   {"home", VK_HOME},
            {"end", VK_END},       {"f1", VK_F1}};
        auto it = keys.find(FoldCase(w[1]));
        if (it == keys.end() && (!ParseNumber(w[1], &n) || n < 1 || n > 254)) {
            *what = "no such key: " + w[1];
            return false;
        }
        BYTE vk = it != keys.end() ? it->second : static_cast<BYTE>(n);
        step->apply = [vk, after] { DesktopPressKey(vk, after); };
        return true;
    }
    if (verb == "wait" && w.size() == 2 && after == 0) {
        // The person waits: the clock runs on while the programs do their work.
        uint64_t ns = 0;
        if (!ParseDuration(w[1], &ns)) {
            *what = "a duration is a number with ms or s: " + w[1];
            return false;
        }
        step->apply = [ns] { qxsched::SleepNs(ns); };
        return true;
    }
    if (verb == "power" && w.size() == 2) {
        static const std::map<std::string, WPARAM> events = {
            {"querysuspend", PBT_APMQUERYSUSPEND}, {"suspend", PBT_APMSUSPEND},
            {"resume", PBT_APMRESUMESUSPEND},      {"resumeautomatic", PBT_APMRESUMEAUTOMATIC},
            {"batterylow", PBT_APMBATTERYLOW},     {"powerstatus", PBT_APMPOWERSTATUSCHANGE}};
        auto it = events.find(FoldCase(w[1]));
        if (it == events.end() && !ParseNumber(w[1], &n)) {
            *what = "no such power event: " + w[1];
            return false;
        }
        WPARAM event = it != events.end() ? it->second : static_cast<WPARAM>(n);
        step->apply = [event, after] { DesktopPowerEvent(event, 0, after); };
        return true;
    }
    if (verb == "timers" && w.size() == 2 && after == 0 && (w[1] == "refuse" || w[1] == "accept")) {
        bool refuse = w[1] == "refuse";
        step->apply = [refuse] {
            if (refuse)
                DesktopSetTimerRule([](HWND, UINT_PTR, UINT) { return true; });
            else
                DesktopSetTimerRule(nullptr);
        };
        return true;
    }
    *what = "not a step: " + verb;
    return false;
}

} // namespace

bool DesktopRunScript(const std::string& text, std::string* error) {
    std::vector<Step> steps;
    size_t lineNo = 0;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t eol = text.find('\n', pos);
        std::string line =
            text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
        pos = eol == std::string::npos ? text.size() + 1 : eol + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::vector<std::string> words;
        std::string what;
        Step step;
        if (!SplitWords(line, &words))
            what = "a quoted text has no end";
        else if (words.empty())
            continue;
        else if (ParseStep(words, &step, &what)) {
            steps.push_back(std::move(step));
            continue;
        }
        if (error)
            *error = "line " + std::to_string(lineNo) + ": " + what;
        return false;
    }
    for (Step& s : steps)
        s.apply();
    return true;
}

bool DesktopSave() {
    if (!MachineIsOpen())
        return false;
    // The pictures of the desktop the text lists, kept beside it for when no program runs to
    // draw them: made anew, so that none is left of an older desktop, and none at all when
    // they cannot all be written.
    const std::string kept = MachineDir() + "/" + DESKTOP_KEPT;
    std::error_code ec;
    std::filesystem::remove_all(kept, ec);
    std::vector<std::string> said;
    bool drawn = !ec && DesktopSaveShownPng(kept, &said, nullptr);
    if (drawn) {
        std::ofstream list(kept + "/" + DESKTOP_KEPT_LIST, std::ios::binary | std::ios::trunc);
        for (const std::string& line : said)
            list << line << "\n";
        drawn = static_cast<bool>(list.flush());
    }
    if (!drawn)
        std::filesystem::remove_all(kept, ec);
    std::ofstream f(MachineDir() + "/desktop.txt", std::ios::binary | std::ios::trunc);
    f << DesktopText();
    return static_cast<bool>(f) && drawn;
}

} // namespace qxhost

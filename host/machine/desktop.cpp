// The desktop: answers, records, outside actions on the machine clock, and the text rendering
// of windows, menus and the tray.
#include "machine/desktop.h"

#include "machine/machine.h"
#include "sched/sched.h"
#include "win32/shell_records.h"
#include "win32/user.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <list>
#include <mutex>

namespace qxhost {

namespace {

struct Timed {
    // The button for a message box or the command id for a menu.
    int value = 0;
    uint64_t afterNs = 0;
};

struct DesktopState {
    // One lock for the whole state, and not a recursive one. Handlers are therefore copied out
    // under it and called after it is released, so that they can use the desktop functions
    // themselves.
    std::mutex lock;
    std::deque<Timed> boxAnswers;
    std::deque<Timed> menuChoices;
    std::function<bool(HWND, UINT_PTR, UINT)> refuseTimer;
    std::function<int(const std::string&, const std::string&, UINT)> unanswered;
    std::vector<MessageBoxRecord> boxes;
    std::vector<MenuRecord> menus;
    std::map<std::string, std::function<std::string(HWND)>> describers;
    std::map<std::string, UINT> messages; // registered window messages, by lower-case name
    // Owns the timers made by DesktopAt, which keeps them alive after that function has returned.
    std::list<std::unique_ptr<qxsched::Timer>> actions;
};

DesktopState& D() {
    static auto* d = new DesktopState; // outlives threads still blocked at exit
    return *d;
}

std::string Lower(std::string s) {
    // The cast to unsigned char matters because tolower is undefined for negative values, which a
    // plain char above 127 can have.
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Quote(const std::string& s) {
    return "\"" + s + "\"";
}

// Appends one line per item and follows each submenu right after its own line, two spaces deeper.
// A checked default command with id 101 reads "[x] Open (101, default)". The depth limit ends the
// recursion for menus nested in a loop.
void MenuLines(HMENU menu, int depth, std::vector<std::string>* out) {
    if (depth > 16)
        return;
    for (const MenuItemView& i : MenuItems(menu)) {
        std::string line(size_t(depth) * 2, ' ');
        if (i.type & MFT_SEPARATOR) {
            out->push_back(line + "----");
            continue;
        }
        if (i.state & MFS_CHECKED)
            line += (i.type & MFT_RADIOCHECK) ? "(o) " : "[x] ";
        line += i.text;
        std::vector<std::string> states;
        // An item with both flags is listed as grayed only.
        if (i.state & MF_GRAYED)
            states.push_back("grayed");
        else if (i.state & MF_DISABLED)
            states.push_back("disabled");
        if (i.state & MFS_DEFAULT)
            states.push_back("default");
        // A submenu shows its states after the arrow, separated by spaces, while a command shows
        // them inside the brackets with its id. Clearing the list there keeps the loop below from
        // writing them a second time.
        if (i.subMenu) {
            line += " >";
        } else {
            line += " (" + std::to_string(i.id);
            for (auto& s : states)
                line += ", " + s;
            line += ")";
            states.clear();
        }
        for (auto& s : states)
            line += " " + s;
        out->push_back(line);
        if (i.subMenu)
            MenuLines(i.subMenu, depth + 1, out);
    }
}

void WindowLines(HWND hwnd, int depth, std::string* out) {
    if (depth > 32)
        return;
    // Fixed buffers cut the class name at 63 characters and the window text at 511.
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
    // The describer is looked up by lower-case class name and copied under the lock, then called
    // without it. Calling it inside the block would deadlock if it used a desktop function that
    // takes the lock.
    std::function<std::string(HWND)> describe;
    {
        std::lock_guard<std::mutex> g(D().lock);
        auto it = D().describers.find(Lower(cls));
        if (it != D().describers.end())
            describe = it->second;
    }
    if (describe) {
        std::string more = describe(hwnd);
        if (!more.empty())
            line += " " + more;
    }
    *out += line + "\n";
    // The heading stands one level below the window and the items two: for a window at depth 1
    // that is four and six spaces.
    if (HMENU m = GetMenu(hwnd)) {
        std::vector<std::string> lines;
        MenuLines(m, depth + 2, &lines);
        *out += std::string(size_t(depth + 1) * 2, ' ') + "menu\n";
        for (auto& l : lines)
            *out += l + "\n";
    }
    for (HWND kid : ChildWindows(hwnd))
        WindowLines(kid, depth + 1, out);
}

} // namespace

// Answers wait in a queue, and DesktopTakeBoxAnswer hands them out in the order in which they were
// added.
void DesktopAnswerMessageBox(int button, uint64_t afterNs) {
    std::lock_guard<std::mutex> g(D().lock);
    D().boxAnswers.push_back(Timed{button, afterNs});
}

void DesktopChooseMenuItem(UINT id, uint64_t afterNs) {
    std::lock_guard<std::mutex> g(D().lock);
    D().menuChoices.push_back(Timed{static_cast<int>(id), afterNs});
}

// The rule returns true to refuse a timer; DesktopAllowsTimer turns that round. An empty function
// removes the rule.
void DesktopSetTimerRule(std::function<bool(HWND, UINT_PTR, UINT)> refuse) {
    std::lock_guard<std::mutex> g(D().lock);
    D().refuseTimer = std::move(refuse);
}

void DesktopSetUnansweredBox(
    std::function<int(const std::string&, const std::string&, UINT)> handler) {
    std::lock_guard<std::mutex> g(D().lock);
    D().unanswered = std::move(handler);
}

void DesktopAt(uint64_t afterNs, std::function<void()> action) {
    auto timer = std::make_unique<qxsched::Timer>(true, "desktop step");
    // The raw pointer is taken before the move empties the unique_ptr. It stays good because the
    // list then owns the same object.
    qxsched::Timer* t = timer.get();
    {
        std::lock_guard<std::mutex> g(D().lock);
        D().actions.push_back(std::move(timer));
    }
    // Set only after the lock is released, as the action may itself call desktop functions that
    // take it.
    t->Set(qxsched::NowNs() + afterNs, 0, std::move(action));
}

void DesktopClickControl(HWND dialog, int id, uint64_t afterNs) {
    // The control is looked up when the step runs, not when it is scheduled, so the dialog may
    // still create, enable or disable it in between. A disabled control gets neither message; for
    // an id with no control the dialog still gets WM_COMMAND, with a null handle.
    DesktopAt(afterNs, [dialog, id] {
        HWND c = GetDlgItem(dialog, id);
        if (c && IsWindowEnabled(c))
            SendMessageA(c, BM_CLICK, 0, 0);
        // A click reaches the dialog as the button's notification, whatever the control does.
        if (IsWindow(dialog) && (!c || IsWindowEnabled(c)))
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                         reinterpret_cast<LPARAM>(c));
    });
}

void DesktopPowerEvent(WPARAM event, LPARAM data, uint64_t afterNs) {
    DesktopAt(afterNs,
              [event, data] { SendMessageA(HWND_BROADCAST, WM_POWERBROADCAST, event, data); });
}

// Sends at once on the calling thread and not through a timed step. SendMessageA returns only
// after the message is handled, so the structure can live on the stack.
void DesktopHelpOn(HWND control) {
    HELPINFO hi{};
    hi.cbSize = sizeof hi;
    hi.iContextType = HELPINFO_WINDOW;
    hi.iCtrlId = GetDlgCtrlID(control);
    hi.hItemHandle = control;
    hi.dwContextId = GetWindowContextHelpId(control);
    GetCursorPos(&hi.MousePos);
    SendMessageA(control, WM_HELP, 0, reinterpret_cast<LPARAM>(&hi));
}

std::vector<MessageBoxRecord> DesktopMessageBoxes() {
    std::lock_guard<std::mutex> g(D().lock);
    return D().boxes;
}

std::vector<MenuRecord> DesktopMenus() {
    std::lock_guard<std::mutex> g(D().lock);
    return D().menus;
}

// Describers, registered message numbers and steps already scheduled are kept. The numbers must
// stay, because callers may still hold them.
void DesktopReset() {
    std::lock_guard<std::mutex> g(D().lock);
    D().boxAnswers.clear();
    D().menuChoices.clear();
    D().refuseTimer = nullptr;
    D().unanswered = nullptr;
    D().boxes.clear();
    D().menus.clear();
}

std::vector<std::string> DesktopMenuText(HMENU menu) {
    std::vector<std::string> lines;
    MenuLines(menu, 0, &lines);
    return lines;
}

std::string DesktopWindowText(HWND hwnd) {
    std::string out;
    // A handle that is no window gives an empty string.
    if (IsWindow(hwnd))
        WindowLines(hwnd, 0, &out);
    return out;
}

std::string DesktopText() {
    std::string out = "tray:\n";
    for (const TrayIcon& t : TrayIcons()) {
        IconImage img;
        // Falls back to the word "icon" when the image can't be read or has no name.
        std::string icon = GetIconImage(t.icon, &img) && !img.name.empty() ? img.name : "icon";
        out += "  " + icon + " " + Quote(t.tip) + "\n";
    }
    out += "windows:\n";
    std::vector<HWND> tops = TopLevelWindows();
    // Goes through the list from its last window to its first.
    for (auto it = tops.rbegin(); it != tops.rend(); ++it)
        WindowLines(*it, 1, &out);
    return out;
}

void DesktopSetDescriber(const std::string& className, std::function<std::string(HWND)> describe) {
    std::lock_guard<std::mutex> g(D().lock);
    // The key is lower case to match the lookup in WindowLines; a second describer for the same
    // class replaces the first.
    D().describers[Lower(className)] = std::move(describe);
}

bool DesktopSave() {
    if (!MachineIsOpen())
        return false;
    std::ofstream f(MachineDir() + "/desktop.txt", std::ios::binary | std::ios::trunc);
    f << DesktopText();
    return static_cast<bool>(f);
}

bool DesktopAllowsTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    std::function<bool(HWND, UINT_PTR, UINT)> refuse;
    {
        std::lock_guard<std::mutex> g(D().lock);
        refuse = D().refuseTimer;
    }
    // Without a rule, any timer is allowed.
    return !refuse || !refuse(hwnd, id, elapseMs);
}

UINT DesktopRegisterWindowMessage(const char* name) {
    std::lock_guard<std::mutex> g(D().lock);
    auto& m = D().messages;
    // A name that is already known, in whatever case, keeps its entry and returns the same number.
    auto [it, added] = m.emplace(Lower(name), 0);
    if (added) {
        // At most 0x3FFF names fit. One more is taken out again and gives 0, so the numbers run
        // from 0xC000 to 0xFFFE.
        if (m.size() > 0x3FFF) {
            m.erase(it);
            return 0;
        }
        // The size already includes the new name, hence the minus one: the first name gets 0xC000,
        // the second 0xC001.
        it->second = static_cast<UINT>(0xC000 + m.size() - 1);
    }
    return it->second;
}

// Removes the oldest answer as it hands it out, so each serves one box. With none left it returns
// false and leaves both outputs untouched.
bool DesktopTakeBoxAnswer(int* button, uint64_t* afterNs) {
    std::lock_guard<std::mutex> g(D().lock);
    if (D().boxAnswers.empty())
        return false;
    *button = D().boxAnswers.front().value;
    *afterNs = D().boxAnswers.front().afterNs;
    D().boxAnswers.pop_front();
    return true;
}

bool DesktopTakeMenuChoice(UINT* id, uint64_t* afterNs) {
    std::lock_guard<std::mutex> g(D().lock);
    if (D().menuChoices.empty())
        return false;
    *id = static_cast<UINT>(D().menuChoices.front().value);
    *afterNs = D().menuChoices.front().afterNs;
    D().menuChoices.pop_front();
    return true;
}

int DesktopUnansweredBox(const std::string& caption, const std::string& text, UINT type) {
    std::function<int(const std::string&, const std::string&, UINT)> handler;
    {
        std::lock_guard<std::mutex> g(D().lock);
        handler = D().unanswered;
    }
    // The handler decides if there is one. Without it, a run off real time stops with the box's
    // caption and text, and a live run treats the box as cancelled.
    if (handler)
        return handler(caption, text, type);
    if (qxsched::CurrentMode() != qxsched::Mode::Live) {
        fprintf(stderr, "desktop: a message box nobody answered: \"%s\": \"%s\"\n", caption.c_str(),
                text.c_str());
        fflush(stderr);
        abort();
    }
    return IDCANCEL;
}

// Adds at the end, so DesktopMessageBoxes returns the boxes in the order in which they were
// recorded.
void DesktopRecordMessageBox(const MessageBoxRecord& record) {
    std::lock_guard<std::mutex> g(D().lock);
    D().boxes.push_back(record);
}

void DesktopRecordMenu(const MenuRecord& record) {
    std::lock_guard<std::mutex> g(D().lock);
    D().menus.push_back(record);
}

} // namespace qxhost

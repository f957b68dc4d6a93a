// The window system's side of the desktop: the person's answers, the records of what was shown,
// the describers of control classes, registered window messages, and menus as text.
#include "answers.h"

#include "sched/sched.h"
#include "user.h"
#include "win32/kernel32/paths.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

namespace qxhost {

namespace {

// Keeps what the person at the desktop will answer and what was shown to them, in one locked
// DesktopState. Tests or a live view queue answers and set rules; the window system takes them in
// order and records boxes, menus, beeps and exit requests. A menu left open for a person goes
// through begin, polling for an answer, and end, linked by its serial. Separately, Changes holds a
// counter that lets an outside thread sleep until something visible moves.
struct Timed {
    int value = 0;
    uint64_t afterNs = 0;
};

// One mutex guards every field. It is not recursive, so the stored functions are copied out and
// called after it is released; a callback may then use the Desktop functions itself.
struct DesktopState {
    std::mutex lock;
    std::deque<Timed> boxAnswers;
    std::deque<Timed> menuChoices;
    std::function<bool(HWND, UINT_PTR, UINT)> refuseTimer;
    std::function<int(const std::string&, const std::string&, UINT)> unanswered;
    std::vector<MessageBoxRecord> boxes;
    std::vector<MenuRecord> menus;
    std::vector<ExitWindowsRecord> exits;
    std::vector<UINT> beeps;
    std::map<std::string, std::function<std::string(HWND)>> describers;
    std::map<std::string, UINT> messages; // registered window messages, by lower-case name
    bool menusWait = false;
    // DesktopReset does not restart this, so a serial from before a reset never names a later
    // menu.
    uint64_t nextMenuSerial = 1;
    struct Open {
        OpenMenu menu;
        DWORD thread = 0;
        // Kept apart from `choice` because a choice of 0 is a real answer: dismissed.
        bool answered = false;
        UINT choice = 0;
    };
    std::vector<Open> openMenus;
};

// The change count and its waiters (threads outside the machine, so a plain condition).
struct Changes {
    std::atomic<uint64_t> count{0};
    // Threads now inside DesktopWaitForChange; at zero, DesktopNoteChange skips the lock and the
    // wake-up.
    std::atomic<int> waiting{0};
    std::mutex lock;
    std::condition_variable moved;
};

Changes& C() {
    static auto* c = new Changes; // outlives threads still blocked at exit
    return *c;
}

DesktopState& D() {
    static auto* d = new DesktopState; // outlives threads still blocked at exit
    return *d;
}

} // namespace

void DesktopMenuLines(HMENU menu, int depth, std::vector<std::string>* out) {
    // Bounds the recursion should a menu contain itself: levels 0 to 16 are rendered, deeper ones
    // are dropped.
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
        // Grayed is tested first because MFS_GRAYED includes the disabled bit as well; only one of
        // the two words is printed.
        if (i.state & MF_GRAYED)
            states.push_back("grayed");
        else if (i.state & MF_DISABLED)
            states.push_back("disabled");
        if (i.state & MFS_DEFAULT)
            states.push_back("default");
        // A submenu has no command to show, so its states follow the arrow, as in "Tools >
        // grayed". A plain item puts them in the parentheses after its id, as in "Verbose (102,
        // grayed)".
        if (i.subMenu) {
            line += " >";
        } else {
            line += " (" + std::to_string(i.id);
            for (auto& s : states)
                line += ", " + s;
            line += ")";
            // Already printed inside the parentheses; without this the loop below would add them
            // again.
            states.clear();
        }
        for (auto& s : states)
            line += " " + s;
        out->push_back(line);
        if (i.subMenu)
            DesktopMenuLines(i.subMenu, depth + 1, out);
    }
}

void DesktopAnswerMessageBox(int button, uint64_t afterNs) {
    std::lock_guard<std::mutex> g(D().lock);
    D().boxAnswers.push_back(Timed{button, afterNs});
}

void DesktopChooseMenuItem(UINT id, uint64_t afterNs) {
    std::lock_guard<std::mutex> g(D().lock);
    // Stored as int to share Timed with the box answers; DesktopTakeMenuChoice casts it back to
    // the same UINT.
    D().menuChoices.push_back(Timed{static_cast<int>(id), afterNs});
}

void DesktopSetTimerRule(std::function<bool(HWND, UINT_PTR, UINT)> refuse) {
    std::lock_guard<std::mutex> g(D().lock);
    D().refuseTimer = std::move(refuse);
}

void DesktopSetUnansweredBox(
    std::function<int(const std::string&, const std::string&, UINT)> handler) {
    std::lock_guard<std::mutex> g(D().lock);
    D().unanswered = std::move(handler);
}

std::vector<MessageBoxRecord> DesktopMessageBoxes() {
    std::lock_guard<std::mutex> g(D().lock);
    return D().boxes;
}

std::vector<MenuRecord> DesktopMenus() {
    std::lock_guard<std::mutex> g(D().lock);
    return D().menus;
}

// Describers and registered message numbers survive, as code that has already registered them goes
// on relying on them.
void DesktopReset() {
    std::lock_guard<std::mutex> g(D().lock);
    D().boxAnswers.clear();
    D().menuChoices.clear();
    D().exits.clear();
    D().beeps.clear();
    D().refuseTimer = nullptr;
    D().unanswered = nullptr;
    D().boxes.clear();
    D().menus.clear();
    D().menusWait = false;
    // A menu loop still running finds its serial gone, which DesktopOpenMenuAnswered reports as
    // answered, so the loop does not wait for ever.
    D().openMenus.clear();
}

std::vector<std::string> DesktopMenuText(HMENU menu) {
    std::vector<std::string> lines;
    DesktopMenuLines(menu, 0, &lines);
    return lines;
}

void DesktopSetDescriber(const std::string& className, std::function<std::string(HWND)> describe) {
    std::lock_guard<std::mutex> g(D().lock);
    // The folded name is the key, so a second describer for the class replaces the first, whatever
    // its case.
    D().describers[FoldCase(className)] = std::move(describe);
}

std::function<std::string(HWND)> DesktopDescriberOf(const std::string& className) {
    std::lock_guard<std::mutex> g(D().lock);
    auto it = D().describers.find(FoldCase(className));
    return it != D().describers.end() ? it->second : nullptr;
}

bool DesktopAllowsTimer(HWND hwnd, UINT_PTR id, UINT elapseMs) {
    std::function<bool(HWND, UINT_PTR, UINT)> refuse;
    {
        std::lock_guard<std::mutex> g(D().lock);
        refuse = D().refuseTimer;
    }
    // With no rule set every timer is allowed; a rule answering true means refuse, hence the
    // negation.
    return !refuse || !refuse(hwnd, id, elapseMs);
}

// The same name in any case gets the same number for the life of the process. Returns 0 when the
// range is used up.
UINT DesktopRegisterWindowMessage(const char* name) {
    std::lock_guard<std::mutex> g(D().lock);
    auto& m = D().messages;
    auto [it, added] = m.emplace(FoldCase(name), 0);
    if (added) {
        // The new entry is already counted here, so 0x3FFF names fit; one more is taken out again,
        // leaving the map as it was.
        if (m.size() > 0x3FFF) {
            m.erase(it);
            return 0;
        }
        // Numbers follow the map's size: the first name gets 0xC000, the second 0xC001, the last
        // 0xFFFE. This stays unique only because accepted names are never removed.
        it->second = static_cast<UINT>(0xC000 + m.size() - 1);
    }
    return it->second;
}

// Answers are used up first in, first out. The outputs are written only when one was queued.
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
    if (handler)
        return handler(caption, text, type);
    // Outside the live mode no person can answer, so the process stops with the box's text on
    // stderr.
    if (qxsched::CurrentMode() != qxsched::Mode::Live) {
        fprintf(stderr, "desktop: a message box nobody answered: \"%s\": \"%s\"\n", caption.c_str(),
                text.c_str());
        fflush(stderr);
        abort();
    }
    return IDCANCEL;
}

// The index stays valid because records are only appended, until a reset clears them. The caller
// hands it back to DesktopCloseMessageBox.
size_t DesktopRecordMessageBox(const MessageBoxRecord& record) {
    size_t index = 0;
    {
        std::lock_guard<std::mutex> g(D().lock);
        D().boxes.push_back(record);
        index = D().boxes.size() - 1;
    }
    DesktopNoteChange();
    return index;
}

void DesktopCloseMessageBox(size_t index, int answer) {
    std::lock_guard<std::mutex> g(D().lock);
    if (index >= D().boxes.size())
        return; // the records were reset while it was up
    D().boxes[index].answer = answer;
    // With the window cleared, DesktopAnswerOpenBox no longer matches this record.
    D().boxes[index].window = nullptr;
    // Called with the desktop's lock held, so DesktopNoteChange must never take that lock; it uses
    // only the one in Changes.
    DesktopNoteChange();
}

std::vector<ExitWindowsRecord> DesktopExitRequests() {
    std::lock_guard<std::mutex> g(D().lock);
    return D().exits;
}

void DesktopRecordExitRequest(const ExitWindowsRecord& record) {
    std::lock_guard<std::mutex> g(D().lock);
    D().exits.push_back(record);
}

std::vector<UINT> DesktopBeeps() {
    std::lock_guard<std::mutex> g(D().lock);
    return D().beeps;
}

void DesktopRecordBeep(UINT type) {
    std::lock_guard<std::mutex> g(D().lock);
    D().beeps.push_back(type);
}

void DesktopRecordMenu(const MenuRecord& record) {
    std::lock_guard<std::mutex> g(D().lock);
    D().menus.push_back(record);
}

// ---- The live desktop ----

void DesktopNoteChange() {
    // Windows change all the time; only a waiting view costs a wake-up. The count moves
    // first: a wait that begins after the look at `waiting` reads the new count.
    C().count.fetch_add(1);
    if (C().waiting.load() == 0)
        return;
    { std::lock_guard<std::mutex> g(C().lock); }
    // The lock was taken and let go just before, so a waiter that had tested the count but not yet
    // slept is asleep by now and hears this.
    C().moved.notify_all();
}

uint64_t DesktopChangeCount() {
    return C().count.load();
}

uint64_t DesktopWaitForChange(uint64_t seen, unsigned timeoutMs) {
    std::unique_lock<std::mutex> g(C().lock);
    // Counted before the count is read: a change either moved the count before that read or
    // sees the waiter and wakes it (it takes the lock, so the wait has begun).
    C().waiting.fetch_add(1);
    // The predicate is tested before sleeping, so a stale `seen` returns at once, and spurious
    // wake-ups go back to sleep. After a timeout the returned count can still equal `seen`.
    C().moved.wait_for(g, std::chrono::milliseconds(timeoutMs),
                       [seen] { return C().count.load() != seen; });
    C().waiting.fetch_sub(1);
    return C().count.load();
}

void DesktopSetMenusWaitForPerson(bool wait) {
    std::lock_guard<std::mutex> g(D().lock);
    D().menusWait = wait;
}

bool DesktopMenusWaitForPerson() {
    std::lock_guard<std::mutex> g(D().lock);
    return D().menusWait;
}

std::vector<OpenMenu> DesktopOpenMenus() {
    std::lock_guard<std::mutex> g(D().lock);
    std::vector<OpenMenu> out;
    for (const DesktopState::Open& o : D().openMenus)
        if (!o.answered)
            out.push_back(o.menu);
    return out;
}

bool DesktopAnswerOpenMenu(uint64_t serial, UINT id) {
    DWORD thread = 0;
    {
        std::lock_guard<std::mutex> g(D().lock);
        for (DesktopState::Open& o : D().openMenus) {
            // The first answer wins: a second one for the same serial finds `answered` set and the
            // function returns false.
            if (o.menu.serial == serial && !o.answered) {
                o.answered = true;
                o.choice = id;
                thread = o.thread;
            }
        }
    }
    // Still 0 when no unanswered menu matched.
    if (!thread)
        return false;
    // The menu's loop looks at its answer after each message it dispatches: wake it.
    PostThreadMessageA(thread, WM_NULL, 0, 0);
    DesktopNoteChange();
    return true;
}

// Call it on the thread that runs the menu's loop: that thread is recorded here and is the one
// DesktopAnswerOpenMenu wakes. Each serial is closed with DesktopOpenMenuEnd.
uint64_t DesktopOpenMenuBegin(HWND owner, HMENU menu, POINT at) {
    uint64_t serial = 0;
    {
        std::lock_guard<std::mutex> g(D().lock);
        serial = D().nextMenuSerial++;
        DesktopState::Open o;
        o.menu = OpenMenu{serial, owner, menu, at};
        o.thread = qxsched::CurrentThreadId();
        D().openMenus.push_back(o);
    }
    DesktopNoteChange();
    return serial;
}

bool DesktopOpenMenuAnswered(uint64_t serial, UINT* id) {
    std::lock_guard<std::mutex> g(D().lock);
    for (const DesktopState::Open& o : D().openMenus) {
        if (o.menu.serial == serial) {
            // `id` may be null to ask only whether there is an answer, and is left untouched while
            // there is none.
            if (o.answered && id)
                *id = o.choice;
            return o.answered;
        }
    }
    return true; // forgotten (the records were reset): nobody will answer it
}

// After a reset the serial is no longer found; nothing is erased, but the change is still
// announced.
void DesktopOpenMenuEnd(uint64_t serial) {
    {
        std::lock_guard<std::mutex> g(D().lock);
        auto& open = D().openMenus;
        for (auto it = open.begin(); it != open.end(); ++it) {
            if (it->menu.serial == serial) {
                open.erase(it);
                // The erase invalidated the iterator, so the loop must not advance it.
                break;
            }
        }
    }
    DesktopNoteChange();
}

bool DesktopAnswerOpenBox(HWND box, int button) {
    // The button travels in the low word of WPARAM, so 0x10001 would arrive as 1. A null box is
    // refused because closed records have a null window and could match it.
    if (!box || button <= 0 || button > 0xFFFF)
        return false;
    {
        std::lock_guard<std::mutex> g(D().lock);
        bool open = false;
        for (const MessageBoxRecord& b : D().boxes)
            open = open || (b.window == box && !b.answered);
        // The lock ends with this block, before the command is posted.
        if (!open)
            return false;
    }
    // As the box's button would: its command to the box, in the box's own loop.
    return PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0) != FALSE;
}

} // namespace qxhost

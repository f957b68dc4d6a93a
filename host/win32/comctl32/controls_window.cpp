// The control classes as real window classes: each window of one gets its control, on a site
// that is the window itself.
#include <commctrl.h>

#include "controls.h"
#include "win32/user32/answers.h"
#include "win32/user32/user.h"

#include <array>
#include <map>
#include <mutex>

namespace qxhost {
namespace {

// Ties real windows to control objects, in both directions. Registered window procedures lead to
// Dispatch, which makes a control at WM_CREATE, offers it the later messages and drops it at
// WM_NCDESTROY; the site class carries the control's questions and notifications back to the
// window. Both live in an entry of a table keyed by window handle. One mutex guards that table and
// is held only while the map is read or changed, never while a control runs, because handling a
// message can send others that look up the table again.
class WindowSite final : public ControlSite {
public:
    explicit WindowSite(HWND hwnd) : hwnd_(hwnd) {}
    HWND Window() const override { return hwnd_; }
    int Id() const override { return GetDlgCtrlID(hwnd_); }
    DWORD Style() const override { return static_cast<DWORD>(GetWindowLongA(hwnd_, GWL_STYLE)); }
    bool Enabled() const override { return IsWindowEnabled(hwnd_); }
    bool Visible() const override { return IsWindowVisible(hwnd_); }
    LRESULT SendToParent(UINT msg, WPARAM wParam, LPARAM lParam) override {
        HWND parent = GetParent(hwnd_);
        return parent ? SendMessageA(parent, msg, wParam, lParam) : 0;
    }
    void StoreText(const std::string& text) override {
        // Goes straight to the default procedure: a WM_SETTEXT sent to the window would return to
        // the control, and the edit, which calls this while handling that message, would recurse
        // without end.
        DefWindowProcA(hwnd_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    std::string StoredText() const override {
        LRESULT n = DefWindowProcA(hwnd_, WM_GETTEXTLENGTH, 0, 0);
        // WM_GETTEXT counts the terminating zero in its size, so five characters need a buffer of
        // six; the resize below then drops the extra byte.
        std::string text(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
        LRESULT got = DefWindowProcA(hwnd_, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                     reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<size_t>(got > 0 ? got : 0));
        return text;
    }
    // The group runs from the radio's WS_GROUP start to the next WS_GROUP among the
    // dialog's controls; the dialog manager knows that order.
    void UncheckGroupRadios() override {
        HWND parent = GetParent(hwnd_);
        if (!parent)
            return;
        HWND c = GetNextDlgGroupItem(parent, hwnd_, FALSE);
        // The group walk is circular and normally ends on coming back to this radio; the guard
        // bounds it at 1000 steps should it never do so.
        for (int guard = 0; c && c != hwnd_ && guard < 1000; ++guard) {
            char cls[16] = {};
            GetClassNameA(c, cls, sizeof(cls));
            // Button types are numbers in the low style bits, not flags, so they are masked and
            // compared whole. The same bits mean other things in other classes, hence the class
            // test beside it.
            DWORD type = static_cast<DWORD>(GetWindowLongA(c, GWL_STYLE)) & BS_TYPEMASK;
            if (CompareNoCaseClass(cls, "Button") &&
                (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON))
                SendMessageA(c, BM_SETCHECK, BST_UNCHECKED, 0);
            c = GetNextDlgGroupItem(parent, c, FALSE);
        }
    }
    void Redraw() override { InvalidateRect(hwnd_, nullptr, TRUE); }

private:
    static bool CompareNoCaseClass(const char* a, const char* b) {
        for (; *a && *b; ++a, ++b)
            if ((*a | 0x20) != (*b | 0x20))
                return false;
        // Equal only if both ended together: "Butt" against "Button" stops at zero against 'o' and
        // fails.
        return *a == *b;
    }
    HWND hwnd_;
};

// Member order matters: the control refers to the site, so the site is built before it and
// destroyed after it.
struct Entry {
    explicit Entry(HWND hwnd) : site(hwnd) {}
    WindowSite site;
    std::unique_ptr<Control> control;
};

std::mutex& TableLock() {
    // Never deleted, like the table below, so windows that go away during process exit still find
    // both usable.
    static std::mutex* m = new std::mutex;
    return *m;
}

std::map<HWND, std::shared_ptr<Entry>>& Table() {
    static auto* t = new std::map<HWND, std::shared_ptr<Entry>>;
    return *t;
}

// A shared hold on the entry keeps the control alive through a message that destroys its
// window.
std::shared_ptr<Entry> Find(HWND hwnd) {
    std::lock_guard<std::mutex> g(TableLock());
    auto it = Table().find(hwnd);
    return it == Table().end() ? nullptr : it->second;
}

struct ClassInfo {
    const char* name;
    int background; // system colour index + 1
};
// The position in this list ties a class to its window procedure. Each name must be one
// MakeControl knows, since Dispatch uses the new control without testing for null.
constexpr ClassInfo CLASSES[] = {
    {"Static", COLOR_BTNFACE + 1},        {"Button", COLOR_BTNFACE + 1},
    {"Edit", COLOR_WINDOW + 1},           {"ComboBox", COLOR_WINDOW + 1},
    {"ListBox", COLOR_WINDOW + 1},        {"ScrollBar", COLOR_BTNFACE + 1},
    {WC_LISTVIEWA, COLOR_WINDOW + 1},     {WC_TABCONTROLA, COLOR_BTNFACE + 1},
    {PROGRESS_CLASSA, COLOR_BTNFACE + 1},
};

LRESULT Dispatch(const char* cls, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_CREATE) {
        // The control starts after the default creation stored the window's text.
        auto entry = std::make_shared<Entry>(hwnd);
        entry->control = MakeControl(cls, entry->site);
        {
            // The entry is in the table before the control sees WM_CREATE, so messages sent to the
            // window during that call already reach the control.
            std::lock_guard<std::mutex> g(TableLock());
            Table()[hwnd] = entry;
        }
        LRESULT r = 0;
        if (entry->control->Message(msg, wParam, lParam, &r))
            return r;
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    if (msg == WM_NCDESTROY) {
        // Declared outside the locked block so that the entry is released only after the mutex is
        // free and the default procedure has run. A control destroyed under the lock would
        // deadlock if its destructor led back to Find.
        std::shared_ptr<Entry> gone;
        {
            std::lock_guard<std::mutex> g(TableLock());
            auto it = Table().find(hwnd);
            if (it != Table().end()) {
                gone = it->second;
                Table().erase(it);
            }
        }
        return DefWindowProcA(hwnd, msg, wParam, lParam);
    }
    if (std::shared_ptr<Entry> e = Find(hwnd)) {
        LRESULT r = 0;
        if (e->control->Message(msg, wParam, lParam, &r))
            return r;
    }
    // Messages that arrive before WM_CREATE, such as WM_NCCREATE, find no entry and also end here.
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// A window procedure gets no hint of its class, so each class has its own instance with the index
// built in. A class registered under another name that forwards to this procedure still gets the
// control of CLASSES[K].
template <size_t K> LRESULT CALLBACK ClassProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    return Dispatch(CLASSES[K].name, hwnd, msg, wParam, lParam);
}

template <size_t... K>
constexpr std::array<WNDPROC, sizeof...(K)> Procs(std::index_sequence<K...>) {
    // Expands to one procedure per index in ascending order, which keeps procs[i] matched to
    // CLASSES[i].
    return {&ClassProc<K>...};
}

template <class F> bool WithControl(HWND hwnd, F f) {
    // This hold lasts until the action returns, so the control survives even if the parent
    // destroys the window in answer to a notification.
    std::shared_ptr<Entry> e = Find(hwnd);
    return e && f(*e->control);
}

} // namespace

void RegisterControlClasses() {
    static constexpr auto procs = Procs(std::make_index_sequence<std::size(CLASSES)>{});
    for (size_t i = 0; i < std::size(CLASSES); ++i) {
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof(wc);
        wc.style = CS_GLOBALCLASS | CS_DBLCLKS | CS_PARENTDC;
        wc.lpfnWndProc = procs[i];
        // Win32 takes a system colour index plus one in place of a brush handle; the one keeps
        // colour 0 apart from a null brush.
        wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<intptr_t>(CLASSES[i].background));
        wc.lpszClassName = CLASSES[i].name;
        RegisterSystemClass(wc);
        // The desktop's rendering shows the id and the window flags itself.
        DesktopSetDescriber(CLASSES[i].name, [](HWND hwnd) {
            std::shared_ptr<Entry> e = Find(hwnd);
            return e ? e->control->Details() : std::string();
        });
    }
}

Control* ControlOfWindow(HWND hwnd) {
    std::shared_ptr<Entry> e = Find(hwnd);
    // The hold ends on return, so the bare pointer is good only while the window's entry exists;
    // do not keep it across messages that may destroy the window.
    return e ? e->control.get() : nullptr;
}

std::string DescribeControl(HWND hwnd) {
    std::shared_ptr<Entry> e = Find(hwnd);
    return e ? e->control->Describe() : std::string();
}

bool ControlClick(HWND hwnd) {
    return WithControl(hwnd, [](Control& c) { return c.Click(); });
}
bool ControlDoubleClick(HWND hwnd, int index) {
    return WithControl(hwnd, [&](Control& c) { return c.DoubleClick(index); });
}
bool ControlChoose(HWND hwnd, int index) {
    return WithControl(hwnd, [&](Control& c) { return c.Choose(index); });
}
bool ControlCancelChoice(HWND hwnd) {
    return WithControl(hwnd, [](Control& c) { return c.CancelChoice(); });
}
// As after tabbing into the field: its text is selected, and typing replaces it. The characters
// go to the window, so that a subclass of the control sees them as it would the keyboard's.
bool ControlType(HWND hwnd, const std::string& text) {
    Control* c = ControlOfWindow(hwnd);
    if (!c || !IsWindowEnabled(hwnd))
        return false;
    // The edit reads an end of -1 as the text's length, so everything is selected. Typing "xy"
    // over "abc" replaces all three characters with x, then adds y. An empty text sends no
    // characters and leaves the old one in place.
    SendMessageA(hwnd, EM_SETSEL, 0, -1);
    for (char ch : text)
        SendMessageA(hwnd, WM_CHAR, static_cast<unsigned char>(ch), 1);
    return true;
}
bool ControlClickColumn(HWND hwnd, int column) {
    return WithControl(hwnd, [&](Control& c) { return c.ClickColumn(column); });
}

} // namespace qxhost

using namespace qxhost;

// Scroll bars: only the control kind (SB_CTL) exists here; windows have no scroll bars of
// their own.
extern "C" int WINAPI SetScrollPos(HWND hWnd, int nBar, int nPos, BOOL bRedraw) {
    if (nBar != SB_CTL)
        return 0;
    // The answer is the position before the change, as SBM_SETPOS defines it.
    return static_cast<int>(SendMessageA(hWnd, SBM_SETPOS, static_cast<WPARAM>(nPos), bRedraw));
}

extern "C" int WINAPI GetScrollPos(HWND hWnd, int nBar) {
    return nBar == SB_CTL ? static_cast<int>(SendMessageA(hWnd, SBM_GETPOS, 0, 0)) : 0;
}

extern "C" BOOL WINAPI SetScrollRange(HWND hWnd, int nBar, int nMinPos, int nMaxPos, BOOL bRedraw) {
    if (nBar != SB_CTL)
        return FALSE;
    SendMessageA(hWnd, bRedraw ? SBM_SETRANGEREDRAW : SBM_SETRANGE, static_cast<WPARAM>(nMinPos),
                 nMaxPos);
    return TRUE;
}

extern "C" BOOL WINAPI GetScrollRange(HWND hWnd, int nBar, int* lpMinPos, int* lpMaxPos) {
    if (nBar != SB_CTL)
        return FALSE;
    // The control writes through both pointers while the message is handled; for other bar kinds
    // they stay untouched.
    SendMessageA(hWnd, SBM_GETRANGE, reinterpret_cast<WPARAM>(lpMinPos),
                 reinterpret_cast<LPARAM>(lpMaxPos));
    return TRUE;
}

extern "C" void WINAPI InitCommonControls(void) {
    EnsureUserInit();
}

extern "C" BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce) {
    // The size must match exactly. The classes asked for in dwICC are not consulted, so every
    // valid request has the same effect.
    if (!picce || picce->dwSize != sizeof(INITCOMMONCONTROLSEX))
        return FALSE;
    EnsureUserInit();
    return TRUE;
}

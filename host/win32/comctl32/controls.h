// The standard and common controls as state machines behind their window procedures.
//
// A control sees its window only through a ControlSite: its id, style, enabled and visible
// state, its parent (to which it sends WM_COMMAND and WM_NOTIFY in the Win32 order), and the
// window text the window system keeps. The window procedures registered for the control
// classes give each control a site on its real window; tests give it a recording one.
//
// The desktop drives controls as a person would (click, choose an item, type, click a column
// header) through the functions at the end, which run on the control's own thread (a desktop
// script runs inside that thread's message loop), and shows them with Describe().
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace qxhost {

// The window of a drop-down combo box while closed: its field, a line of the dialog font within
// its edges, as Windows makes it for MS Sans Serif 8. Its list drops below, as high as the combo
// was made.
constexpr int COMBO_FIELD_HEIGHT = 21;

class ControlSite {
public:
    virtual ~ControlSite() = default;
    virtual HWND Window() const = 0;
    virtual int Id() const = 0;
    virtual DWORD Style() const = 0;
    virtual bool Enabled() const = 0;
    virtual bool Visible() const = 0;
    // Sends to the parent window (the notification target); 0 when there is none.
    virtual LRESULT SendToParent(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    // The window text the window system keeps, for GetWindowTextA and the desktop.
    virtual void StoreText(const std::string& text) = 0;
    virtual std::string StoredText() const = 0;
    // Auto radio buttons: clears the check of the other radio buttons of this one's group.
    virtual void UncheckGroupRadios() = 0;
    // The control's state changed: repaint it (the desktop re-renders).
    virtual void Redraw() {}
};

class Control {
public:
    explicit Control(ControlSite& site) : site_(site) {}
    virtual ~Control() = default;
    Control(const Control&) = delete;
    Control& operator=(const Control&) = delete;

    // Handles a message; false leaves it to the default window procedure.
    virtual bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) = 0;
    // One line for the desktop's text rendering: kind, id, hidden / disabled, then the
    // control's state (check, selection, position), text and items.
    std::string Describe() const;
    // The same without the id and the window flags, which the desktop shows itself.
    virtual std::string Details() const = 0;

    // What a person does. Each answers false when the control does not take that action or
    // is disabled, and nothing happens then.
    virtual bool Click() { return false; }
    virtual bool DoubleClick(int index) { return false; }
    virtual bool Choose(int index) { return false; }
    virtual bool CancelChoice() { return false; }
    virtual bool Type(const std::string& text) { return false; }
    virtual bool ClickColumn(int column) { return false; }

protected:
    // WM_COMMAND to the parent with this control's id and `code`.
    void Command(WORD code);
    // WM_NOTIFY to the parent; fills the header's window, id and code first.
    LRESULT Notify(UINT code, NMHDR* header);
    ControlSite& site_;
};

// A control of a registered class name ("BUTTON", "SysListView32", ...; any letter case), or
// null for other classes.
std::unique_ptr<Control> MakeControl(const std::string& className, ControlSite& site);

// Registers the control classes as global classes (once; later calls do nothing).
void RegisterControlClasses();

// The desktop's view of real control windows; null / false / "" for other windows.
Control* ControlOfWindow(HWND hwnd);
std::string DescribeControl(HWND hwnd);
bool ControlClick(HWND hwnd);
bool ControlDoubleClick(HWND hwnd, int index);
bool ControlChoose(HWND hwnd, int index);
bool ControlCancelChoice(HWND hwnd);
// Types into an edit as after tabbing into it: the text typed replaces the old one.
bool ControlType(HWND hwnd, const std::string& text);
bool ControlClickColumn(HWND hwnd, int column);

} // namespace qxhost

// Controls as real windows of a dialog: the dialog procedure hears their notifications, the
// window text follows them, and the desktop shows their state.
#include <windows.h>

#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win32/comctl32/controls.h"
#include "desktop/desktop.h"
#include "desktop/picture.h"
#include "machine_test.h"

namespace {

std::vector<std::string> g_commands;

INT_PTR CALLBACK DialogProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
    if (msg == WM_COMMAND)
        g_commands.push_back(std::to_string(LOWORD(wParam)) + ":" + std::to_string(HIWORD(wParam)));
    return msg == WM_INITDIALOG;
}

// An in-memory dialog template with the standard controls named by their atoms.
class Template {
public:
    explicit Template(int items) {
        DWORD style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
        words_ = {
            LOWORD(style), HIWORD(style), 0, 0, static_cast<WORD>(items), 0, 0, 200, 120, 0, 0, 0};
    }
    // An item at (x, y), cx by cy dialog units.
    void Add(WORD atom, int id, DWORD style, const char* text, WORD x = 10, WORD y = 10,
             WORD cx = 60, WORD cy = 12) {
        while (words_.size() % 2)
            words_.push_back(0); // items start on a DWORD boundary
        style |= WS_CHILD | WS_VISIBLE;
        words_.insert(words_.end(), {LOWORD(style), HIWORD(style), 0, 0, x, y, cx, cy,
                                     static_cast<WORD>(id), 0xFFFF, atom});
        for (const char* c = text; *c; ++c)
            words_.push_back(static_cast<unsigned char>(*c));
        words_.insert(words_.end(), {0, 0});
    }
    const void* Data() const { return words_.data(); }
    size_t Size() const { return words_.size() * sizeof(WORD); }

private:
    std::vector<WORD> words_;
};

constexpr WORD BUTTON = 0x80, EDIT = 0x81, STATIC = 0x82, COMBO = 0x85;

class ControlWindows : public qxtest::MachineTest {};

TEST_F(ControlWindows, NotificationsReachTheDialogAndTheDesktopShowsState) {
    Template t(7);
    t.Add(STATIC, 1217, SS_LEFT, "Canal :");
    t.Add(COMBO, 1019, CBS_DROPDOWNLIST, "");
    t.Add(EDIT, 1004, ES_AUTOHSCROLL, "25");
    t.Add(BUTTON, 1239, BS_AUTORADIOBUTTON | WS_GROUP, "Modo 0");
    t.Add(BUTTON, 1240, BS_AUTORADIOBUTTON, "Modo 2");
    t.Add(BUTTON, 1244, BS_AUTOCHECKBOX | WS_GROUP, "Cada minuto");
    t.Add(BUTTON, IDOK, BS_DEFPUSHBUTTON | WS_GROUP, "Aceptar");
    g_commands.clear();
    HWND dlg = CreateDialogIndirectParamA(nullptr, static_cast<LPCDLGTEMPLATEA>(t.Data()), nullptr,
                                          DialogProc, 0);
    ASSERT_NE(nullptr, dlg);
    HWND combo = GetDlgItem(dlg, 1019);
    HWND edit = GetDlgItem(dlg, 1004);
    ASSERT_NE(nullptr, qxhost::ControlOfWindow(combo));

    for (const char* item : {"Casa", "Oficina"})
        SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
    SendMessageA(combo, CB_SETITEMDATA, 1, 32901);
    EXPECT_TRUE(qxhost::ControlChoose(combo, 1));
    char text[32] = {};
    GetWindowTextA(combo, text, sizeof(text));
    EXPECT_STREQ("Oficina", text);
    EXPECT_EQ(32901, SendMessageA(combo, CB_GETITEMDATA,
                                  static_cast<WPARAM>(SendMessageA(combo, CB_GETCURSEL, 0, 0)), 0));

    // The edit starts with its template text; typing replaces it, within the limit.
    SendMessageA(edit, EM_LIMITTEXT, 3, 0);
    GetDlgItemTextA(dlg, 1004, text, sizeof(text));
    EXPECT_STREQ("25", text);
    EXPECT_TRUE(qxhost::ControlType(edit, "0712"));
    EXPECT_EQ(71u, GetDlgItemInt(dlg, 1004, nullptr, FALSE));

    // Radio buttons of one group exclude each other; the check box is in its own group.
    CheckDlgButton(dlg, 1244, BST_CHECKED);
    qxhost::ControlClick(GetDlgItem(dlg, 1239));
    qxhost::ControlClick(GetDlgItem(dlg, 1240));
    EXPECT_FALSE(IsDlgButtonChecked(dlg, 1239));
    EXPECT_TRUE(IsDlgButtonChecked(dlg, 1240));
    EXPECT_TRUE(IsDlgButtonChecked(dlg, 1244));

    const std::vector<std::string> expected = {
        "1019:7",    "1019:1",
        "1019:9",    "1019:8",   // CBN_DROPDOWN, SELCHANGE, SELENDOK, CLOSEUP
        "1004:1024", "1004:768", // EN_UPDATE, EN_CHANGE per key
        "1004:1024", "1004:768",
        "1004:1024", "1004:768",
        "1004:1281",            // EN_MAXTEXT
        "1239:0",    "1240:0"}; // BN_CLICKED
    EXPECT_EQ(expected, g_commands);

    std::string desktop = qxhost::DesktopWindowText(dlg);
    for (const char* expected : {"sel 1 \"Oficina\" [\"Casa\", \"Oficina\"]", "limit 3 \"071\"",
                                 "radio checked \"Modo 2\"", "radio unchecked \"Modo 0\"",
                                 "check checked \"Cada minuto\"", "\"Canal :\""})
        EXPECT_NE(std::string::npos, desktop.find(expected)) << expected << "\n" << desktop;
    DestroyWindow(dlg);
    EXPECT_EQ(nullptr, qxhost::ControlOfWindow(combo));
}

// A drop-down combo's window is as high as its closed field, as on Windows: the template's
// height is its list's, dropped. A click under the closed field, where the list would drop,
// reaches the radio button there. A simple combo's list is always shown: it keeps its height.
TEST_F(ControlWindows, AClosedDropDownComboIsItsFieldAndClicksUnderItReachTheControlsThere) {
    const struct {
        const char* name;
        DWORD style;
        bool simple;
    } cases[] = {{"drop-down", CBS_DROPDOWN, false},
                 {"drop-down list", CBS_DROPDOWNLIST, false},
                 {"simple", CBS_SIMPLE, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Template t(2);
        t.Add(COMBO, 1040, c.style | WS_VSCROLL | WS_TABSTOP, "", 7, 18, 150, 80);
        t.Add(BUTTON, 1240, BS_AUTORADIOBUTTON, "Conectar", 7, 54, 150, 10);
        HWND dlg = CreateDialogIndirectParamA(nullptr, static_cast<LPCDLGTEMPLATEA>(t.Data()),
                                              nullptr, DialogProc, 0);
        ASSERT_NE(nullptr, dlg);
        ShowWindow(dlg, SW_SHOW);
        HWND combo = GetDlgItem(dlg, 1040);
        HWND radio = GetDlgItem(dlg, 1240);
        RECT made{7, 18, 157, 98};
        MapDialogRect(dlg, &made);
        const LONG madeHeight = made.bottom - made.top;
        const LONG closed = c.simple ? madeHeight : qxhost::COMBO_FIELD_HEIGHT;

        RECT w{}, client{}, dropped{};
        GetWindowRect(combo, &w);
        GetClientRect(combo, &client);
        EXPECT_EQ(closed, w.bottom - w.top);
        EXPECT_EQ(made.right - made.left, w.right - w.left);
        EXPECT_EQ(closed, client.bottom);
        ASSERT_TRUE(
            SendMessageA(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped)));
        EXPECT_EQ(w.top, dropped.top);
        EXPECT_EQ(madeHeight, dropped.bottom - dropped.top);

        // The radio's middle lies in the room the template gave the combo.
        RECT r{};
        GetWindowRect(radio, &r);
        const POINT at{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ASSERT_LT(at.y, w.top + madeHeight);
        HWND expected = c.simple ? combo : radio;
        EXPECT_EQ(expected, WindowFromPoint(at));
        POINT inDialog = at;
        ScreenToClient(dlg, &inDialog);
        EXPECT_EQ(expected, ChildWindowFromPoint(dlg, inDialog));
        EXPECT_EQ(expected, qxhost::DesktopPictureHit(dlg, at).window);
        POINT onField{w.left + 5, w.top + 5};
        EXPECT_EQ(combo, qxhost::DesktopPictureHit(dlg, onField).window);

        // Dropped, the list shows below the field, over the dialog's face.
        if (!c.simple) {
            for (const char* item : {"Casa", "Oficina", "Taller"})
                SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item));
            RECT d{};
            GetWindowRect(dlg, &d);
            const POINT under{w.right - 5 - d.left, w.bottom + 4 - d.top};
            EXPECT_EQ(qxhost::PICTURE_FACE, qxhost::DesktopWindowPicture(dlg).At(under.x, under.y));
            SendMessageA(combo, CB_SHOWDROPDOWN, TRUE, 0);
            EXPECT_EQ(qxhost::PICTURE_WINDOW,
                      qxhost::DesktopWindowPicture(dlg).At(under.x, under.y));
            SendMessageA(combo, CB_SHOWDROPDOWN, FALSE, 0);
        }

        // A new height is the list's: the window stays its field.
        MoveWindow(combo, 10, 20, 200, 150, TRUE);
        GetWindowRect(combo, &w);
        SendMessageA(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
        EXPECT_EQ(c.simple ? 150 : qxhost::COMBO_FIELD_HEIGHT, w.bottom - w.top);
        EXPECT_EQ(200, w.right - w.left);
        EXPECT_EQ(150, dropped.bottom - dropped.top);
        DestroyWindow(dlg);
    }
}

TEST_F(ControlWindows, ScrollBarFunctionsAndProgressBarsByClassName) {
    HWND bar = CreateWindowExA(0, "ScrollBar", "", WS_POPUP | SBS_VERT, 0, 0, 16, 100, nullptr,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, bar);
    EXPECT_TRUE(SetScrollRange(bar, SB_CTL, 0, 10, FALSE));
    EXPECT_EQ(0, SetScrollPos(bar, SB_CTL, 12, TRUE));
    EXPECT_EQ(10, GetScrollPos(bar, SB_CTL));
    int lo = -1, hi = -1;
    EXPECT_TRUE(GetScrollRange(bar, SB_CTL, &lo, &hi));
    EXPECT_EQ(0, lo);
    EXPECT_EQ(10, hi);
    EXPECT_EQ(0, GetScrollPos(bar, SB_VERT)); // windows have no scroll bars of their own
    DestroyWindow(bar);

    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES};
    EXPECT_TRUE(InitCommonControlsEx(&icc));
    icc.dwSize = 3;
    EXPECT_FALSE(InitCommonControlsEx(&icc));
    HWND progress = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_POPUP, 0, 0, 100, 10, nullptr,
                                    nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, progress);
    SendMessageA(progress, PBM_SETPOS, 40, 0);
    EXPECT_EQ("progress 0 hidden 40 of 0..100", qxhost::DescribeControl(progress));
    DestroyWindow(progress);
}

} // namespace

namespace {

constexpr uint64_t MS = 1000000;
std::vector<std::string> g_keyLog;
WNDPROC g_editProc = nullptr;

// A subclass of the edit sees the keyboard as the message loop delivers it.
LRESULT CALLBACK KeyLogProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_KEYDOWN || msg == WM_KEYUP || msg == WM_CHAR)
        g_keyLog.push_back(std::string(msg == WM_KEYDOWN ? "down "
                                       : msg == WM_KEYUP ? "up "
                                                         : "char ") +
                           std::to_string(wParam));
    return CallWindowProcA(g_editProc, hwnd, msg, wParam, lParam);
}

INT_PTR CALLBACK KeyboardDialogProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_HELP) {
        auto* hi = reinterpret_cast<HELPINFO*>(lParam);
        g_commands.push_back("help " + std::to_string(hi->iCtrlId) +
                             (hi->hItemHandle == GetDlgItem(dlg, hi->iCtrlId) ? " control" : ""));
        return TRUE;
    }
    if (msg == WM_COMMAND && LOWORD(wParam) == 1234) {
        g_commands.push_back("box " + std::to_string(MessageBoxA(dlg, "Seguro?", "Qx", MB_OK)));
        return TRUE;
    }
    if (msg == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        g_commands.push_back(LOWORD(wParam) == IDOK ? "ok" : "cancel");
        EndDialog(dlg, LOWORD(wParam));
        return TRUE;
    }
    return msg == WM_INITDIALOG;
}

} // namespace

// The person types into a dialog: the keys go to the focused control through the dialog's loop,
// Shift gives capitals, Tab moves on and selects the next field's text, a click puts the caret
// after the text, F1 asks the dialog for help on the focused control, Enter presses OK.
TEST_F(ControlWindows, TheKeyboardTypesIntoTheFocusedControl) {
    Template t(3);
    t.Add(EDIT, 1004, ES_AUTOHSCROLL | WS_TABSTOP, "25");
    t.Add(EDIT, 1005, ES_UPPERCASE | WS_TABSTOP, "x");
    t.Add(BUTTON, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, "Aceptar");
    g_commands.clear();
    g_keyLog.clear();
    std::string first, second, afterClick;
    qxhost::DesktopAt(100 * MS, [] {
        HWND dlg = FindWindowA(nullptr, "");
        HWND edit = GetDlgItem(dlg, 1004);
        g_editProc = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(KeyLogProc)));
    });
    qxhost::DesktopType("Ab1", 200 * MS);      // over the first field's selected text
    qxhost::DesktopPressKey(VK_TAB, 300 * MS); // into the second, its text selected
    qxhost::DesktopType("q!", 400 * MS);
    qxhost::DesktopAt(500 * MS, [&] {
        HWND dlg = GetParent(GetFocus());
        char text[32] = "";
        GetDlgItemTextA(dlg, 1004, text, sizeof(text));
        first = text;
        GetDlgItemTextA(dlg, 1005, text, sizeof(text));
        second = text;
        qxhost::DesktopFocusControl(dlg, 1004);
    });
    qxhost::DesktopType("\b\bz\xE9", 600 * MS); // a character no key gives comes as WM_CHAR
    // A message box over the dialog: once it is answered the focus is back in the field.
    qxhost::DesktopAt(650 * MS, [] {
        qxhost::DesktopAnswerMessageBox(IDOK, 10 * MS);
        PostMessageA(GetParent(GetFocus()), WM_COMMAND, 1234, 0);
    });
    qxhost::DesktopPressKey(VK_F1, 700 * MS);
    qxhost::DesktopAt(800 * MS, [&] {
        char text[32] = "";
        GetWindowTextA(GetFocus(), text, sizeof(text));
        afterClick = text;
    });
    qxhost::DesktopPressKey(VK_RETURN, 900 * MS);
    INT_PTR r = DialogBoxIndirectParamA(nullptr, static_cast<LPCDLGTEMPLATEA>(t.Data()), nullptr,
                                        KeyboardDialogProc, 0);
    EXPECT_EQ(IDOK, r);
    EXPECT_EQ("Ab1", first);
    EXPECT_EQ("Q!", second);
    EXPECT_EQ("Az\xE9", afterClick);
    EXPECT_EQ((std::vector<std::string>{"box 1", "help 1004 control", "ok"}), g_commands);
    const std::vector<std::string> keys = {
        "down 16", "down 65",  "char 65", "up 65",    "up 16", // Shift and A
        "down 66", "char 98",  "up 66",   "down 49",  "char 49",  "up 49",
        "down 8",  "char 8",   "up 8",    "down 8",   "char 8",   "up 8",
        "down 90", "char 122", "up 90",   "char 233", "down 112", "up 112"}; // F1: no character
    EXPECT_EQ(keys, g_keyLog);
}

// Property sheets and wizards: a dialog holding a tab control (or, for a wizard, none), the
// sheet's buttons and one child dialog per page, created when the page is first shown.
//
// The notification order follows Windows: changing pages sends PSN_KILLACTIVE to the page
// being left (non-zero keeps it), then PSN_SETACTIVE to the page coming (-1 refuses it; a
// wizard then goes on to the next page in the same direction). Apply asks the active page
// alone: PSN_KILLACTIVE, then PSN_APPLY. OK asks every page that has a window, the active
// one first. Pages can be added and removed while the sheet is open.
#include <commctrl.h>
#include <prsht.h>

#include "controls_internal.h"
#include "win32/user32/user.h"
#include "win32/kernel32/resource.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

// A page as the sheet keeps it: the caller's record copied, with its texts.
struct _PSP {
    // A private copy of the caller's record. Its pszTemplate and pszTitle may point into the two
    // strings below, so a _PSP must not be copied or moved; it is passed around by handle.
    PROPSHEETPAGEA psp{};
    std::string templateName; // when pszTemplate is a name
    std::string title;        // when pszTitle is a text
};

namespace qxhost {
namespace {

constexpr int IDC_TAB = IDD_PROPSHEET_TAB;
constexpr int IDC_APPLY = IDD_PROPSHEET_APPLY;
constexpr int IDC_BACK = IDD_PROPSHEET_BACK;
constexpr int IDC_NEXT = IDD_PROPSHEET_NEXT;
constexpr int IDC_FINISH = IDD_PROPSHEET_FINISH;

// Layout in pixels.
constexpr int MARGIN = 6;
constexpr int BUTTON_W = 75;
constexpr int BUTTON_H = 23;
// The room the tab control takes around a page: its frame at the sides and the bottom, its row of
// tabs at the top. Wizards have no tab control and leave these out.
constexpr int TAB_INSET_X = 4;
constexpr int TAB_INSET_TOP = 23;
constexpr int TAB_INSET_BOTTOM = 4;

// Resource type of dialog templates.
const LPCSTR DIALOG_TYPE = MAKEINTRESOURCEA(5);
constexpr size_t INDIRECT_TEMPLATE_LIMIT = 65536;

// A view of a template that belongs to the caller or to a module's resources; nothing here frees
// it.
struct PageTemplate {
    const void* data = nullptr;
    size_t size = 0;
};

PageTemplate FindTemplate(const _PSP& page) {
    PageTemplate t;
    if (page.psp.dwFlags & PSP_DLGINDIRECT) {
        t.data = page.psp.pResource;
        // The caller gives no size: the template parser stops at its own end.
        t.size = INDIRECT_TEMPLATE_LIMIT;
    } else {
        t.data = FindModuleResource(page.psp.hInstance, page.psp.pszTemplate, DIALOG_TYPE, &t.size);
    }
    return t;
}

// Reads a little-endian word byte by byte, so the address need not be aligned.
uint16_t Word(const BYTE* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The caption and size of a dialog template (classic or extended form), read within `size`.
bool TemplateCaption(PageTemplate t, std::string* caption, SIZE* sizePx) {
    // 18 bytes is the fixed part of a classic template and 26 that of an extended one. The second
    // check has to wait until the first words have told which form it is.
    if (!t.data || t.size < 18)
        return false;
    auto* p = static_cast<const BYTE*>(t.data);
    size_t at = 0;
    // An extended template starts with version 1 and the signature 0xFFFF.
    bool ex = Word(p) == 1 && Word(p + 2) == 0xFFFF;
    if (ex && t.size < 26)
        return false;
    // Offset of the x field; y, width and height follow, two bytes each. The width is therefore at
    // byte 14 of a classic template and at byte 22 of an extended one.
    size_t dims = ex ? 18 : 10;
    sizePx->cx = DialogXToPixels(static_cast<int16_t>(Word(p + dims + 4)));
    sizePx->cy = DialogYToPixels(static_cast<int16_t>(Word(p + dims + 6)));
    at = ex ? 26 : 18;
    // Menu and class: 0 (none), 0xFFFF + ordinal, or a zero-terminated UTF-16 text.
    for (int field = 0; field < 2; ++field) {
        if (at + 2 > t.size)
            return false;
        uint16_t w = Word(p + at);
        if (w == 0) {
            at += 2;
        } else if (w == 0xFFFF) {
            // Skips the 0xFFFF marker and the ordinal after it.
            at += 4;
        } else {
            while (at + 2 <= t.size && Word(p + at) != 0)
                at += 2;
            at += 2;
        }
    }
    caption->clear();
    while (at + 2 <= t.size) {
        uint16_t c = Word(p + at);
        at += 2;
        if (c == 0)
            return true;
        *caption += WideTo1252(c);
    }
    // The text reached the end of the template without its terminator. The caption then holds what
    // was read, and the size has been set already.
    return false;
}

// String tables come with the resource loader; until it is linked in, a text given by number
// reads as empty.
#pragma weak LoadStringA

std::string ResourceText(HINSTANCE instance, LPCSTR text) {
    if (!text)
        return {};
    if (!IS_INTRESOURCE(text))
        return ReadText(text);
    char buf[256] = {};
    // Reading the address through a volatile variable stops the compiler from assuming that a
    // function's address cannot be null. Without it the test below could be dropped, and the call
    // would go through null when the weak symbol is not linked in.
    int (*volatile load)(HINSTANCE, UINT, LPSTR, int) = &LoadStringA;
    if (load)
        load(instance, static_cast<UINT>(reinterpret_cast<uintptr_t>(text)), buf, sizeof(buf));
    return buf;
}

// One page of an open sheet. The sheet owns `handle` and frees it when the page is removed or the
// sheet goes; `hwnd` stays null until the page is first shown, and `changed` feeds the Apply
// button.
struct Page {
    HPROPSHEETPAGE handle = nullptr;
    HWND hwnd = nullptr;
    bool changed = false;
};

// The state of one sheet, allocated by PropertySheetA and normally deleted by SheetProc at
// WM_NCDESTROY. `active` is -1 while no page shows; `ended` and `result` keep the outcome for a
// modeless sheet, whose window outlives the user's choice.
struct Sheet {
    PROPSHEETHEADERA header{};
    std::vector<Page> pages;
    HWND hwnd = nullptr;
    int active = -1;
    bool wizard = false;
    bool modeless = false;
    bool ended = false;
    INT_PTR result = 0;
    SIZE pageSize{0, 0};
    std::string caption;
};

// The sheet being created on this thread, until its window exists or is gone.
thread_local Sheet* t_creating = nullptr;

// The mutex and the map are allocated once and not freed, so windows destroyed late in the process
// can still use them.
std::mutex& SheetLock() {
    static auto* m = new std::mutex;
    return *m;
}
std::map<HWND, Sheet*>& Sheets() {
    static auto* m = new std::map<HWND, Sheet*>;
    return *m;
}
// Answers null before WM_INITDIALOG has registered the sheet and after WM_NCDESTROY has removed
// it; SheetProc leaves messages in those phases unhandled.
Sheet* SheetOf(HWND hwnd) {
    std::lock_guard<std::mutex> g(SheetLock());
    auto it = Sheets().find(hwnd);
    return it == Sheets().end() ? nullptr : it->second;
}

LRESULT NotifyPage(Sheet& s, int index, UINT code, LPARAM lParam = 0) {
    HWND page = s.pages[static_cast<size_t>(index)].hwnd;
    // A page that was never shown has no window and counts as answering 0, which the callers read
    // as consent. That is why OK passes over pages the user has not visited.
    if (!page)
        return 0;
    PSHNOTIFY n{};
    n.hdr.hwndFrom = s.hwnd;
    n.hdr.idFrom = 0;
    n.hdr.code = code;
    n.lParam = lParam;
    return SendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

// Where a page sits in the sheet's client area. For a page of 300 by 200 a sheet gives left 10,
// top 29, right 310, bottom 229; a wizard gives 6, 6, 306, 206.
RECT PageRect(const Sheet& s) {
    int left = MARGIN + (s.wizard ? 0 : TAB_INSET_X);
    int top = MARGIN + (s.wizard ? 0 : TAB_INSET_TOP);
    return RECT{left, top, left + s.pageSize.cx, top + s.pageSize.cy};
}

bool CreatePage(Sheet& s, int index) {
    Page& p = s.pages[static_cast<size_t>(index)];
    if (p.hwnd)
        return true;
    _PSP& page = *p.handle;
    // The page's callback may refuse creation by answering 0, and it is asked before any window
    // exists.
    if ((page.psp.dwFlags & PSP_USECALLBACK) && page.psp.pfnCallback &&
        !page.psp.pfnCallback(nullptr, PSPCB_CREATE, &page.psp))
        return false;
    PageTemplate t = FindTemplate(page);
    // Page templates are commonly made disabled, so that a page alone takes no input; the sheet
    // makes its pages enabled whatever the template says (a control disabled in the template
    // stays so). The page's own procedure sees it enabled from WM_INITDIALOG on.
    HWND hwnd =
        CreateDialogFromTemplate(page.psp.hInstance, t.data, t.size, s.hwnd, page.psp.pfnDlgProc,
                                 reinterpret_cast<LPARAM>(&page.psp), false, WS_DISABLED);
    if (!hwnd)
        return false;
    // The page's controls join the sheet's tab order, as a DS_CONTROL page's do.
    SetWindowLongA(hwnd, GWL_EXSTYLE, GetWindowLongA(hwnd, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    if (!(GetWindowLongA(hwnd, GWL_STYLE) & WS_CHILD)) {
        // A page is always a child of its sheet, whatever its template says.
        DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
        style = (style & ~(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME)) | WS_CHILD;
        // SetParent does not alter WS_CHILD or WS_POPUP, so the style is corrected before the
        // window moves under the sheet.
        SetWindowLongA(hwnd, GWL_STYLE, static_cast<LONG>(style));
        SetParent(hwnd, s.hwnd);
    }
    // The page's procedure may have removed the page while it initialised.
    for (Page& q : s.pages)
        if (q.handle == &page) {
            // The entry is found again by handle instead of through `p`: pages added or removed
            // during creation may have moved the vector's elements.
            q.hwnd = hwnd;
            RECT r = PageRect(s);
            SetWindowPos(hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         SWP_NOZORDER);
            return true;
        }
    return false;
}

// Shows page `index` (the old page agreeing to go). `step` is the direction a wizard moves
// on in when a page refuses activation; 0 for a sheet.
bool Activate(Sheet& s, int index, int step) {
    bool asked = false; // the page being left is asked once, however many pages refuse
    while (index >= 0 && index < static_cast<int>(s.pages.size())) {
        if (!asked && s.active >= 0 && s.active != index && NotifyPage(s, s.active, PSN_KILLACTIVE))
            return false;
        asked = true;
        // The window has to exist before PSN_SETACTIVE, since NotifyPage skips pages without one.
        if (!CreatePage(s, index))
            return false;
        LRESULT r = NotifyPage(s, index, PSN_SETACTIVE);
        // With page 1 active and step 1, a refusal by page 2 leads on to page 3. If the pages run
        // out, the loop ends with false, and the old page is still active and visible because
        // s.active has not been touched.
        if (r == -1 && step != 0) {
            index += step; // the wizard skips this page
            continue;
        }
        if (r == -1)
            return false;
        if (r > 0 && s.wizard) {
            // A page id: go to the page made from that template instead.
            for (size_t i = 0; i < s.pages.size(); ++i)
                if (reinterpret_cast<LRESULT>(s.pages[i].handle->psp.pszTemplate) == r &&
                    static_cast<int>(i) != index)
                    return Activate(s, static_cast<int>(i), 0);
        }
        // Only now, with the new page agreed, does the old one disappear. When s.active is -1
        // there is none to hide, and a caller that cleared it has to hide the old page itself.
        if (s.active >= 0 && s.active != index && s.pages[static_cast<size_t>(s.active)].hwnd)
            ShowWindow(s.pages[static_cast<size_t>(s.active)].hwnd, SW_HIDE);
        s.active = index;
        ShowWindow(s.pages[static_cast<size_t>(index)].hwnd, SW_SHOW);
        // Keeps the tab in step when the change did not come from a click on it. TCM_SETCURSEL
        // sends no TCN_SELCHANGE, so this does not come back here. A wizard has no tab control.
        if (HWND tab = GetDlgItem(s.hwnd, IDC_TAB))
            SendMessageA(tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
        return true;
    }
    return false;
}

// An explicit title wins, either the copied text or a string resource by number; without
// PSP_USETITLE the caption of the page's template is used. PropertySheetA also compares this text
// with pStartPage.
std::string TabText(const _PSP& page) {
    if (page.psp.dwFlags & PSP_USETITLE)
        return page.title.empty() ? ResourceText(page.psp.hInstance, page.psp.pszTitle)
                                  : page.title;
    std::string caption;
    SIZE size{};
    TemplateCaption(FindTemplate(page), &caption, &size);
    return caption;
}

void InsertTab(Sheet& s, int index) {
    HWND tab = GetDlgItem(s.hwnd, IDC_TAB);
    if (!tab)
        return;
    std::string text = TabText(*s.pages[static_cast<size_t>(index)].handle);
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    // The message is sent, not posted, so the local string outlives its use.
    item.pszText = text.data();
    SendMessageA(tab, TCM_INSERTITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

// The size only grows, separately in each direction: pages of 200 by 150 and 180 by 170 make an
// area of 200 by 170. A template that cannot be read leaves it as it was.
void GrowToPage(Sheet& s, const _PSP& page) {
    std::string caption;
    SIZE size{};
    if (TemplateCaption(FindTemplate(page), &caption, &size)) {
        s.pageSize.cx = std::max(s.pageSize.cx, size.cx);
        s.pageSize.cy = std::max(s.pageSize.cy, size.cy);
    }
}

// Apply is enabled while at least one page is marked as changed.
void UpdateApply(Sheet& s) {
    bool any = std::any_of(s.pages.begin(), s.pages.end(), [](const Page& p) { return p.changed; });
    if (HWND apply = GetDlgItem(s.hwnd, IDC_APPLY))
        EnableWindow(apply, any);
}

// A modal sheet closes through EndDialog. A modeless one only records the result: its window stays
// until the owner sees PSM_GETCURRENTPAGEHWND answer null and destroys it.
void End(Sheet& s, INT_PTR result) {
    s.result = result;
    s.ended = true;
    if (!s.modeless)
        EndDialog(s.hwnd, result);
}

bool Apply(Sheet& s) {
    if (s.active < 0)
        return true;
    if (NotifyPage(s, s.active, PSN_KILLACTIVE))
        return false;
    // The lParam tells the page which button was used: 0 for Apply, and 1 when Ok sends the same
    // code.
    LRESULT r = NotifyPage(s, s.active, PSN_APPLY, 0);
    if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE)
        return false;
    s.pages[static_cast<size_t>(s.active)].changed = false;
    UpdateApply(s);
    return true;
}

void Ok(Sheet& s) {
    if (s.active >= 0 && NotifyPage(s, s.active, PSN_KILLACTIVE))
        return;
    // The order is fixed before any page is asked: with page 2 of four active it is 2, 0, 1, 3.
    std::vector<int> order;
    if (s.active >= 0)
        order.push_back(s.active);
    for (int i = 0; i < static_cast<int>(s.pages.size()); ++i)
        if (i != s.active)
            order.push_back(i);
    for (int i : order) {
        // A page's handler may have removed pages since the order was made, so indexes now past
        // the end are skipped.
        if (i >= static_cast<int>(s.pages.size()))
            continue;
        LRESULT r = NotifyPage(s, i, PSN_APPLY, 1);
        if (r == PSNRET_INVALID || r == PSNRET_INVALID_NOCHANGEPAGE) {
            // Either refusal keeps the sheet open. PSNRET_INVALID also brings the refusing page to
            // the front, while PSNRET_INVALID_NOCHANGEPAGE leaves the current one showing.
            if (r == PSNRET_INVALID && i != s.active)
                Activate(s, i, 0);
            return;
        }
    }
    End(s, 1);
}

void Cancel(Sheet& s) {
    // The active page alone may stop a cancel, by answering non-zero. After that the pages that
    // have windows are told to reset, and their answers no longer count.
    if (s.active >= 0 && NotifyPage(s, s.active, PSN_QUERYCANCEL))
        return;
    for (int i = 0; i < static_cast<int>(s.pages.size()); ++i)
        NotifyPage(s, i, PSN_RESET, 0);
    End(s, 0);
}

void WizardMove(Sheet& s, UINT code, int step) {
    if (s.active < 0)
        return;
    // The page's answer steers the wizard: 0 goes to the neighbour, -1 stays, and a positive value
    // names the template of the page to go to. If no page has that template, the move falls back
    // to the neighbour.
    LRESULT r = NotifyPage(s, s.active, code);
    if (r == -1)
        return;
    if (r > 0) {
        for (size_t i = 0; i < s.pages.size(); ++i)
            if (reinterpret_cast<LRESULT>(s.pages[i].handle->psp.pszTemplate) == r) {
                Activate(s, static_cast<int>(i), step);
                return;
            }
    }
    // Going back from the first page asks for index -1, which Activate turns down at once, so the
    // page stays. The step is passed along so that refusing pages are skipped in the same
    // direction.
    Activate(s, s.active + step, step);
}

void Finish(Sheet& s) {
    // Any non-zero answer keeps the wizard open; otherwise it ends with 1, like OK on a sheet.
    if (s.active >= 0 && NotifyPage(s, s.active, PSN_WIZFINISH))
        return;
    End(s, 1);
}

void SetWizardButtons(Sheet& s, DWORD flags) {
    auto set = [&](int id, bool show, bool enable) {
        if (HWND b = GetDlgItem(s.hwnd, id)) {
            ShowWindow(b, show ? SW_SHOW : SW_HIDE);
            EnableWindow(b, enable);
        }
    };
    // Next and Finish share one place, so exactly one of them is shown. PSWIZB_DISABLEDFINISH
    // brings up Finish without enabling it; Back stays visible and is only enabled or disabled.
    bool finish = flags & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH);
    set(IDC_BACK, true, flags & PSWIZB_BACK);
    set(IDC_NEXT, !finish, flags & PSWIZB_NEXT);
    set(IDC_FINISH, finish, flags & PSWIZB_FINISH);
}

void RemovePage(Sheet& s, int index) {
    if (index < 0 || index >= static_cast<int>(s.pages.size()))
        return;
    // The entry is copied because the erase destroys it, while its window and handle are still
    // needed at the end.
    Page gone = s.pages[static_cast<size_t>(index)];
    bool wasActive = index == s.active;
    s.pages.erase(s.pages.begin() + index);
    if (HWND tab = GetDlgItem(s.hwnd, IDC_TAB))
        SendMessageA(tab, TCM_DELETEITEM, static_cast<WPARAM>(index), 0);
    // Keeps `active` on the same page: with page 3 active, removing page 1 makes it 2.
    if (s.active > index)
        --s.active;
    if (wasActive) {
        // The page that takes the removed one's place shows next, else the one before it.
        s.active = -1;
        // Removing the last of three pages leaves two, so index 2 falls back to 1. Removing the
        // only page gives -1, and no page is active.
        int next = index < static_cast<int>(s.pages.size()) ? index : index - 1;
        if (next >= 0)
            Activate(s, next, 0);
    }
    // The window goes before the page record, because the page's procedure was given a pointer to
    // that record and may use it until its window is destroyed.
    if (gone.hwnd)
        DestroyWindow(gone.hwnd);
    DestroyPropertySheetPage(gone.handle);
    UpdateApply(s);
}

// Searches by handle or by window, whichever is given. A null argument is ignored, so a null
// window does not match pages that have not been created yet.
int IndexOf(const Sheet& s, HPROPSHEETPAGE page, HWND hwnd) {
    for (size_t i = 0; i < s.pages.size(); ++i)
        if ((page && s.pages[i].handle == page) || (hwnd && s.pages[i].hwnd == hwnd))
            return static_cast<int>(i);
    return -1;
}

HWND Button(HWND parent, int id, const char* text, int x, int y, DWORD extra = 0) {
    return CreateWindowExA(0, "Button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | extra, x, y,
                           BUTTON_W, BUTTON_H, parent,
                           reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

// Builds the sheet outward from the page area, so pageSize must be final before the call. For a
// sheet with 300 by 200 pages the width comes to 320, the tab control ends at 233 and the buttons
// start at y 240.
void Layout(Sheet& s) {
    HWND h = s.hwnd;
    RECT page = PageRect(s);
    int bottom = page.bottom + (s.wizard ? 0 : TAB_INSET_BOTTOM);
    int width = page.right + (s.wizard ? 0 : TAB_INSET_X) + MARGIN;
    int y = bottom + MARGIN + 1;
    if (!s.wizard) {
        HWND tab = CreateWindowExA(0, WC_TABCONTROLA, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                                   MARGIN, MARGIN, width - 2 * MARGIN, bottom - MARGIN, h,
                                   reinterpret_cast<HMENU>(static_cast<intptr_t>(IDC_TAB)), nullptr,
                                   nullptr);
        (void)tab;
    }
    // Buttons from the right edge: Help, Apply, Cancel, OK (or Finish/Next, Back for wizards).
    std::vector<std::pair<int, const char*>> buttons;
    DWORD flags = s.header.dwFlags;
    if (s.wizard)
        buttons = {{IDC_BACK, "< &Back"},
                   {IDC_NEXT, "&Next >"},
                   {IDC_FINISH, "Finish"},
                   {IDCANCEL, "Cancel"}};
    else
        buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    if (!s.wizard && !(flags & PSH_NOAPPLYNOW))
        buttons.push_back({IDC_APPLY, "&Apply"});
    if (flags & PSH_HASHELP)
        buttons.push_back({IDHELP, "Help"});
    int count = static_cast<int>(buttons.size()) - (s.wizard ? 1 : 0); // Next and Finish share
    // The first button is placed so that the row ends one margin before the right edge. In a sheet
    // 320 wide, three buttons start at 320 - 6 - 225 - 12 = 77 and end at 314.
    int x = width - MARGIN - count * BUTTON_W - (count - 1) * MARGIN;
    for (auto& [id, text] : buttons) {
        HWND b = Button(h, id, text, x, y, id == IDOK || id == IDC_NEXT ? BS_DEFPUSHBUTTON : 0);
        if (id == IDC_FINISH) {
            // x has already moved past Next, so one button and one margin are taken back. Skipping
            // the advance afterwards leaves the following place to Cancel.
            MoveWindow(b, x - BUTTON_W - MARGIN, y, BUTTON_W, BUTTON_H, FALSE);
            continue; // in the Next button's place
        }
        x += BUTTON_W + MARGIN;
    }
    if (HWND apply = GetDlgItem(h, IDC_APPLY))
        EnableWindow(apply, FALSE);
    RECT rc{0, 0, width, y + BUTTON_H + MARGIN + 1};
    DWORD style = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
    // The sizes so far describe the client area; caption and frame are added here so that the
    // window does not cut off the buttons.
    AdjustWindowRectEx(&rc, style, FALSE, static_cast<DWORD>(GetWindowLongA(h, GWL_EXSTYLE)));
    SetWindowPos(h, nullptr, 0, 0, rc.right - rc.left, rc.bottom - rc.top,
                 SWP_NOZORDER | SWP_NOMOVE);
    // This runs before the first page is activated, so a page that sends PSM_SETWIZBUTTONS from
    // PSN_SETACTIVE has the last word.
    if (s.wizard)
        SetWizardButtons(s, PSWIZB_BACK | PSWIZB_NEXT);
}

INT_PTR OnSheetMessage(Sheet& s, UINT msg, WPARAM wParam, LPARAM lParam) {
    HWND h = s.hwnd;
    auto reply = [&](LRESULT v) {
        // A dialog procedure returns only whether it handled a message. The actual answer goes
        // into DWLP_MSGRESULT, from where the dialog manager passes it to the sender.
        SetWindowLongPtrA(h, DWLP_MSGRESULT, v);
        return TRUE;
    };
    switch (msg) {
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:
            Ok(s);
            return TRUE;
        case IDCANCEL:
            Cancel(s);
            return TRUE;
        case IDC_APPLY:
            Apply(s);
            return TRUE;
        case IDC_BACK:
            WizardMove(s, PSN_WIZBACK, -1);
            return TRUE;
        case IDC_NEXT:
            WizardMove(s, PSN_WIZNEXT, 1);
            return TRUE;
        case IDC_FINISH:
            Finish(s);
            return TRUE;
        case IDHELP:
            if (s.active >= 0)
                NotifyPage(s, s.active, PSN_HELP);
            return TRUE;
        default:
            return FALSE;
        }
    case WM_NOTIFY: {
        auto* n = reinterpret_cast<NMHDR*>(lParam);
        if (n->idFrom != static_cast<UINT_PTR>(IDC_TAB))
            return FALSE;
        // TRUE stops the tab control from changing, so the leaving page's refusal keeps both the
        // tab and the page.
        if (n->code == TCN_SELCHANGING)
            return reply(s.active >= 0 && NotifyPage(s, s.active, PSN_KILLACTIVE) ? TRUE : FALSE);
        if (n->code == TCN_SELCHANGE) {
            int want = static_cast<int>(SendMessageA(n->hwndFrom, TCM_GETCURSEL, 0, 0));
            // The old page already agreed to go: activate without asking it again.
            int old = s.active;
            if (old >= 0 && old != want) {
                // With no active page recorded, Activate skips PSN_KILLACTIVE. If the new page
                // refuses, the old index is restored and the tab, which has already moved, is set
                // back.
                s.active = -1;
                if (!Activate(s, want, 0)) {
                    s.active = old;
                    SendMessageA(n->hwndFrom, TCM_SETCURSEL, static_cast<WPARAM>(old), 0);
                } else if (s.pages[static_cast<size_t>(old)].hwnd) {
                    // Activate could not hide the old page, as s.active was -1 during the call.
                    ShowWindow(s.pages[static_cast<size_t>(old)].hwnd, SW_HIDE);
                }
            }
            return TRUE;
        }
        return FALSE;
    }
    case PSM_ADDPAGE: {
        auto page = reinterpret_cast<HPROPSHEETPAGE>(lParam);
        if (!page)
            return reply(FALSE);
        // From here on the sheet owns the handle and frees it with the page.
        s.pages.push_back(Page{page, nullptr, false});
        GrowToPage(s, *page);
        InsertTab(s, static_cast<int>(s.pages.size()) - 1);
        // A new page shows at once only when the sheet had none; otherwise it waits behind its
        // tab.
        if (s.active < 0)
            Activate(s, static_cast<int>(s.pages.size()) - 1, 0);
        return reply(TRUE);
    }
    case PSM_REMOVEPAGE: {
        // A handle in lParam takes precedence over the index in wParam. An unknown handle gives
        // -1, which RemovePage ignores.
        int index = lParam ? IndexOf(s, reinterpret_cast<HPROPSHEETPAGE>(lParam), nullptr)
                           : static_cast<int>(wParam);
        RemovePage(s, index);
        return reply(0);
    }
    case PSM_SETCURSEL: {
        int index = lParam ? IndexOf(s, reinterpret_cast<HPROPSHEETPAGE>(lParam), nullptr)
                           : static_cast<int>(wParam);
        return reply(index == s.active || Activate(s, index, 0));
    }
    case PSM_SETCURSELID:
        // Pages are matched by the resource number of their template, which MAKEINTRESOURCE stores
        // in the pointer itself.
        for (size_t i = 0; i < s.pages.size(); ++i)
            if (reinterpret_cast<LPARAM>(s.pages[i].handle->psp.pszTemplate) == lParam)
                return reply(Activate(s, static_cast<int>(i), 0));
        return reply(FALSE);
    case PSM_CHANGED:
    case PSM_UNCHANGED: {
        // wParam is the page's window. A window that belongs to no page marks nothing.
        int i = IndexOf(s, nullptr, reinterpret_cast<HWND>(wParam));
        if (i >= 0)
            s.pages[static_cast<size_t>(i)].changed = msg == PSM_CHANGED;
        UpdateApply(s);
        return reply(0);
    }
    case PSM_APPLY:
        return reply(Apply(s));
    case PSM_GETCURRENTPAGEHWND:
        // Null after the end is the sign on which the owner of a modeless sheet destroys the
        // window.
        return reply(s.ended || s.active < 0
                         ? 0
                         : reinterpret_cast<LRESULT>(s.pages[static_cast<size_t>(s.active)].hwnd));
    case PSM_GETTABCONTROL:
        return reply(reinterpret_cast<LRESULT>(GetDlgItem(h, IDC_TAB)));
    case PSM_INDEXTOHWND:
        return reply(wParam < s.pages.size() ? reinterpret_cast<LRESULT>(s.pages[wParam].hwnd) : 0);
    case PSM_HWNDTOINDEX:
        return reply(IndexOf(s, nullptr, reinterpret_cast<HWND>(wParam)));
    case PSM_INDEXTOPAGE:
        return reply(wParam < s.pages.size() ? reinterpret_cast<LRESULT>(s.pages[wParam].handle)
                                             : 0);
    case PSM_PAGETOINDEX:
        return reply(IndexOf(s, reinterpret_cast<HPROPSHEETPAGE>(lParam), nullptr));
    case PSM_SETWIZBUTTONS:
        SetWizardButtons(s, static_cast<DWORD>(lParam));
        return reply(0);
    case PSM_PRESSBUTTON: {
        // Listed in the order of the PSBTN_ values, since wParam is used as the index.
        static const int ids[] = {IDC_BACK,  IDC_NEXT, IDC_FINISH, IDOK,
                                  IDC_APPLY, IDCANCEL, IDHELP};
        if (wParam < std::size(ids))
            PostMessageA(h, WM_COMMAND, MAKEWPARAM(ids[wParam], BN_CLICKED), 0);
        return reply(0);
    }
    case PSM_SETTITLEA: {
        std::string title = ResourceText(s.header.hInstance, reinterpret_cast<LPCSTR>(lParam));
        if (wParam & PSH_PROPTITLE)
            title = "Properties for " + title;
        SetWindowTextA(h, title.c_str());
        return reply(0);
    }
    case PSM_SETFINISHTEXTA:
        if (HWND f = GetDlgItem(h, IDC_FINISH))
            SetWindowTextA(f, reinterpret_cast<LPCSTR>(lParam));
        // Changing the text also puts Finish, enabled, in the place of Next.
        SetWizardButtons(s, PSWIZB_BACK | PSWIZB_FINISH);
        return reply(0);
    case PSM_CANCELTOCLOSE:
        if (HWND ok = GetDlgItem(h, IDOK))
            EnableWindow(ok, FALSE);
        if (HWND c = GetDlgItem(h, IDCANCEL))
            SetWindowTextA(c, "Close");
        return reply(0);
    case PSM_ISDIALOGMESSAGE: {
        HWND page = s.active >= 0 ? s.pages[static_cast<size_t>(s.active)].hwnd : nullptr;
        MSG* m = reinterpret_cast<MSG*>(lParam);
        // The active page gets the message first, and the sheet is tried only if the page did not
        // take it.
        return reply(m && ((page && IsDialogMessageA(page, m)) || IsDialogMessageA(h, m)));
    }
    case PSM_GETRESULT:
        return reply(s.ended ? s.result : -1);
    case PSM_QUERYSIBLINGS: {
        // Asks the created pages in order and stops at the first non-zero answer.
        for (int i = 0; i < static_cast<int>(s.pages.size()); ++i)
            if (HWND p = s.pages[static_cast<size_t>(i)].hwnd)
                if (LRESULT r = SendMessageA(p, PSM_QUERYSIBLINGS, wParam, lParam))
                    return reply(r);
        return reply(0);
    }
    default:
        return FALSE;
    }
}

INT_PTR CALLBACK SheetProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_INITDIALOG) {
        auto* s = reinterpret_cast<Sheet*>(lParam);
        s->hwnd = hwnd;
        {
            std::lock_guard<std::mutex> g(SheetLock());
            // The sheet is registered before anything else is created, because pages may send PSM_
            // messages while they initialise and SheetProc finds the sheet only through this map.
            Sheets()[hwnd] = s;
        }
        std::string caption = s->caption;
        if (s->header.dwFlags & PSH_PROPTITLE)
            caption = "Properties for " + caption;
        SetWindowTextA(hwnd, caption.c_str());
        // The order of these steps matters: the page sizes feed Layout, Layout creates the tab
        // control that InsertTab fills, and Activate then selects one of those tabs.
        for (const Page& p : s->pages)
            GrowToPage(*s, *p.handle);
        Layout(*s);
        for (int i = 0; i < static_cast<int>(s->pages.size()); ++i)
            InsertTab(*s, i);
        // A start page out of range falls back to the first. In a wizard the step of 1 lets a
        // start page that refuses pass the turn to the next one.
        int start =
            s->header.nStartPage < s->pages.size() ? static_cast<int>(s->header.nStartPage) : 0;
        if (!s->pages.empty())
            Activate(*s, start, s->wizard ? 1 : 0);
        if ((s->header.dwFlags & PSH_USECALLBACK) && s->header.pfnCallback)
            s->header.pfnCallback(hwnd, PSCB_INITIALIZED, 0);
        return FALSE; // the page has the focus
    }
    if (msg == WM_NCDESTROY) {
        Sheet* s = nullptr;
        {
            std::lock_guard<std::mutex> g(SheetLock());
            // Only the map entry is handled under the lock. Freeing the pages runs the callers'
            // callbacks, which may open or query other sheets and would block on a lock still
            // held.
            auto it = Sheets().find(hwnd);
            if (it != Sheets().end()) {
                s = it->second;
                Sheets().erase(it);
            }
        }
        if (s) {
            for (Page& p : s->pages)
                DestroyPropertySheetPage(p.handle);
            // Tells PropertySheetA, which may still be waiting for the window to be created, that
            // the sheet is already freed.
            if (t_creating == s)
                t_creating = nullptr;
            delete s;
        }
        return FALSE;
    }
    if (msg == WM_CLOSE) {
        // Closing by the caption button is a cancel, so the active page can refuse it.
        if (Sheet* s = SheetOf(hwnd))
            Cancel(*s);
        return TRUE;
    }
    Sheet* s = SheetOf(hwnd);
    return s ? OnSheetMessage(*s, msg, wParam, lParam) : FALSE;
}

// The sheet's own template: an empty captioned dialog that lays itself out.
std::vector<WORD> SheetTemplate(bool modeless) {
    // A modeless sheet is given WS_VISIBLE in its template.
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_3DLOOK | DS_CENTER |
                  WS_CLIPCHILDREN | (modeless ? WS_VISIBLE : 0);
    std::vector<WORD> t(9 + 3, 0); // header, then no menu, no class, an empty title
    t[0] = LOWORD(style);
    t[1] = HIWORD(style);
    DWORD ex = WS_EX_CONTROLPARENT | WS_EX_DLGMODALFRAME;
    t[2] = LOWORD(ex);
    t[3] = HIWORD(ex);
    return t;
}

} // namespace
} // namespace qxhost

using namespace qxhost;

extern "C" HPROPSHEETPAGE WINAPI CreatePropertySheetPageA(LPCPROPSHEETPAGEA page) {
    if (!page || page->dwSize < PROPSHEETPAGEA_V1_SIZE)
        return nullptr;
    auto* p = new _PSP;
    // Copies no more than the caller's structure holds and no more than this one has room for.
    // Fields that a shorter record lacks stay zero from the initialiser.
    memcpy(&p->psp, page, std::min<size_t>(page->dwSize, sizeof(PROPSHEETPAGEA)));
    p->psp.dwSize = sizeof(PROPSHEETPAGEA);
    if (!(page->dwFlags & PSP_DLGINDIRECT) && !IS_INTRESOURCE(page->pszTemplate)) {
        // Names are copied and the pointer redirected to the copy, so the caller may free its text
        // after the call. A resource number is no address and must stay as it is.
        p->templateName = ReadText(page->pszTemplate);
        p->psp.pszTemplate = p->templateName.c_str();
    }
    if ((page->dwFlags & PSP_USETITLE) && page->pszTitle && !IS_INTRESOURCE(page->pszTitle)) {
        p->title = ReadText(page->pszTitle);
        p->psp.pszTitle = p->title.c_str();
    }
    // The callback runs after the texts are in place and sees the page's own record, not the
    // caller's.
    if ((page->dwFlags & PSP_USECALLBACK) && page->pfnCallback)
        page->pfnCallback(nullptr, PSPCB_ADDREF, &p->psp);
    return p;
}

extern "C" BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE page) {
    if (!page)
        return FALSE;
    // The release callback gets the record, so it has to run before the delete.
    if ((page->psp.dwFlags & PSP_USECALLBACK) && page->psp.pfnCallback)
        page->psp.pfnCallback(nullptr, PSPCB_RELEASE, &page->psp);
    delete page;
    return TRUE;
}

extern "C" INT_PTR WINAPI PropertySheetA(LPCPROPSHEETHEADERA header) {
    // The header must reach at least up to pfnCallback; shorter ones fail with -1 and
    // ERROR_INVALID_PARAMETER.
    if (!header || header->dwSize < offsetof(PROPSHEETHEADERA, pfnCallback)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return -1;
    }
    EnsureUserInit();
    auto* s = new Sheet;
    memcpy(&s->header, header, std::min<size_t>(header->dwSize, sizeof(PROPSHEETHEADERA)));
    s->wizard = header->dwFlags & (PSH_WIZARD | PSH_WIZARD97);
    s->modeless = header->dwFlags & PSH_MODELESS;
    s->header.pszCaption = nullptr; // the caller's text may go: the sheet keeps its own
    s->caption = ResourceText(header->hInstance, header->pszCaption);
    for (UINT i = 0; i < header->nPages; ++i) {
        // The pages come either as an array of records or as an array of finished handles. The
        // records are spaced by the dwSize of the first one, which may differ from the size of the
        // structure compiled in here.
        HPROPSHEETPAGE h = (header->dwFlags & PSH_PROPSHEETPAGE)
                               ? CreatePropertySheetPageA(reinterpret_cast<LPCPROPSHEETPAGEA>(
                                     reinterpret_cast<const BYTE*>(header->ppsp) +
                                     static_cast<size_t>(i) * header->ppsp->dwSize))
                               : header->phpage[i];
        // Pages that could not be made are left out, so the later ones move up in the index.
        if (h)
            s->pages.push_back(Page{h, nullptr, false});
    }
    if ((header->dwFlags & PSH_USEPSTARTPAGE) && header->pStartPage) {
        // The start page is given by its title here. If no tab text matches, the first page is
        // used.
        s->header.nStartPage = 0;
        for (size_t i = 0; i < s->pages.size(); ++i)
            if (TabText(*s->pages[i].handle) == ReadText(header->pStartPage))
                s->header.nStartPage = static_cast<UINT>(i);
    }
    std::vector<WORD> tmpl = SheetTemplate(s->modeless);
    // The caller may adjust the template, its styles for example, before the window is made from
    // it.
    if ((header->dwFlags & PSH_USECALLBACK) && header->pfnCallback)
        header->pfnCallback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(tmpl.data()));
    // Creation can fail before the window exists or after it was destroyed again. WM_NCDESTROY
    // clears this pointer when it frees the sheet, which is how the two cases are told apart
    // below.
    t_creating = s;
    HWND hwnd = CreateDialogFromTemplate(header->hInstance, tmpl.data(), tmpl.size() * sizeof(WORD),
                                         header->hwndParent, SheetProc, reinterpret_cast<LPARAM>(s),
                                         !s->modeless);
    bool alive = t_creating != nullptr; // a sheet whose window went was freed with it
    t_creating = nullptr;
    if (!hwnd) {
        // No window took the sheet over, so its pages and the sheet itself are freed here;
        // otherwise SheetProc has done it.
        if (alive) {
            for (Page& p : s->pages)
                DestroyPropertySheetPage(p.handle);
            delete s;
        }
        return -1;
    }
    // A modeless sheet answers its window at once. A modal one runs its own message loop, which
    // End finishes with 1 for OK or Finish and 0 for Cancel.
    if (s->modeless)
        return reinterpret_cast<INT_PTR>(hwnd);
    return RunModalDialog(hwnd);
}

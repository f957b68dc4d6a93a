// The combo box: a list with an edit field or a drop-down list, dropped and closed.
#include "controls.h"
#include "controls_internal.h"
#include "item_list.h"

#include <algorithm>

namespace qxhost {
namespace {

constexpr ItemList::Codes COMBO_CODES{
    CB_ADDSTRING,  CB_INSERTSTRING, CB_DELETESTRING, CB_RESETCONTENT, CB_GETCOUNT,
    CB_SETCURSEL,  CB_GETCURSEL,    CB_GETLBTEXT,    CB_GETLBTEXTLEN, CB_FINDSTRINGEXACT,
    CB_FINDSTRING, CB_SELECTSTRING, CB_SETITEMDATA,  CB_GETITEMDATA,  CB_ERR};

class ComboBox final : public Control {
public:
    explicit ComboBox(ControlSite& site) : Control(site), edit_(site.StoredText()) {}

    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        bool selected = false;
        if (list_.Message(COMBO_CODES, site_.Style() & CBS_SORT, msg, wParam, lParam, result,
                          &selected)) {
            if (selected)
                SelectionToText();
            return true;
        }
        if (TextMessage(CurrentText(), msg, wParam, lParam, result))
            return true;
        switch (msg) {
        case WM_SETTEXT: {
            std::string text = ReadText(reinterpret_cast<const char*>(lParam));
            if (HasEdit()) {
                edit_ = text;
                site_.StoreText(edit_);
                *result = TRUE;
            } else {
                // A drop-down list shows only its items: the text selects the matching one.
                int i = list_.Find(-1, text, true);
                if (i >= 0)
                    list_.sel_ = i;
                SelectionToText();
                *result = i >= 0 ? TRUE : CB_ERR;
            }
            return true;
        }
        case WM_CREATE:
            // The window is made as high as the list dropped (the template's height): it keeps
            // that for the list and is only its field while closed, as on Windows.
            if (!Simple()) {
                const auto* cs = reinterpret_cast<const CREATESTRUCTA*>(lParam);
                droppedHeight_ = cs ? DroppedHeight(cs->cy) : 0;
                SetWindowPos(site_.Window(), nullptr, 0, 0, cs ? std::max(cs->cx, 0) : 0,
                             COMBO_FIELD_HEIGHT, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return false;
        case WM_WINDOWPOSCHANGING: {
            // A new height is the dropped list's; the window stays its field.
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            if (!Simple() && pos && !(pos->flags & SWP_NOSIZE) && pos->cy != COMBO_FIELD_HEIGHT) {
                droppedHeight_ = DroppedHeight(pos->cy);
                pos->cy = COMBO_FIELD_HEIGHT;
            }
            return false;
        }
        case CB_GETDROPPEDCONTROLRECT: {
            // Screen coordinates of the combo with its list dropped.
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r || !GetWindowRect(site_.Window(), r)) {
                *result = FALSE;
                return true;
            }
            if (!Simple())
                r->bottom = r->top + std::max(droppedHeight_, COMBO_FIELD_HEIGHT);
            *result = TRUE;
            return true;
        }
        case CB_SHOWDROPDOWN:
            if ((wParam != 0) != dropped_) {
                dropped_ = wParam != 0;
                Command(dropped_ ? CBN_DROPDOWN : CBN_CLOSEUP);
            }
            *result = TRUE;
            return true;
        case CB_GETDROPPEDSTATE:
            *result = dropped_;
            return true;
        case CB_LIMITTEXT:
            limit_ = wParam == 0 ? EDIT_MAX_LIMIT : static_cast<size_t>(wParam);
            *result = TRUE;
            return true;
        case WM_GETDLGCODE:
            *result = DLGC_WANTARROWS | (HasEdit() ? DLGC_WANTCHARS | DLGC_HASSETSEL : 0);
            return true;
        case WM_CHAR:
            if (wParam >= 0x20)
                Type(std::string(1, static_cast<char>(wParam)));
            *result = 0;
            return true;
        default:
            return false;
        }
    }

    // The person opens the list, clicks item `index` and the list closes: CBN_DROPDOWN,
    // CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP. An edit's text follows the item only after
    // CBN_SELCHANGE, as on Windows (the handler reads the new item with CB_GETCURSEL).
    bool Choose(int index) override {
        if (!site_.Enabled() || !list_.Valid(index))
            return false;
        const bool simple = Simple();
        if (!simple) {
            dropped_ = true;
            Command(CBN_DROPDOWN);
        }
        list_.sel_ = index;
        if (!HasEdit())
            SelectionToText();
        Command(CBN_SELCHANGE);
        if (HasEdit())
            SelectionToText();
        Command(CBN_SELENDOK);
        if (!simple) {
            dropped_ = false;
            Command(CBN_CLOSEUP);
        }
        site_.Redraw();
        return true;
    }

    // The person opens the list and closes it without choosing (Escape, a click elsewhere).
    bool CancelChoice() override {
        if (!site_.Enabled() || Simple())
            return false;
        dropped_ = true;
        Command(CBN_DROPDOWN);
        Command(CBN_SELENDCANCEL);
        dropped_ = false;
        Command(CBN_CLOSEUP);
        return true;
    }

    // Typing into a combo's edit: CBN_EDITUPDATE then CBN_EDITCHANGE per keystroke.
    bool Type(const std::string& text) override {
        if (!site_.Enabled() || !HasEdit())
            return false;
        for (char c : text) {
            if (edit_.size() >= limit_)
                break;
            edit_ += c;
            site_.StoreText(edit_);
            Command(CBN_EDITUPDATE);
            Command(CBN_EDITCHANGE);
        }
        return true;
    }

    std::string Details() const override {
        std::string out = std::string("combo");
        out += " sel " + std::to_string(list_.sel_);
        return out + " \"" + const_cast<ComboBox*>(this)->CurrentText() + "\" [" +
               QuotedList(list_.Texts()) + "]";
    }

private:
    bool HasEdit() const { return (site_.Style() & 3) != CBS_DROPDOWNLIST; }
    bool Simple() const { return (site_.Style() & 3) == CBS_SIMPLE; }
    // A height asked for, kept within what a screen rectangle adds to without overflowing.
    static int DroppedHeight(int cy) { return std::clamp(cy, 0, 0x7FFF); }
    std::string& CurrentText() { return edit_; }
    void SelectionToText() {
        edit_ = list_.Valid(list_.sel_) ? list_.At(list_.sel_).text
                                        : (HasEdit() ? edit_ : std::string());
        site_.StoreText(edit_);
        site_.Redraw();
    }

    ItemList list_;
    std::string edit_; // the edit's text, or the selected item's for a drop-down list
    bool dropped_ = false;
    int droppedHeight_ = 0; // the window's height with the list dropped
    size_t limit_ = EDIT_MAX_LIMIT;
};

} // namespace

std::unique_ptr<Control> MakeComboBox(ControlSite& site) {
    return std::make_unique<ComboBox>(site);
}

} // namespace qxhost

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
    explicit ComboBox(ControlSite& site) : Control(site), m_edit(site.StoredText()) {}

    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        bool selected = false;
        if (m_list.Message(COMBO_CODES, m_site.Style() & CBS_SORT, msg, wParam, lParam, result,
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
                m_edit = text;
                m_site.StoreText(m_edit);
                *result = TRUE;
            } else {
                // A drop-down list shows only its items: the text selects the matching one.
                int i = m_list.Find(-1, text, true);
                if (i >= 0)
                    m_list.m_sel = i;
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
                m_droppedHeight = cs ? DroppedHeight(cs->cy) : 0;
                SetWindowPos(m_site.Window(), nullptr, 0, 0, cs ? std::max(cs->cx, 0) : 0,
                             COMBO_FIELD_HEIGHT, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return false;
        case WM_WINDOWPOSCHANGING: {
            // A new height is the dropped list's; the window stays its field.
            auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
            if (!Simple() && pos && !(pos->flags & SWP_NOSIZE) && pos->cy != COMBO_FIELD_HEIGHT) {
                m_droppedHeight = DroppedHeight(pos->cy);
                pos->cy = COMBO_FIELD_HEIGHT;
            }
            return false;
        }
        case CB_GETDROPPEDCONTROLRECT: {
            // Screen coordinates of the combo with its list dropped.
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (!r || !GetWindowRect(m_site.Window(), r)) {
                *result = FALSE;
                return true;
            }
            if (!Simple())
                r->bottom = r->top + std::max(m_droppedHeight, COMBO_FIELD_HEIGHT);
            *result = TRUE;
            return true;
        }
        case CB_SHOWDROPDOWN:
            if ((wParam != 0) != m_dropped) {
                m_dropped = wParam != 0;
                Command(m_dropped ? CBN_DROPDOWN : CBN_CLOSEUP);
            }
            *result = TRUE;
            return true;
        case CB_GETDROPPEDSTATE:
            *result = m_dropped;
            return true;
        case CB_LIMITTEXT:
            m_limit = wParam == 0 ? EDIT_MAX_LIMIT : static_cast<size_t>(wParam);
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
        if (!m_site.Enabled() || !m_list.Valid(index))
            return false;
        const bool simple = Simple();
        if (!simple) {
            m_dropped = true;
            Command(CBN_DROPDOWN);
        }
        m_list.m_sel = index;
        if (!HasEdit())
            SelectionToText();
        Command(CBN_SELCHANGE);
        if (HasEdit())
            SelectionToText();
        Command(CBN_SELENDOK);
        if (!simple) {
            m_dropped = false;
            Command(CBN_CLOSEUP);
        }
        m_site.Redraw();
        return true;
    }

    // The person opens the list and closes it without choosing (Escape, a click elsewhere).
    bool CancelChoice() override {
        if (!m_site.Enabled() || Simple())
            return false;
        m_dropped = true;
        Command(CBN_DROPDOWN);
        Command(CBN_SELENDCANCEL);
        m_dropped = false;
        Command(CBN_CLOSEUP);
        return true;
    }

    // Typing into a combo's edit: CBN_EDITUPDATE then CBN_EDITCHANGE per keystroke.
    bool Type(const std::string& text) override {
        if (!m_site.Enabled() || !HasEdit())
            return false;
        for (char c : text) {
            if (m_edit.size() >= m_limit)
                break;
            m_edit += c;
            m_site.StoreText(m_edit);
            Command(CBN_EDITUPDATE);
            Command(CBN_EDITCHANGE);
        }
        return true;
    }

    std::string Details() const override {
        std::string out = std::string("combo");
        out += " sel " + std::to_string(m_list.m_sel);
        return out + " \"" + const_cast<ComboBox*>(this)->CurrentText() + "\" [" +
               QuotedList(m_list.Texts()) + "]";
    }

private:
    bool HasEdit() const { return (m_site.Style() & 3) != CBS_DROPDOWNLIST; }
    bool Simple() const { return (m_site.Style() & 3) == CBS_SIMPLE; }
    // A height asked for, kept within what a screen rectangle adds to without overflowing.
    static int DroppedHeight(int cy) { return std::clamp(cy, 0, 0x7FFF); }
    std::string& CurrentText() { return m_edit; }
    void SelectionToText() {
        m_edit = m_list.Valid(m_list.m_sel) ? m_list.At(m_list.m_sel).text
                                            : (HasEdit() ? m_edit : std::string());
        m_site.StoreText(m_edit);
        m_site.Redraw();
    }

    ItemList m_list;
    std::string m_edit; // the edit's text, or the selected item's for a drop-down list
    bool m_dropped = false;
    int m_droppedHeight = 0; // the window's height with the list dropped
    size_t m_limit = EDIT_MAX_LIMIT;
};

} // namespace

std::unique_ptr<Control> MakeComboBox(ControlSite& site) {
    return std::make_unique<ComboBox>(site);
}

} // namespace qxhost

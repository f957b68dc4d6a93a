// The list box: one selection, the top item, and its notifications.
#include "controls.h"
#include "controls_internal.h"
#include "item_list.h"

namespace qxhost {
namespace {

constexpr ItemList::Codes LIST_CODES{
    LB_ADDSTRING,  LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT, LB_GETCOUNT,
    LB_SETCURSEL,  LB_GETCURSEL,    LB_GETTEXT,      LB_GETTEXTLEN,   LB_FINDSTRINGEXACT,
    LB_FINDSTRING, LB_SELECTSTRING, LB_SETITEMDATA,  LB_GETITEMDATA,  LB_ERR};

class ListBox final : public Control {
public:
    using Control::Control;
    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        bool selected = false;
        if (m_list.Message(LIST_CODES, m_site.Style() & LBS_SORT, msg, wParam, lParam, result,
                           &selected)) {
            if (selected)
                m_site.Redraw();
            return true;
        }
        switch (msg) {
        case LB_SETTOPINDEX:
            if (!m_list.Valid(static_cast<int>(wParam)) && wParam != 0) {
                *result = LB_ERR;
                return true;
            }
            m_list.m_top = static_cast<int>(wParam);
            *result = 0;
            return true;
        case LB_GETTOPINDEX:
            *result = m_list.m_top;
            return true;
        case LB_GETSEL:
            *result = m_list.Valid(static_cast<int>(wParam))
                          ? (m_list.m_sel == static_cast<int>(wParam) ? 1 : 0)
                          : LB_ERR;
            return true;
        case WM_GETDLGCODE:
            *result = DLGC_WANTARROWS | DLGC_WANTCHARS;
            return true;
        default:
            return false;
        }
    }
    // A click on an item: the selection moves and, with LBS_NOTIFY, the parent hears it.
    bool Choose(int index) override {
        if (!m_site.Enabled() || !m_list.Valid(index))
            return false;
        m_list.m_sel = index;
        m_site.Redraw();
        if (m_site.Style() & LBS_NOTIFY)
            Command(LBN_SELCHANGE);
        return true;
    }
    bool DoubleClick(int index) override {
        if (!Choose(index))
            return false;
        if (m_site.Style() & LBS_NOTIFY)
            Command(LBN_DBLCLK);
        return true;
    }
    std::string Details() const override {
        return std::string("list") + " sel " + std::to_string(m_list.m_sel) + " [" +
               QuotedList(m_list.Texts()) + "]";
    }

private:
    ItemList m_list;
};

} // namespace

std::unique_ptr<Control> MakeListBox(ControlSite& site) {
    return std::make_unique<ListBox>(site);
}

} // namespace qxhost

// The list box: one selection, the top item, and its notifications.
#include "controls.h"
#include "controls_internal.h"
#include "item_list.h"

namespace qxhost {
namespace {

// Implements a list box on top of the shared ItemList. Message offers each message to the list
// first, under the LB_ codes of this table, and handles the top item, LB_GETSEL and the dialog
// code itself. A selection changed by message leads to a redraw but no notification; the LBN_
// codes come from the click paths, Choose and DoubleClick. The table is filled by position, so its
// order must match the fields of ItemList::Codes.
constexpr ItemList::Codes LIST_CODES{
    LB_ADDSTRING,  LB_INSERTSTRING, LB_DELETESTRING, LB_RESETCONTENT, LB_GETCOUNT,
    LB_SETCURSEL,  LB_GETCURSEL,    LB_GETTEXT,      LB_GETTEXTLEN,   LB_FINDSTRINGEXACT,
    LB_FINDSTRING, LB_SELECTSTRING, LB_SETITEMDATA,  LB_GETITEMDATA,  LB_ERR};

class ListBox final : public Control {
public:
    using Control::Control;
    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        bool selected = false;
        if (list_.Message(LIST_CODES, site_.Style() & LBS_SORT, msg, wParam, lParam, result,
                          &selected)) {
            if (selected)
                site_.Redraw();
            return true;
        }
        switch (msg) {
        case LB_SETTOPINDEX:
            // Index 0 is accepted even in an empty list, where Valid refuses it, so resetting the
            // top item works after the content is cleared.
            if (!list_.Valid(static_cast<int>(wParam)) && wParam != 0) {
                *result = LB_ERR;
                return true;
            }
            list_.top_ = static_cast<int>(wParam);
            *result = 0;
            return true;
        case LB_GETTOPINDEX:
            *result = list_.top_;
            return true;
        case LB_GETSEL:
            *result = list_.Valid(static_cast<int>(wParam))
                          ? (list_.sel_ == static_cast<int>(wParam) ? 1 : 0)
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
        if (!site_.Enabled() || !list_.Valid(index))
            return false;
        list_.sel_ = index;
        site_.Redraw();
        if (site_.Style() & LBS_NOTIFY)
            Command(LBN_SELCHANGE);
        return true;
    }
    bool DoubleClick(int index) override {
        // Choose runs first, so with LBS_NOTIFY the parent hears LBN_SELCHANGE before LBN_DBLCLK,
        // even when the item was already selected.
        if (!Choose(index))
            return false;
        if (site_.Style() & LBS_NOTIFY)
            Command(LBN_DBLCLK);
        return true;
    }
    std::string Details() const override {
        return std::string("list") + " sel " + std::to_string(list_.sel_) + " [" +
               QuotedList(list_.Texts()) + "]";
    }

private:
    ItemList list_;
};

} // namespace

std::unique_ptr<Control> MakeListBox(ControlSite& site) {
    return std::make_unique<ListBox>(site);
}

} // namespace qxhost

// The list view in report mode: columns, items with subitems and item data, selection and
// focus states, sorting by the caller's compare function, and its WM_NOTIFY order.
#include <commctrl.h>

#include "controls.h"
#include "controls_internal.h"

#include <algorithm>

namespace qxhost {
namespace {

// Implements a report-mode list view that keeps its columns and items in two vectors and draws
// through the control site. Message decodes the LVM_ requests and passes the longer ones to
// private helpers, while Choose, DoubleClick and ClickColumn turn user input into state changes
// and notifications. State changes after insertion go through ChangeState, which asks the parent
// before and tells it afterwards. Because the parent's handlers may call back into the list,
// indexes and references have to be checked or fetched again after a notification. The selection
// mark is an index too, so inserting, deleting and sorting each adjust it.
struct Column {
    std::string text;
    int width = 0;
    int format = LVCFMT_LEFT;
};

struct Item {
    // InsertItem pushes texts[0] even for an item without text, so it can be read unchecked.
    // Entries for subitems exist only as far as SetText has written.
    std::vector<std::string> texts; // [0] the item's, then its subitems'
    LPARAM param = 0;
    UINT state = 0;
};

// The state bits this list keeps. Anything else in a request, such as a state image index, is
// masked off by InsertItem and ChangeState.
constexpr UINT STATE_BITS = LVIS_FOCUSED | LVIS_SELECTED | LVIS_CUT | LVIS_DROPHILITED;

class ListView final : public Control {
public:
    using Control::Control;

    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        // The cast turns a caller's WPARAM of -1 back into -1, which LVM_SETITEMSTATE,
        // LVM_GETNEXTITEM and LVM_FINDITEMA give a meaning of its own.
        int index = static_cast<int>(wParam);
        auto answer = [&](LRESULT v) {
            *result = v;
            return true;
        };
        switch (msg) {
        case LVM_GETITEMCOUNT:
            return answer(Count());
        case LVM_INSERTCOLUMNA: {
            auto* c = reinterpret_cast<const LVCOLUMNA*>(lParam);
            if (!c || index < 0)
                return answer(-1);
            Column col;
            if (c->mask & LVCF_TEXT)
                col.text = ReadText(c->pszText);
            if (c->mask & LVCF_WIDTH)
                col.width = c->cx;
            if (c->mask & LVCF_FMT)
                col.format = c->fmt;
            // An index past the end appends: with 2 columns, index 7 inserts at 2, and 2 is the
            // answer.
            size_t at = std::min(static_cast<size_t>(index), columns_.size());
            columns_.insert(columns_.begin() + static_cast<long>(at), col);
            return answer(static_cast<LRESULT>(at));
        }
        case LVM_DELETECOLUMN:
            if (index < 0 || index >= static_cast<int>(columns_.size()))
                return answer(FALSE);
            columns_.erase(columns_.begin() + index);
            return answer(TRUE);
        case LVM_SETCOLUMNA:
        case LVM_GETCOLUMNA: {
            // Both directions share the checks, and the pointer is not const because
            // LVM_GETCOLUMNA writes into the caller's record. The mask picks the fields; the
            // others stay untouched on either side.
            auto* c = reinterpret_cast<LVCOLUMNA*>(lParam);
            if (!c || index < 0 || index >= static_cast<int>(columns_.size()))
                return answer(FALSE);
            Column& col = columns_[static_cast<size_t>(index)];
            if (msg == LVM_SETCOLUMNA) {
                if (c->mask & LVCF_TEXT)
                    col.text = ReadText(c->pszText);
                if (c->mask & LVCF_WIDTH)
                    col.width = c->cx;
                if (c->mask & LVCF_FMT)
                    col.format = c->fmt;
            } else {
                if (c->mask & LVCF_TEXT)
                    CopyText(col.text, c->pszText, c->cchTextMax > 0 ? c->cchTextMax : 0);
                if (c->mask & LVCF_WIDTH)
                    c->cx = col.width;
                if (c->mask & LVCF_FMT)
                    c->fmt = col.format;
            }
            return answer(TRUE);
        }
        case LVM_SETCOLUMNWIDTH:
            if (index < 0 || index >= static_cast<int>(columns_.size()))
                return answer(FALSE);
            // The width is the signed low word of lParam, so LVSCW_AUTOSIZE (-1) and
            // LVSCW_AUTOSIZE_USEHEADER (-2) arrive as negative numbers for AutoWidth to resolve.
            columns_[static_cast<size_t>(index)].width =
                AutoWidth(index, static_cast<short>(LOWORD(lParam)));
            return answer(TRUE);
        case LVM_GETCOLUMNWIDTH:
            return answer(index >= 0 && index < static_cast<int>(columns_.size())
                              ? columns_[static_cast<size_t>(index)].width
                              : 0);
        case LVM_INSERTITEMA:
            return answer(InsertItem(reinterpret_cast<const LVITEMA*>(lParam)));
        case LVM_DELETEITEM:
            return answer(DeleteItem(index));
        case LVM_DELETEALLITEMS:
            return answer(DeleteAll());
        case LVM_SETITEMA:
            return answer(SetItem(reinterpret_cast<const LVITEMA*>(lParam)));
        case LVM_GETITEMA:
            return answer(GetItem(reinterpret_cast<LVITEMA*>(lParam)));
        case LVM_SETITEMTEXTA: {
            auto* it = reinterpret_cast<const LVITEMA*>(lParam);
            if (!it || !Valid(index) || it->iSubItem < 0)
                return answer(FALSE);
            SetText(index, it->iSubItem, ReadText(it->pszText));
            return answer(TRUE);
        }
        case LVM_GETITEMTEXTA: {
            auto* it = reinterpret_cast<LVITEMA*>(lParam);
            if (!it || !Valid(index) || it->cchTextMax <= 0)
                return answer(0);
            return answer(static_cast<LRESULT>(CopyText(Text(index, it->iSubItem), it->pszText,
                                                        static_cast<size_t>(it->cchTextMax))));
        }
        case LVM_SETITEMSTATE: {
            auto* it = reinterpret_cast<const LVITEMA*>(lParam);
            if (!it || (index != -1 && !Valid(index)))
                return answer(FALSE);
            // Index -1 applies the change to all items. Count() is read again on each pass because
            // a notification handler may shorten the list meanwhile.
            if (index == -1) {
                for (int i = 0; i < Count(); ++i)
                    ChangeState(i, it->state, it->stateMask);
            } else {
                ChangeState(index, it->state, it->stateMask);
            }
            return answer(TRUE);
        }
        case LVM_GETITEMSTATE:
            return answer(Valid(index)
                              ? items_[static_cast<size_t>(index)].state & static_cast<UINT>(lParam)
                              : 0);
        case LVM_GETNEXTITEM:
            // The search flags are in the low word of lParam.
            return answer(NextItem(index, LOWORD(lParam)));
        case LVM_GETSELECTEDCOUNT:
            return answer(std::count_if(items_.begin(), items_.end(), [](const Item& i) {
                return (i.state & LVIS_SELECTED) != 0;
            }));
        case LVM_SORTITEMS:
            return answer(
                Sort(reinterpret_cast<PFNLVCOMPARE>(lParam), static_cast<LPARAM>(wParam), false));
        case LVM_SORTITEMSEX:
            return answer(
                Sort(reinterpret_cast<PFNLVCOMPARE>(lParam), static_cast<LPARAM>(wParam), true));
        case LVM_FINDITEMA:
            return answer(FindItem(index, reinterpret_cast<const LVFINDINFOA*>(lParam)));
        case LVM_SETEXTENDEDLISTVIEWSTYLE: {
            DWORD previous = exStyle_;
            // A zero mask means that all bits are replaced. Otherwise only masked bits change:
            // 0x21 with mask 0x20 and value 0 becomes 0x01.
            DWORD mask = wParam ? static_cast<DWORD>(wParam) : 0xFFFFFFFF;
            exStyle_ = (exStyle_ & ~mask) | (static_cast<DWORD>(lParam) & mask);
            return answer(previous);
        }
        case LVM_GETEXTENDEDLISTVIEWSTYLE:
            return answer(exStyle_);
        case LVM_SETSELECTIONMARK: {
            int previous = mark_;
            mark_ = static_cast<int>(lParam);
            return answer(previous);
        }
        case LVM_GETSELECTIONMARK:
            return answer(mark_);
        case LVM_ENSUREVISIBLE:
        // The control has no scroll position and reserves no space ahead, so these requests change
        // nothing and report success.
        case LVM_REDRAWITEMS:
        case LVM_SETITEMCOUNT:
            return answer(TRUE);
        // Without scrolling, item 0 is the top one, and there is no separate header window to hand
        // out.
        case LVM_GETTOPINDEX:
        case LVM_GETHEADER:
            return answer(0);
        case WM_GETDLGCODE:
            return answer(DLGC_WANTARROWS | DLGC_WANTCHARS);
        default:
            return false;
        }
    }

    // A click on item `index`: the selection (single or, without LVS_SINGLESEL, replacing the
    // others) and the focus move to it, then NM_CLICK. -1 clicks below the items.
    bool Choose(int index) override {
        if (!site_.Enabled() || (index != -1 && !Valid(index)))
            return false;
        // The other items are cleared before the clicked one is set, so the parent hears of the
        // deselections first. With index -1 no item is spared, and the click leaves nothing
        // selected or focused.
        for (int i = 0; i < Count(); ++i)
            if (i != index)
                ChangeState(i, 0, LVIS_SELECTED | LVIS_FOCUSED);
        if (index >= 0) {
            ChangeState(index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            mark_ = index;
        }
        // The click is reported after the state changes, so a handler of NM_CLICK already reads
        // the new selection.
        NMITEMACTIVATE click{};
        click.iItem = index;
        Notify(NM_CLICK, &click.hdr);
        return true;
    }

    bool DoubleClick(int index) override {
        // One double click on an item sends NM_CLICK, NM_DBLCLK and then LVN_ITEMACTIVATE. Below
        // the items (-1) the activation is left out, since there is nothing to activate.
        if (!Choose(index))
            return false;
        NMITEMACTIVATE click{};
        click.iItem = index;
        Notify(NM_DBLCLK, &click.hdr);
        if (index >= 0) {
            NMITEMACTIVATE activate{};
            activate.iItem = index;
            Notify(LVN_ITEMACTIVATE, &activate.hdr);
        }
        return true;
    }

    bool ClickColumn(int column) override {
        if (!site_.Enabled() || column < 0 || column >= static_cast<int>(columns_.size()) ||
            (site_.Style() & LVS_NOSORTHEADER))
            return false;
        // The click only notifies; the order changes when the parent answers with a sort message.
        // iItem is -1 because no item is involved, and the column travels in iSubItem.
        NMLISTVIEW n{};
        n.iItem = -1;
        n.iSubItem = column;
        Notify(LVN_COLUMNCLICK, &n.hdr);
        return true;
    }

    // Describes the control as text: the columns with their widths on the first line, then one
    // line per item with its position, its selected and focused marks and its texts.
    std::string Details() const override {
        std::string out = std::string("listview") + " columns [";
        for (size_t c = 0; c < columns_.size(); ++c)
            out +=
                (c ? ", \"" : "\"") + columns_[c].text + "\" " + std::to_string(columns_[c].width);
        out += "]";
        for (size_t i = 0; i < items_.size(); ++i) {
            const Item& it = items_[i];
            out += "\n  " + std::to_string(i);
            if (it.state & LVIS_SELECTED)
                out += " selected";
            if (it.state & LVIS_FOCUSED)
                out += " focused";
            out += " [" + QuotedList(it.texts) + "]";
        }
        return out;
    }

private:
    int Count() const { return static_cast<int>(items_.size()); }
    bool Valid(int i) const { return i >= 0 && i < Count(); }

    // Requires a valid index, which the callers check. A negative subitem, or one past what was
    // stored, reads as empty text, so rows may hold fewer texts than there are columns.
    std::string Text(int index, int sub) const {
        const Item& it = items_[static_cast<size_t>(index)];
        return sub >= 0 && static_cast<size_t>(sub) < it.texts.size()
                   ? it.texts[static_cast<size_t>(sub)]
                   : std::string();
    }

    void SetText(int index, int sub, const std::string& text) {
        Item& it = items_[static_cast<size_t>(index)];
        // Rows grow on demand: writing subitem 3 of an item that has only texts[0] resizes it to 4
        // entries, with 1 and 2 empty. The callers have already refused a negative subitem, which
        // the cast would turn into a huge size.
        if (it.texts.size() <= static_cast<size_t>(sub))
            it.texts.resize(static_cast<size_t>(sub) + 1);
        it.texts[static_cast<size_t>(sub)] = text;
        site_.Redraw();
    }

    int AutoWidth(int column, int requested) const {
        // Zero and above is a plain width. Any negative value other than LVSCW_AUTOSIZE_USEHEADER
        // is measured like LVSCW_AUTOSIZE, from the items alone.
        if (requested >= 0)
            return requested;
        // The widest text of the column (and, for USEHEADER, its header) plus a margin.
        size_t widest = requested == LVSCW_AUTOSIZE_USEHEADER
                            ? columns_[static_cast<size_t>(column)].text.size()
                            : 0;
        for (int i = 0; i < Count(); ++i)
            widest = std::max(widest, Text(i, column).size());
        // The estimate takes 6 pixels per character and 12 of margin: a longest text of 10
        // characters gives 72, and an empty column 12.
        return static_cast<int>(widest) * 6 + 12;
    }

    // LVN_ITEMCHANGING may veto (a non-zero answer); LVN_ITEMCHANGED follows the change.
    bool ChangeState(int index, UINT state, UINT mask) {
        Item& it = items_[static_cast<size_t>(index)];
        mask &= STATE_BITS;
        // Only masked bits move: a focused and selected item given state 0 with mask LVIS_SELECTED
        // stays focused.
        UINT next = (it.state & ~mask) | (state & mask);
        // A single-selection list drops the old selection before the new one is set, each item
        // with its own notifications. The nested calls only clear a bit, so they start no further
        // round.
        if ((site_.Style() & LVS_SINGLESEL) && (next & LVIS_SELECTED) &&
            !(it.state & LVIS_SELECTED)) {
            for (int i = 0; i < Count(); ++i)
                if (i != index && (items_[static_cast<size_t>(i)].state & LVIS_SELECTED))
                    ChangeState(i, 0, LVIS_SELECTED);
        }
        // The focus is exclusive in multiple-selection lists too, hence no style test here.
        if ((next & LVIS_FOCUSED) && !(it.state & LVIS_FOCUSED)) {
            for (int i = 0; i < Count(); ++i)
                if (i != index && (items_[static_cast<size_t>(i)].state & LVIS_FOCUSED))
                    ChangeState(i, 0, LVIS_FOCUSED);
        }
        Item& item = items_[static_cast<size_t>(index)];
        // A request that changes nothing succeeds without any notification.
        if (next == item.state)
            return true;
        NMLISTVIEW n{};
        n.iItem = index;
        n.uNewState = next;
        n.uOldState = item.state;
        n.uChanged = LVIF_STATE;
        n.lParam = item.param;
        if (Notify(LVN_ITEMCHANGING, &n.hdr))
            return false;
        // The handler may have changed the list: the item is looked up again.
        if (!Valid(index))
            return false;
        Item& again = items_[static_cast<size_t>(index)];
        // The handler may also have changed this item's state, so the old and new values are
        // worked out again from what the item holds now. LVN_ITEMCHANGED then describes the change
        // really made.
        n.uOldState = again.state;
        again.state = (again.state & ~mask) | (state & mask);
        n.uNewState = again.state;
        n.lParam = again.param;
        site_.Redraw();
        Notify(LVN_ITEMCHANGED, &n.hdr);
        return true;
    }

    LRESULT InsertItem(const LVITEMA* in) {
        // Only whole items are inserted; subitem texts follow through LVM_SETITEMA or
        // LVM_SETITEMTEXTA.
        if (!in || in->iSubItem != 0 || in->iItem < 0)
            return -1;
        Item it;
        it.texts.push_back((in->mask & LVIF_TEXT) ? ReadText(in->pszText) : std::string());
        if (in->mask & LVIF_PARAM)
            it.param = in->lParam;
        // The initial state is stored directly instead of through ChangeState, so the parent gets
        // LVN_INSERTITEM but no state notifications.
        if (in->mask & LVIF_STATE)
            it.state = in->state & in->stateMask & STATE_BITS;
        size_t at = std::min(static_cast<size_t>(in->iItem), items_.size());
        DWORD style = site_.Style();
        // A sorted list ignores the requested position and inserts before the first item that
        // belongs strictly after the new one, so equal texts keep their order of arrival.
        // Ascending, "b" into "a", "c" stops at "c" and lands at 1; if no item qualifies, the new
        // one goes last. With both styles set, descending wins.
        if (style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
            bool down = style & LVS_SORTDESCENDING;
            at = static_cast<size_t>(std::find_if(items_.begin(), items_.end(),
                                                  [&](const Item& other) {
                                                      int c = CompareNoCase(it.texts[0],
                                                                            other.texts[0]);
                                                      return down ? c > 0 : c < 0;
                                                  }) -
                                     items_.begin());
        }
        items_.insert(items_.begin() + static_cast<long>(at), it);
        // The mark stays on its item: with the mark at 2, an insertion at 2 or before moves it to
        // 3.
        if (mark_ >= static_cast<int>(at))
            ++mark_;
        site_.Redraw();
        NMLISTVIEW n{};
        n.iItem = static_cast<int>(at);
        n.lParam = it.param;
        Notify(LVN_INSERTITEM, &n.hdr);
        return static_cast<LRESULT>(at);
    }

    BOOL DeleteItem(int index) {
        if (!Valid(index))
            return FALSE;
        NMLISTVIEW n{};
        n.iItem = index;
        n.lParam = items_[static_cast<size_t>(index)].param;
        // The parent is told while the item is still in the list, so it can read the texts and
        // free what lParam refers to. Its handler may delete items itself, which is why the index
        // is checked again before the erase.
        Notify(LVN_DELETEITEM, &n.hdr);
        if (!Valid(index))
            return FALSE;
        items_.erase(items_.begin() + index);
        // A mark on the deleted item is lost; one further down moves up with its item.
        if (mark_ == index)
            mark_ = -1;
        else if (mark_ > index)
            --mark_;
        site_.Redraw();
        return TRUE;
    }

    // LVN_DELETEALLITEMS first; unless its handler answers TRUE, every item also gets its own
    // LVN_DELETEITEM, first to last.
    BOOL DeleteAll() {
        if (items_.empty())
            return TRUE;
        NMLISTVIEW n{};
        n.iItem = -1;
        bool quiet = Notify(LVN_DELETEALLITEMS, &n.hdr) != 0;
        std::vector<Item> items;
        // The items leave the list before their own notifications go out. A handler that queries
        // the list finds it empty, and anything it inserts is kept, while lParam still comes from
        // the local copy.
        items.swap(items_);
        mark_ = -1;
        if (!quiet) {
            for (size_t i = 0; i < items.size(); ++i) {
                NMLISTVIEW d{};
                d.iItem = static_cast<int>(i);
                d.lParam = items[i].param;
                Notify(LVN_DELETEITEM, &d.hdr);
            }
        }
        site_.Redraw();
        return TRUE;
    }

    BOOL SetItem(const LVITEMA* in) {
        if (!in || !Valid(in->iItem) || in->iSubItem < 0)
            return FALSE;
        if (in->mask & LVIF_TEXT)
            SetText(in->iItem, in->iSubItem, ReadText(in->pszText));
        // Item data and state belong to the whole row, so a request for a subitem changes its text
        // only.
        if (in->iSubItem == 0 && (in->mask & LVIF_PARAM))
            items_[static_cast<size_t>(in->iItem)].param = in->lParam;
        if (in->iSubItem == 0 && (in->mask & LVIF_STATE))
            ChangeState(in->iItem, in->state, in->stateMask);
        // TRUE means that the request was valid; it is also the answer when the parent vetoed the
        // state change.
        return TRUE;
    }

    BOOL GetItem(LVITEMA* out) {
        if (!out || !Valid(out->iItem) || out->iSubItem < 0)
            return FALSE;
        const Item& it = items_[static_cast<size_t>(out->iItem)];
        // The text is copied into the caller's buffer, and pszText is not redirected to the list's
        // own storage. A buffer size of zero or less copies nothing.
        if ((out->mask & LVIF_TEXT) && out->cchTextMax > 0)
            CopyText(Text(out->iItem, out->iSubItem), out->pszText,
                     static_cast<size_t>(out->cchTextMax));
        if (out->mask & LVIF_PARAM)
            out->lParam = it.param;
        if (out->mask & LVIF_STATE)
            out->state = it.state & out->stateMask;
        return TRUE;
    }

    int NextItem(int start, UINT flags) const {
        // The search begins after `start`, so a caller walks the selected items by passing -1 and
        // then each answer until -1 comes back. Flags that are both set must both match; with
        // neither set, the next item is the answer.
        for (int i = start < 0 ? 0 : start + 1; i < Count(); ++i) {
            UINT s = items_[static_cast<size_t>(i)].state;
            if ((flags & LVNI_SELECTED) && !(s & LVIS_SELECTED))
                continue;
            if ((flags & LVNI_FOCUSED) && !(s & LVIS_FOCUSED))
                continue;
            return i;
        }
        return -1;
    }

    // Items keep their states, item data and subitems; the order is the compare function's.
    // The sort is stable: equal items keep their order.
    BOOL Sort(PFNLVCOMPARE compare, LPARAM sortParam, bool byIndex) {
        if (!compare)
            return FALSE;
        // Positions are sorted rather than the items, which stay in place while the compare
        // function runs. LVM_SORTITEMSEX hands those positions to the function, so they must keep
        // naming the same items throughout.
        std::vector<size_t> order(items_.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            // LVM_SORTITEMS compares by item data, LVM_SORTITEMSEX by the positions from before
            // the sort.
            LPARAM x = byIndex ? static_cast<LPARAM>(a) : items_[a].param;
            LPARAM y = byIndex ? static_cast<LPARAM>(b) : items_[b].param;
            return compare(x, y, sortParam) < 0;
        });
        std::vector<Item> sorted;
        sorted.reserve(items_.size());
        int mark = -1;
        for (size_t i = 0; i < order.size(); ++i) {
            // order[i] is the old position of the item that comes to i. Item data 30, 10, 20
            // sorted by value gives the order 1, 2, 0, so a mark on old position 0 ends at 2. A
            // mark of -1 matches nothing and stays -1.
            sorted.push_back(std::move(items_[order[i]]));
            if (static_cast<int>(order[i]) == mark_)
                mark = static_cast<int>(i);
        }
        items_.swap(sorted);
        mark_ = mark;
        site_.Redraw();
        return TRUE;
    }

    int FindItem(int start, const LVFINDINFOA* info) const {
        if (!info)
            return -1;
        std::string text = ReadText(info->psz);
        // Starts after `start` and, unlike ItemList::Find, does not wrap around. With both flags
        // set, an item matches by its data or by its text.
        for (int i = start < 0 ? 0 : start + 1; i < Count(); ++i) {
            const Item& it = items_[static_cast<size_t>(i)];
            if ((info->flags & LVFI_PARAM) && it.param == info->lParam)
                return i;
            if (info->flags & LVFI_STRING) {
                const std::string& t = it.texts[0];
                bool hit = (info->flags & LVFI_PARTIAL)
                               ? t.size() >= text.size() &&
                                     CompareNoCase(t.substr(0, text.size()), text) == 0
                               : CompareNoCase(t, text) == 0;
                if (hit)
                    return i;
            }
        }
        return -1;
    }

    std::vector<Column> columns_;
    std::vector<Item> items_;
    DWORD exStyle_ = 0;
    // Index of the selection mark, or -1 for none.
    int mark_ = -1;
};

} // namespace

std::unique_ptr<Control> MakeListView(ControlSite& site) {
    return std::make_unique<ListView>(site);
}

} // namespace qxhost

// comctl32's tab control.
#include <commctrl.h>

#include "controls.h"
#include "controls_internal.h"

#include <algorithm>

namespace qxhost {
namespace {

// Tab strip height in pixels, from the 13-pixel text cell with the tab's borders.
constexpr int TAB_HEIGHT = 21;

// Keeps a list of tabs and the index of the selected one, and draws nothing itself: a change to
// either asks the site for a redraw. Programs drive it through Message, which moves the selection
// silently, while Choose is the user's path and notifies the parent around the change. Inserting
// and deleting adjust the selected index so that it stays with the same tab.
class TabControl final : public Control {
public:
    using Control::Control;

    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        // Read up front for the messages that carry a tab index; the others ignore it or read
        // wParam themselves.
        int index = static_cast<int>(wParam);
        // Returning true means the message was handled, so a refused request still returns true
        // and reports its failure through *result.
        auto answer = [&](LRESULT v) {
            *result = v;
            return true;
        };
        switch (msg) {
        case TCM_GETITEMCOUNT:
            return answer(Count());
        case TCM_INSERTITEMA: {
            auto* in = reinterpret_cast<const TCITEMA*>(lParam);
            if (!in || index < 0)
                return answer(-1);
            Tab t;
            if (in->mask & TCIF_TEXT)
                t.text = ReadText(in->pszText);
            if (in->mask & TCIF_PARAM)
                t.param = in->lParam;
            // An index past the end appends: with 3 tabs, index 10 becomes 3, and 3 is returned.
            // Negative indexes must be refused before this cast, which would turn them into huge
            // values.
            size_t at = std::min(static_cast<size_t>(index), tabs_.size());
            tabs_.insert(tabs_.begin() + static_cast<long>(at), t);
            // This shift has to come before the first-tab rule below; the other way round, the new
            // selection of 0 would at once be pushed to 1.
            if (sel_ >= static_cast<int>(at))
                ++sel_;
            if (sel_ < 0 && tabs_.size() == 1)
                sel_ = 0; // the first tab is selected when it arrives
            site_.Redraw();
            return answer(static_cast<LRESULT>(at));
        }
        case TCM_DELETEITEM:
            if (!Valid(index))
                return answer(FALSE);
            tabs_.erase(tabs_.begin() + index);
            // With tab 2 selected, deleting tab 0 leaves the selection at 1, which is the same
            // tab.
            if (sel_ == index)
                sel_ = -1; // no tab is shown selected until the owner chooses one
            else if (sel_ > index)
                --sel_;
            site_.Redraw();
            return answer(TRUE);
        case TCM_DELETEALLITEMS:
            tabs_.clear();
            sel_ = -1;
            site_.Redraw();
            return answer(TRUE);
        case TCM_GETCURSEL:
        case TCM_GETCURFOCUS:
            return answer(sel_);
        case TCM_SETCURSEL:
        case TCM_SETCURFOCUS: {
            // A program's selection sends no notification.
            if (!Valid(index))
                return answer(-1);
            // The previous selection is -1 when no tab was selected, the same answer as for an
            // invalid index.
            int previous = sel_;
            sel_ = index;
            site_.Redraw();
            return answer(msg == TCM_SETCURSEL ? previous : 0);
        }
        case TCM_GETITEMA:
        case TCM_SETITEMA: {
            auto* it = reinterpret_cast<TCITEMA*>(lParam);
            if (!it || !Valid(index))
                return answer(FALSE);
            Tab& t = tabs_[static_cast<size_t>(index)];
            if (msg == TCM_SETITEMA) {
                if (it->mask & TCIF_TEXT)
                    t.text = ReadText(it->pszText);
                if (it->mask & TCIF_PARAM)
                    t.param = it->lParam;
                site_.Redraw();
            } else {
                // The size check also keeps a negative cchTextMax from becoming a huge size_t.
                if ((it->mask & TCIF_TEXT) && it->cchTextMax > 0)
                    CopyText(t.text, it->pszText, static_cast<size_t>(it->cchTextMax));
                if (it->mask & TCIF_PARAM)
                    it->lParam = t.param;
            }
            return answer(TRUE);
        }
        case TCM_ADJUSTRECT: {
            // FALSE: the display area inside a window rectangle; TRUE: the other way round.
            auto* r = reinterpret_cast<RECT*>(lParam);
            if (r) {
                // The sign flips every offset, so the two directions undo each other. With wParam
                // FALSE, (0, 0, 200, 100) becomes (4, 23, 196, 96).
                int d = wParam ? -1 : 1;
                r->left += 4 * d;
                r->right -= 4 * d;
                r->top += (TAB_HEIGHT + 2) * d;
                r->bottom -= 4 * d;
            }
            return answer(0);
        }
        case WM_GETDLGCODE:
            return answer(DLGC_WANTARROWS);
        default:
            return false;
        }
    }

    // A click on a tab: TCN_SELCHANGING (a non-zero answer keeps the current tab), the
    // selection moves, TCN_SELCHANGE.
    bool Choose(int index) override {
        if (!site_.Enabled() || !Valid(index))
            return false;
        // Choosing the current tab counts as handled but sends no notifications.
        if (index == sel_)
            return true;
        NMHDR n{};
        // Sent while sel_ still holds the old tab, so a parent asking for the selection here gets
        // the one being left; in TCN_SELCHANGE it gets the new one.
        if (Notify(TCN_SELCHANGING, &n))
            return true;
        sel_ = index;
        site_.Redraw();
        NMHDR c{};
        Notify(TCN_SELCHANGE, &c);
        return true;
    }

    std::string Details() const override {
        std::vector<std::string> texts;
        for (auto& t : tabs_)
            texts.push_back(t.text);
        return std::string("tabs") + " sel " + std::to_string(sel_) + " [" + QuotedList(texts) +
               "]";
    }

private:
    struct Tab {
        std::string text;
        LPARAM param = 0;
    };
    int Count() const { return static_cast<int>(tabs_.size()); }
    bool Valid(int i) const { return i >= 0 && i < Count(); }
    std::vector<Tab> tabs_;
    // Either -1 for no selection or a valid index into tabs_; code that changes tabs_ must keep it
    // so.
    int sel_ = -1;
};

} // namespace

std::unique_ptr<Control> MakeTabControl(ControlSite& site) {
    return std::make_unique<TabControl>(site);
}

} // namespace qxhost

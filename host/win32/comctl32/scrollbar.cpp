// The scroll bar control: its range and position; scrolling is its parent's to do.
#include "controls.h"
#include "controls_internal.h"

#include <algorithm>

namespace qxhost {
namespace {

class ScrollBar final : public Control {
public:
    using Control::Control;
    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        switch (msg) {
        case SBM_SETPOS: {
            int previous = pos_;
            pos_ = Clamp(static_cast<int>(wParam));
            site_.Redraw();
            *result = previous;
            return true;
        }
        case SBM_GETPOS:
            *result = pos_;
            return true;
        case SBM_SETRANGE:
        case SBM_SETRANGEREDRAW: {
            int previous = pos_;
            min_ = static_cast<int>(wParam);
            max_ = static_cast<int>(lParam);
            pos_ = Clamp(pos_);
            site_.Redraw();
            *result = previous;
            return true;
        }
        case SBM_GETRANGE:
            if (wParam)
                *reinterpret_cast<int*>(wParam) = min_;
            if (lParam)
                *reinterpret_cast<int*>(lParam) = max_;
            *result = 0;
            return true;
        default:
            return false;
        }
    }
    // The desktop scrolls by a line, a page or to a thumb position: the control itself does
    // not move (as on Windows, the parent's WM_VSCROLL / WM_HSCROLL handler sets it).
    bool ScrollBy(int code, int thumb) {
        if (!site_.Enabled())
            return false;
        UINT msg = (site_.Style() & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
        site_.SendToParent(msg, MAKEWPARAM(code, thumb), reinterpret_cast<LPARAM>(site_.Window()));
        site_.SendToParent(msg, MAKEWPARAM(SB_ENDSCROLL, 0),
                           reinterpret_cast<LPARAM>(site_.Window()));
        return true;
    }
    bool Choose(int position) override { return ScrollBy(SB_THUMBPOSITION, position); }
    std::string Details() const override {
        return std::string("scrollbar") + " " + std::to_string(pos_) + " of " +
               std::to_string(min_) + ".." + std::to_string(max_);
    }

private:
    int Clamp(int v) const {
        int lo = std::min(min_, max_);
        int hi = std::max(min_, max_);
        return std::max(lo, std::min(hi, v));
    }
    int min_ = 0;
    int max_ = 100;
    int pos_ = 0;
};

} // namespace

std::unique_ptr<Control> MakeScrollBar(ControlSite& site) {
    return std::make_unique<ScrollBar>(site);
}

} // namespace qxhost

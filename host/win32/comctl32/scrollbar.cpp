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
            int previous = m_pos;
            m_pos = Clamp(static_cast<int>(wParam));
            m_site.Redraw();
            *result = previous;
            return true;
        }
        case SBM_GETPOS:
            *result = m_pos;
            return true;
        case SBM_SETRANGE:
        case SBM_SETRANGEREDRAW: {
            int previous = m_pos;
            m_min = static_cast<int>(wParam);
            m_max = static_cast<int>(lParam);
            m_pos = Clamp(m_pos);
            m_site.Redraw();
            *result = previous;
            return true;
        }
        case SBM_GETRANGE:
            if (wParam)
                *reinterpret_cast<int*>(wParam) = m_min;
            if (lParam)
                *reinterpret_cast<int*>(lParam) = m_max;
            *result = 0;
            return true;
        default:
            return false;
        }
    }
    // The desktop scrolls by a line, a page or to a thumb position: the control itself does
    // not move (as on Windows, the parent's WM_VSCROLL / WM_HSCROLL handler sets it).
    bool ScrollBy(int code, int thumb) {
        if (!m_site.Enabled())
            return false;
        UINT msg = (m_site.Style() & SBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
        m_site.SendToParent(msg, MAKEWPARAM(code, thumb),
                            reinterpret_cast<LPARAM>(m_site.Window()));
        m_site.SendToParent(msg, MAKEWPARAM(SB_ENDSCROLL, 0),
                            reinterpret_cast<LPARAM>(m_site.Window()));
        return true;
    }
    bool Choose(int position) override { return ScrollBy(SB_THUMBPOSITION, position); }
    std::string Details() const override {
        return std::string("scrollbar") + " " + std::to_string(m_pos) + " of " +
               std::to_string(m_min) + ".." + std::to_string(m_max);
    }

private:
    int Clamp(int v) const {
        int lo = std::min(m_min, m_max);
        int hi = std::max(m_min, m_max);
        return std::max(lo, std::min(hi, v));
    }
    int m_min = 0;
    int m_max = 100;
    int m_pos = 0;
};

} // namespace

std::unique_ptr<Control> MakeScrollBar(ControlSite& site) {
    return std::make_unique<ScrollBar>(site);
}

} // namespace qxhost

// comctl32's progress bar.
#include <commctrl.h>

#include "controls.h"
#include "controls_internal.h"

#include <algorithm>

namespace qxhost {
namespace {

class ProgressBar final : public Control {
public:
    using Control::Control;

    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        auto answer = [&](LRESULT v) {
            *result = v;
            return true;
        };
        switch (msg) {
        case PBM_SETRANGE:
            return answer(SetRange(LOWORD(lParam), HIWORD(lParam)));
        case PBM_SETRANGE32:
            return answer(SetRange(static_cast<int>(wParam), static_cast<int>(lParam)));
        case PBM_GETRANGE: {
            if (auto* r = reinterpret_cast<PBRANGE*>(lParam)) {
                r->iLow = m_low;
                r->iHigh = m_high;
            }
            return answer(wParam ? m_low : m_high);
        }
        case PBM_SETPOS:
            return answer(Move(static_cast<int>(wParam)));
        case PBM_DELTAPOS:
            return answer(Move(m_pos + static_cast<int>(wParam)));
        case PBM_GETPOS:
            return answer(m_pos);
        case PBM_SETSTEP: {
            int previous = m_step;
            m_step = static_cast<int>(wParam);
            return answer(previous);
        }
        case PBM_STEPIT: {
            // Past the end the bar starts over from the beginning.
            int previous = m_pos;
            int next = m_pos + m_step;
            if (next > m_high)
                next = m_low + (next - m_high);
            else if (next < m_low)
                next = m_high - (m_low - next);
            m_pos = Clamp(next);
            m_site.Redraw();
            return answer(previous);
        }
        default:
            return false;
        }
    }

    std::string Details() const override {
        return std::string("progress") + " " + std::to_string(m_pos) + " of " +
               std::to_string(m_low) + ".." + std::to_string(m_high);
    }

private:
    LRESULT SetRange(int low, int high) {
        LRESULT previous = MAKELONG(m_low, m_high);
        m_low = low;
        m_high = high;
        m_pos = Clamp(m_pos);
        m_site.Redraw();
        return previous;
    }
    int Clamp(int v) const { return std::max(m_low, std::min(m_high, v)); }
    LRESULT Move(int to) {
        int previous = m_pos;
        m_pos = Clamp(to);
        m_site.Redraw();
        return previous;
    }
    int m_low = 0;
    int m_high = 100;
    int m_pos = 0;
    int m_step = 10;
};

} // namespace

std::unique_ptr<Control> MakeProgressBar(ControlSite& site) {
    return std::make_unique<ProgressBar>(site);
}

} // namespace qxhost

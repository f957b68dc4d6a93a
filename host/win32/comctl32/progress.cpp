// comctl32's progress bar.
#include <commctrl.h>

#include "controls.h"
#include "controls_internal.h"

#include <algorithm>

namespace qxhost {
namespace {

// Implements a progress bar as four numbers: a range, a position inside it and a step. The
// messages that set or move the position, and SetRange, put it through Clamp, then redraw and
// answer the value from before. PBM_STEPIT differs from the other moves in that it wraps around at
// the ends instead of stopping there.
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
                r->iLow = low_;
                r->iHigh = high_;
            }
            return answer(wParam ? low_ : high_);
        }
        case PBM_SETPOS:
            return answer(Move(static_cast<int>(wParam)));
        case PBM_DELTAPOS:
            return answer(Move(pos_ + static_cast<int>(wParam)));
        case PBM_GETPOS:
            return answer(pos_);
        case PBM_SETSTEP: {
            int previous = step_;
            step_ = static_cast<int>(wParam);
            return answer(previous);
        }
        case PBM_STEPIT: {
            // Past the end the bar starts over from the beginning.
            int previous = pos_;
            int next = pos_ + step_;
            // The overshoot carries over: in 0..100 with step 10, 95 goes to 105 and lands on 5,
            // while step -10 takes 5 to 95. Clamp catches a step longer than the range.
            if (next > high_)
                next = low_ + (next - high_);
            else if (next < low_)
                next = high_ - (low_ - next);
            pos_ = Clamp(next);
            site_.Redraw();
            return answer(previous);
        }
        default:
            return false;
        }
    }

    std::string Details() const override {
        return std::string("progress") + " " + std::to_string(pos_) + " of " +
               std::to_string(low_) + ".." + std::to_string(high_);
    }

private:
    LRESULT SetRange(int low, int high) {
        // The old limits are packed into 16 bits each; PBM_GETRANGE gives them in full.
        LRESULT previous = MAKELONG(low_, high_);
        low_ = low;
        high_ = high;
        // Position 80 becomes 50 when the upper limit drops to 50.
        pos_ = Clamp(pos_);
        site_.Redraw();
        return previous;
    }
    int Clamp(int v) const { return std::max(low_, std::min(high_, v)); }
    LRESULT Move(int to) {
        int previous = pos_;
        pos_ = Clamp(to);
        site_.Redraw();
        return previous;
    }
    int low_ = 0;
    int high_ = 100;
    int pos_ = 0;
    int step_ = 10;
};

} // namespace

std::unique_ptr<Control> MakeProgressBar(ControlSite& site) {
    return std::make_unique<ProgressBar>(site);
}

} // namespace qxhost

// The static control: a text or an icon, and its click when it notifies.
#include "controls.h"
#include "controls_internal.h"

#include <cstdio>

namespace qxhost {
namespace {

class Static final : public Control {
public:
    using Control::Control;
    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        switch (msg) {
        case STM_SETICON:
        case STM_SETIMAGE: {
            HICON previous = icon_;
            icon_ = reinterpret_cast<HICON>(msg == STM_SETICON ? wParam : lParam);
            site_.Redraw();
            *result = reinterpret_cast<LRESULT>(previous);
            return true;
        }
        case STM_GETICON:
        case STM_GETIMAGE:
            *result = reinterpret_cast<LRESULT>(icon_);
            return true;
        case WM_CREATE: {
            // An icon static's text names its icon resource; the dialog loader sets the icon.
            *result = 0;
            return false;
        }
        default:
            return false;
        }
    }
    bool Click() override {
        if (!site_.Enabled() || !(site_.Style() & SS_NOTIFY))
            return false;
        Command(0); // STN_CLICKED
        return true;
    }
    std::string Details() const override {
        std::string out = std::string("static");
        if ((site_.Style() & SS_TYPEMASK) == SS_ICON) {
            char buf[32];
            snprintf(buf, sizeof(buf), " icon %#lx",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(icon_)));
            return out + buf;
        }
        return out + " \"" + site_.StoredText() + "\"";
    }

private:
    HICON icon_ = nullptr;
};

} // namespace

std::unique_ptr<Control> MakeStatic(ControlSite& site) {
    return std::make_unique<Static>(site);
}

} // namespace qxhost

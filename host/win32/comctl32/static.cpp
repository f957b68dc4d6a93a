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
            HICON previous = m_icon;
            m_icon = reinterpret_cast<HICON>(msg == STM_SETICON ? wParam : lParam);
            m_site.Redraw();
            *result = reinterpret_cast<LRESULT>(previous);
            return true;
        }
        case STM_GETICON:
        case STM_GETIMAGE:
            *result = reinterpret_cast<LRESULT>(m_icon);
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
        if (!m_site.Enabled() || !(m_site.Style() & SS_NOTIFY))
            return false;
        Command(0); // STN_CLICKED
        return true;
    }
    std::string Details() const override {
        std::string out = std::string("static");
        if ((m_site.Style() & SS_TYPEMASK) == SS_ICON) {
            char buf[32];
            snprintf(buf, sizeof(buf), " icon %#lx",
                     static_cast<unsigned long>(reinterpret_cast<uintptr_t>(m_icon)));
            return out + buf;
        }
        return out + " \"" + m_site.StoredText() + "\"";
    }

private:
    HICON m_icon = nullptr;
};

} // namespace

std::unique_ptr<Control> MakeStatic(ControlSite& site) {
    return std::make_unique<Static>(site);
}

} // namespace qxhost

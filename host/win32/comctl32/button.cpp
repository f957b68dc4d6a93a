// The button: push buttons, check boxes, radio buttons and group boxes.
#include "controls.h"
#include "controls_internal.h"

#include <algorithm>

namespace qxhost {
namespace {

class Button final : public Control {
public:
    using Control::Control;
    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        switch (msg) {
        case BM_GETCHECK:
            *result = IsCheckable() ? m_check : BST_UNCHECKED;
            return true;
        case BM_SETCHECK:
            if (IsCheckable()) {
                UINT max = ButtonType() == BS_3STATE || ButtonType() == BS_AUTO3STATE
                               ? BST_INDETERMINATE
                               : BST_CHECKED;
                m_check = static_cast<UINT>(wParam) > max ? max : static_cast<UINT>(wParam);
                m_site.Redraw();
            }
            *result = 0;
            return true;
        case BM_GETSTATE:
            *result = static_cast<LRESULT>(m_check | (m_pushed ? BST_PUSHED : 0));
            return true;
        case BM_SETSTATE:
            m_pushed = wParam != 0;
            *result = 0;
            return true;
        case BM_CLICK:
            Click();
            *result = 0;
            return true;
        case BM_SETIMAGE: {
            HANDLE previous = m_image;
            m_image = reinterpret_cast<HANDLE>(lParam);
            *result = reinterpret_cast<LRESULT>(previous);
            return true;
        }
        case BM_GETIMAGE:
            *result = reinterpret_cast<LRESULT>(m_image);
            return true;
        case WM_GETDLGCODE: {
            DWORD t = ButtonType();
            *result = t == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON | DLGC_BUTTON
                      : t == BS_PUSHBUTTON  ? DLGC_UNDEFPUSHBUTTON | DLGC_BUTTON
                      : IsRadio()           ? DLGC_RADIOBUTTON | DLGC_BUTTON
                                            : DLGC_BUTTON;
            return true;
        }
        default:
            return false;
        }
    }

    // A click: the automatic kinds change their check first, then the parent hears BN_CLICKED.
    bool Click() override {
        if (!m_site.Enabled() || ButtonType() == BS_GROUPBOX)
            return false;
        switch (ButtonType()) {
        case BS_AUTOCHECKBOX:
            m_check = m_check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            break;
        case BS_AUTO3STATE:
            m_check = (m_check + 1) % 3;
            break;
        case BS_AUTORADIOBUTTON:
            if (m_check != BST_CHECKED) {
                m_site.UncheckGroupRadios();
                m_check = BST_CHECKED;
            }
            break;
        default:
            break;
        }
        m_site.Redraw();
        Command(BN_CLICKED);
        return true;
    }

    std::string Details() const override {
        const char* kind = IsRadio()                     ? "radio"
                           : IsCheckable()               ? "check"
                           : ButtonType() == BS_GROUPBOX ? "group"
                                                         : "button";
        std::string out = std::string(kind);
        if (ButtonType() == BS_DEFPUSHBUTTON)
            out += " default";
        if (IsCheckable())
            out += m_check == BST_CHECKED         ? " checked"
                   : m_check == BST_INDETERMINATE ? " indeterminate"
                                                  : " unchecked";
        return out + " \"" + m_site.StoredText() + "\"";
    }

private:
    DWORD ButtonType() const { return m_site.Style() & BS_TYPEMASK; }
    bool IsRadio() const {
        return ButtonType() == BS_RADIOBUTTON || ButtonType() == BS_AUTORADIOBUTTON;
    }
    bool IsCheckable() const {
        DWORD t = ButtonType();
        return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE ||
               IsRadio();
    }
    UINT m_check = BST_UNCHECKED;
    bool m_pushed = false;
    HANDLE m_image = nullptr;
};

} // namespace

std::unique_ptr<Control> MakeButton(ControlSite& site) {
    return std::make_unique<Button>(site);
}

} // namespace qxhost

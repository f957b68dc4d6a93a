// The button: push buttons, check boxes, radio buttons and group boxes.
#include "controls.h"
#include "controls_internal.h"

#include <algorithm>

namespace qxhost {
namespace {

// Implements the button kinds as one control whose behaviour follows the window's style bits.
// Message answers the button messages and returns false for those it leaves to its caller, while
// Click carries out a press, whether it comes from BM_CLICK or is called directly. Both work on
// the same check state, and only a click notifies the parent; setting the check by message just
// redraws.
class Button final : public Control {
public:
    using Control::Control;
    bool Message(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) override {
        switch (msg) {
        case BM_GETCHECK:
            *result = IsCheckable() ? check_ : BST_UNCHECKED;
            return true;
        case BM_SETCHECK:
            if (IsCheckable()) {
                UINT max = ButtonType() == BS_3STATE || ButtonType() == BS_AUTO3STATE
                               ? BST_INDETERMINATE
                               : BST_CHECKED;
                // Values above the kind's highest state are cut down to it: 2 becomes BST_CHECKED
                // on a plain check box but stays BST_INDETERMINATE on a three-state one.
                check_ = static_cast<UINT>(wParam) > max ? max : static_cast<UINT>(wParam);
                site_.Redraw();
            }
            *result = 0;
            return true;
        // The check state and the pushed bit share one value: checked, 1, while pushed, 4, gives
        // 5.
        case BM_GETSTATE:
            *result = static_cast<LRESULT>(check_ | (pushed_ ? BST_PUSHED : 0));
            return true;
        case BM_SETSTATE:
            pushed_ = wParam != 0;
            *result = 0;
            return true;
        case BM_CLICK:
            Click();
            *result = 0;
            return true;
        case BM_SETIMAGE: {
            // The old image goes back to the sender, and the button frees neither, so ownership
            // stays with the program.
            HANDLE previous = image_;
            image_ = reinterpret_cast<HANDLE>(lParam);
            *result = reinterpret_cast<LRESULT>(previous);
            return true;
        }
        case BM_GETIMAGE:
            *result = reinterpret_cast<LRESULT>(image_);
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
        if (!site_.Enabled() || ButtonType() == BS_GROUPBOX)
            return false;
        // Kinds without AUTO fall to the default and keep their check; the parent has to change it
        // with BM_SETCHECK when it hears of the click.
        switch (ButtonType()) {
        case BS_AUTOCHECKBOX:
            check_ = check_ == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
            break;
        case BS_AUTO3STATE:
            // Cycles 0 unchecked, 1 checked, 2 indeterminate, then back to 0.
            check_ = (check_ + 1) % 3;
            break;
        case BS_AUTORADIOBUTTON:
            // Clicking a radio button that is already checked changes nothing, yet the parent is
            // still notified below.
            if (check_ != BST_CHECKED) {
                // The group is cleared before this button's own check is set, so it ends up
                // checked even if the clearing reaches it.
                site_.UncheckGroupRadios();
                check_ = BST_CHECKED;
            }
            break;
        default:
            break;
        }
        site_.Redraw();
        // Sent last, so a handler that asks for BM_GETCHECK reads the new state.
        Command(BN_CLICKED);
        return true;
    }

    // A checked automatic check box with the text Save gives: check checked "Save".
    std::string Details() const override {
        const char* kind = IsRadio()                     ? "radio"
                           : IsCheckable()               ? "check"
                           : ButtonType() == BS_GROUPBOX ? "group"
                                                         : "button";
        std::string out = std::string(kind);
        if (ButtonType() == BS_DEFPUSHBUTTON)
            out += " default";
        if (IsCheckable())
            out += check_ == BST_CHECKED         ? " checked"
                   : check_ == BST_INDETERMINATE ? " indeterminate"
                                                 : " unchecked";
        return out + " \"" + site_.StoredText() + "\"";
    }

private:
    // Read from the style on each call and not cached, so a style changed later takes effect at
    // once.
    DWORD ButtonType() const { return site_.Style() & BS_TYPEMASK; }
    bool IsRadio() const {
        return ButtonType() == BS_RADIOBUTTON || ButtonType() == BS_AUTORADIOBUTTON;
    }
    bool IsCheckable() const {
        DWORD t = ButtonType();
        return t == BS_CHECKBOX || t == BS_AUTOCHECKBOX || t == BS_3STATE || t == BS_AUTO3STATE ||
               IsRadio();
    }
    UINT check_ = BST_UNCHECKED;
    bool pushed_ = false;
    HANDLE image_ = nullptr;
};

} // namespace

std::unique_ptr<Control> MakeButton(ControlSite& site) {
    return std::make_unique<Button>(site);
}

} // namespace qxhost

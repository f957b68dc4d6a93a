// The wizard's subclassed edits.
#include "edits.h"

#include <string.h>

namespace {

// Subclasses two kinds of edit control by storing the object's pointer as a window property and
// swapping the window procedure. Each object must therefore live until its window gets
// WM_NCDESTROY. KeyEdit also tracks whether the person typed, so that GetKey can leave a stored
// key alone when only its placeholder was shown.
const char KEY_EDIT_PROP[] = "QxKeyEdit";
const char NAME_EDIT_PROP[] = "QxNameEdit";

bool PassesHexFilter(WPARAM c) {
    // Backspace reaches the edit as WM_CHAR, so without this exception hex mode would block
    // deleting.
    return c == '\b' || HexDigitValue(static_cast<char>(c)) >= 0;
}

} // namespace

void KeyEdit::Attach(HWND edit) {
    window_ = edit;
    // Set before the procedure is swapped, so Proc finds its object from the first message on.
    SetPropA(edit, KEY_EDIT_PROP, this);
    base_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&KeyEdit::Proc)));
}

void KeyEdit::SetText(const char* text) {
    // SetWindowTextA runs Proc before it returns, and the flag keeps that WM_SETTEXT from counting
    // as typed.
    settingText_ = true;
    SetWindowTextA(window_, text);
    settingText_ = false;
    typed_ = false;
}

void KeyEdit::SetHexMode(bool hex) {
    hex_ = hex;
    // Hex needs two digits per key byte. The limit binds typing only and does not shorten text
    // already there.
    SendMessageA(window_, EM_LIMITTEXT, hex ? 2 * KEY_LONG_BYTES : KEY_LONG_BYTES, 0);
}

bool KeyEdit::GetKey(int slot, KeyRecord* keys) const {
    if (!typed_)
        return true;
    // Cleared before the text is read, so a field that was typed in and then emptied removes the
    // key and still answers true.
    keys->Keys[slot] = KeyRecordKey{};
    char text[2 * KEY_LONG_BYTES + 2] = "";
    GetWindowTextA(window_, text, sizeof(text));
    const size_t length = strlen(text);
    if (length == 0)
        return true;
    return KeyRecordSetKey(keys, slot, hex_, text, length) == KEY_FORM_OK;
}

LRESULT CALLBACK KeyEdit::Proc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    KeyEdit* self = static_cast<KeyEdit*>(GetPropA(edit, KEY_EDIT_PROP));
    if (self == nullptr)
        return DefWindowProcA(edit, message, wParam, lParam);
    WNDPROC base = self->base_;
    switch (message) {
    case WM_SETFOCUS:
        self->justFocused_ = true;
        break;
    case WM_KEYDOWN:
        // Back in a field typed into before: the next key starts the key anew. Shift, Ctrl and
        // Alt alone start nothing (Shift+Tab out of the field must not empty it).
        if (wParam == VK_SHIFT || wParam == VK_CONTROL || wParam == VK_MENU)
            break;
        // Only the first such key after focus clears the field, because justFocused_ is dropped
        // right after.
        if (self->typed_ && self->justFocused_)
            SetWindowTextA(edit, "");
        self->justFocused_ = false;
        break;
    case WM_CHAR:
        // A refused character changes nothing, not even the stars of a stored key.
        if (self->hex_ && !PassesHexFilter(wParam)) {
            MessageBeep(static_cast<UINT>(-1));
            return 0;
        }
        // The first accepted character clears the placeholder, then goes on to the base procedure
        // and becomes the new text.
        if (!self->typed_) {
            self->settingText_ = true;
            SetWindowTextA(edit, "");
            self->settingText_ = false;
            self->typed_ = true;
        }
        break;
    case WM_SETTEXT:
    case EM_REPLACESEL:
        // A text that the page did not set is what the person means as the key.
        if (!self->settingText_)
            self->typed_ = true;
        break;
    case WM_NCDESTROY:
        // Undoes the subclassing at the window's last message; the local copy of base still
        // delivers that message below.
        RemovePropA(edit, KEY_EDIT_PROP);
        SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
        self->window_ = nullptr;
        break;
    default:
        break;
    }
    return CallWindowProcA(base, edit, message, wParam, lParam);
}

void NameEdit::Attach(HWND edit) {
    SetPropA(edit, NAME_EDIT_PROP, this);
    base_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NameEdit::Proc)));
}

LRESULT CALLBACK NameEdit::Proc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
    NameEdit* self = static_cast<NameEdit*>(GetPropA(edit, NAME_EDIT_PROP));
    if (self == nullptr)
        return DefWindowProcA(edit, message, wParam, lParam);
    WNDPROC base = self->base_;
    // The filter sees typed characters only; text set or pasted does not pass through it.
    if (message == WM_CHAR && self->hexFilter_ && !PassesHexFilter(wParam)) {
        MessageBeep(static_cast<UINT>(-1));
        return 0;
    }
    if (message == WM_NCDESTROY) {
        RemovePropA(edit, NAME_EDIT_PROP);
        SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(base));
    }
    return CallWindowProcA(base, edit, message, wParam, lParam);
}

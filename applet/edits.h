// The wizard's subclassed edits: the WEP key fields and the network name field.
#pragma once
#include <windows.h>

#include "qx_keytext.h"

// A key field. The page shows a stored key as stars; the field keeps that key until the person
// types into it. The first character typed over the page's text replaces it; a field typed into
// earlier and focused again is emptied by the next key pressed in it. In hexadecimal mode only
// hexadecimal digits and backspace pass (others beep).
class KeyEdit {
public:
    void Attach(HWND edit);
    // The page's own text (stars or empty): the field counts as untouched.
    void SetText(const char* text);
    // 26 characters in hexadecimal mode, 13 otherwise.
    void SetHexMode(bool hex);
    // The field into key slot `slot`: an untouched field keeps the stored key. False when the
    // text typed is not a key of the mode's form (the slot is then empty).
    bool GetKey(int slot, KeyRecord* keys) const;
    bool Typed() const { return typed_; }

private:
    static LRESULT CALLBACK Proc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam);
    HWND window_ = nullptr;
    WNDPROC base_ = nullptr;
    bool hex_ = false;
    bool typed_ = false;
    bool justFocused_ = false;
    bool settingText_ = false;
};

// A name field with an optional hexadecimal character filter (backspace and 0-9, A-F, a-f pass;
// others beep and are dropped).
class NameEdit {
public:
    void Attach(HWND edit);
    void SetHexFilter(bool on) { hexFilter_ = on; }

private:
    static LRESULT CALLBACK Proc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam);
    WNDPROC base_ = nullptr;
    bool hexFilter_ = false;
};

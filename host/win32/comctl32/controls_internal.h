// Shared pieces of the control sources.
#pragma once
#include "controls.h"

#include <cstring>

namespace qxhost {

// One maker per control, each in its own file.
std::unique_ptr<Control> MakeStatic(ControlSite& site);
std::unique_ptr<Control> MakeButton(ControlSite& site);
std::unique_ptr<Control> MakeEdit(ControlSite& site);
std::unique_ptr<Control> MakeComboBox(ControlSite& site);
std::unique_ptr<Control> MakeListBox(ControlSite& site);
std::unique_ptr<Control> MakeScrollBar(ControlSite& site);
std::unique_ptr<Control> MakeListView(ControlSite& site);
std::unique_ptr<Control> MakeTabControl(ControlSite& site);
std::unique_ptr<Control> MakeProgressBar(ControlSite& site);

// Single-line edits take at most 0x7FFFFFFE characters once EM_LIMITTEXT(0) lifts the limit;
// the initial limit is 30000, as on Windows NT.
constexpr size_t EDIT_DEFAULT_LIMIT = 30000;
constexpr size_t EDIT_MAX_LIMIT = 0x7FFFFFFE;

// Copies `text` into a caller's buffer of `capacity` bytes, cut to fit with its terminating
// zero; answers the characters copied. Nothing is written when the capacity is 0.
inline size_t CopyText(const std::string& text, char* buffer, size_t capacity) {
    if (!buffer || capacity == 0)
        return 0;
    size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
    memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return n;
}

// A caller's zero-terminated text, read no further than `limit` bytes.
inline std::string ReadText(const char* text, size_t limit = 65536) {
    return text ? std::string(text, strnlen(text, limit)) : std::string();
}

// Case-insensitive comparison in the package's code page (ASCII letters and Latin-1 letters).
int CompareNoCase(const std::string& a, const std::string& b);

// WM_GETTEXT / WM_GETTEXTLENGTH on a text the control keeps itself; false for other messages.
bool TextMessage(std::string& text, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);

// "a, b, c" with each text quoted, for Describe().
std::string QuotedList(const std::vector<std::string>& items);

} // namespace qxhost

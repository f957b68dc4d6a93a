// Shared pieces of the control sources.
#pragma once
#include "controls.h"

#include <cstring>

namespace qxhost {

std::unique_ptr<Control> MakeListView(ControlSite& site);
std::unique_ptr<Control> MakeTabControl(ControlSite& site);
std::unique_ptr<Control> MakeProgressBar(ControlSite& site);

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

// "a, b, c" with each text quoted, for Describe().
std::string QuotedList(const std::vector<std::string>& items);

} // namespace qxhost

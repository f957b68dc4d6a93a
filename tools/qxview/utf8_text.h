// The programs' texts are Windows-1252, the machine's code page; a person's terminal reads
// UTF-8. (0x80 to 0x9F are not Latin-1 there: the euro sign, quotes and dashes take three bytes.)
#pragma once
#include <windows.h>

#include "win32/kernel32/resource.h"

#include <string>
#include <string_view>

namespace qxview {

inline std::string Utf8FromMachineText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        const WORD unit = qxhost::Cp1252ToWide(c);
        if (unit < 0x80) {
            out += static_cast<char>(unit);
        } else if (unit < 0x800) {
            out += static_cast<char>(0xC0 | (unit >> 6));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (unit >> 12));
            out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (unit & 0x3F));
        }
    }
    return out;
}

} // namespace qxview

// Hexadecimal digits, read the one way every reader of hex text here reads them: key texts,
// network addresses, base-station names, registry files and the live view's URLs.
//
// No C runtime at all: the driver and the host include this header too.
#pragma once

// The value of a hexadecimal digit of either case; -1 for any other character.
constexpr int HexDigitValue(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

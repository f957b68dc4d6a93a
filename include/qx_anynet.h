// What counts as "any network". A station's desired network name asks for no particular network
// when it is empty or is the word ANY in any letter case ("ANY", "any", "Any", ...). Nothing
// else does: "Anyplace" and "ANY " are ordinary network names that a user must be able to join.
// The library, the driver, the applet and the utility all decide with this one helper, so a
// profile means the same network wherever it is read.
//
// The name may be a counted string without a terminator: at most `size` characters are looked
// at, and a terminator ends the name earlier.
//
// No C runtime beyond <stddef.h>: the driver includes this header too.
#pragma once

#include <stddef.h>

inline constexpr char ANY_NETWORK_WORD[] = "ANY";

constexpr bool IsAnyNetworkName(const char* name, size_t size) {
    if (name == nullptr)
        return true;
    size_t length = 0;
    while (length < size && name[length] != '\0')
        ++length;
    if (length == 0)
        return true;
    if (length != sizeof(ANY_NETWORK_WORD) - 1)
        return false;
    for (size_t i = 0; i < length; ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c != ANY_NETWORK_WORD[i])
            return false;
    }
    return true;
}

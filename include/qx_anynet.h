// What counts as "any network". Two rules, each decided once here:
//
// - The driver, reading a station's desired network name from its registry: the name asks for
//   no particular network when it is empty or is the word ANY in any letter case ("ANY",
//   "any", "Any", ...). Nothing else does: "Anyplace" and "ANY " are ordinary network names
//   that a user must be able to join.
// - The library and the applet, sending a profile's desired name to the running card: only the
//   word spelt "ANY" or "any" goes as the empty name; every other spelling ("Any", "ANY ") is
//   the name of a network and goes as it is. The profile keeps the word in the registry.
//
// No C runtime beyond <stddef.h>: the driver includes this header too.
#pragma once

#include <stddef.h>

inline constexpr char ANY_NETWORK_WORD[] = "ANY";

// The driver's rule. The name may be a counted string without a terminator: at most `size`
// characters are looked at, and a terminator ends the name earlier.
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

// The tools' rule: a terminated name that is "ANY" or "any", spelt so exactly.
constexpr bool IsAnyNetworkWord(const char* name) {
    if (name == nullptr)
        return false;
    const bool upper = name[0] == 'A' && name[1] == 'N' && name[2] == 'Y';
    const bool lower = name[0] == 'a' && name[1] == 'n' && name[2] == 'y';
    return (upper || lower) && name[3] == '\0';
}

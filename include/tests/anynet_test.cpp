/*
 * Checks the two ways of telling whether a network name means any network. IsAnyNetworkName takes
 * a name with a size and accepts null, empty and the word in any letter case, while
 * IsAnyNetworkWord takes a plain string and accepts just two spellings. Both tests walk a table
 * and trace the name, so a failure shows its row.
 */
#include <gtest/gtest.h>

#include "qx_anynet.h"

namespace {

TEST(AnyNetwork, OnlyEmptyOrTheWordInAnyCase) {
    struct Case {
        const char* name;
        size_t size;
        bool any;
    };
    const Case cases[] = {
        {nullptr, 32, true},
        {"", 32, true},
        {"ANY", 32, true},
        {"any", 32, true},
        {"Any", 32, true},
        {"aNy", 3, true},
        {"Anyplace", 32, false}, // a real network that happens to start with the word
        {"ANY ", 32, false},
        {" ANY", 32, false},
        {"AN", 32, false},
        {"ANZ", 32, false},
        {"Velto", 32, false},
        // A counted name without terminator: only `size` characters count.
        {"anyplace", 3, true},
        {"Velto", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        EXPECT_EQ(IsAnyNetworkName(c.name, c.size), c.any);
    }
    // Evaluated while compiling, so IsAnyNetworkName has to stay usable in constants.
    static_assert(IsAnyNetworkName("any", 3) && !IsAnyNetworkName("Anyplace", 8));
}

TEST(AnyNetwork, TheToolsWordIsSpeltANYOrany) {
    struct Case {
        const char* name;
        bool any;
    };
    // Unlike the counted check above, null and empty are refused here.
    const Case cases[] = {
        {"ANY", true}, {"any", true}, {"Any", false}, {"aNY", false},   {"ANY ", false},
        {"AN", false}, {"", false},   {"A", false},   {nullptr, false}, {"anyplace", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        EXPECT_EQ(IsAnyNetworkWord(c.name), c.any);
    }
}

} // namespace

#include <gtest/gtest.h>

#include "qx_hex.h"

namespace {

// The ends of each range of digits and their neighbours, and characters above 0x7F (negative
// chars), which are no digits.
TEST(HexDigits, TheSixteenDigitsOfEitherCaseAndNothingElse) {
    struct Case {
        char c;
        int value;
    };
    const Case cases[] = {
        {'0', 0},   {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10},    {'F', 15},
        {'/', -1},  {':', -1}, {'`', -1}, {'g', -1}, {'@', -1},    {'G', -1},
        {'\0', -1}, {' ', -1}, {'x', -1}, {'-', -1}, {'\xB0', -1}, {'\xFF', -1},
    };
    for (const Case& k : cases)
        EXPECT_EQ(HexDigitValue(k.c), k.value) << "character " << int(k.c);
    static_assert(HexDigitValue('c') == 12, "usable in constants");
}

} // namespace

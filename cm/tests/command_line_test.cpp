// The command line's options: a plain search in the lower-cased line outside quotes.
#include <gtest/gtest.h>

#include "core/command_line.h"

namespace {

TEST(CommandLine, OptionsAreFoundAnywhereOutsideQuotesInAnyCase) {
    struct Case {
        const char* line;
        bool d, q, m, s;
        LPARAM told;
        int count;
    } cases[] = {
        {"", false, false, false, false, 1, 0},
        {"/q", false, true, false, false, 3, 0},
        {"/D /Q", true, true, false, false, 2, 0},                  // "/d" wins
        {"c:\\programas/moviles", false, false, true, false, 1, 0}, // a path holding "/m"
        {"/S/c 12 /r", false, false, false, true, 1, 12},
        {"/c99999999999999999999", false, false, false, false, 1, 65535},
        {"/cx", false, false, false, false, 1, 0},
        // The startup shortcut's quoted folder holds no options; outside the quotes they count.
        {"\"c:\\mis /d /q/m/s\\\\\"", false, false, false, false, 1, 0},
        {"\"c:\\x /d\" /q \"/c 7\"", false, true, false, false, 3, 0},
        {"\"c:\\unclosed /d", false, false, false, false, 1, 0},
    };
    for (const Case& c : cases) {
        const CommandLineOptions o = ParseCommandLine(c.line);
        EXPECT_EQ(o.configure, c.d) << c.line;
        EXPECT_EQ(o.quit, c.q) << c.line;
        EXPECT_EQ(o.openStatus, c.m) << c.line;
        EXPECT_EQ(o.simulator, c.s) << c.line;
        EXPECT_EQ(SingleInstanceWord(o), c.told) << c.line;
        EXPECT_EQ(o.count, c.count) << c.line;
    }
    EXPECT_FALSE(ParseCommandLine(nullptr).configure);
}

} // namespace

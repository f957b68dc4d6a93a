// The command line's options: a plain search anywhere in the lower-cased line.
#include <gtest/gtest.h>

#include "core/command_line.h"

namespace {

TEST(CommandLine, OptionsAreFoundAnywhereInAnyCase) {
    struct Case {
        const char* line;
        bool d, q, m, s;
        LPARAM told;
    } cases[] = {
        {"", false, false, false, false, 1},
        {"/q", false, true, false, false, 3},
        {"/D /Q", true, true, false, false, 2},                  // "/d" wins
        {"c:\\programas/moviles", false, false, true, false, 1}, // a path holding "/m"
        {"/S/c 12 /r", false, false, false, true, 1},
        // Quotes are no bounds: the options inside them count too.
        {"\"c:\\x /d\" \"/q\"", true, true, false, false, 2},
        // The startup shortcut's argument, the program's folder, holds none.
        {"C:\\Archivos de programa\\Velto Wireless\\", false, false, false, false, 1},
    };
    for (const Case& c : cases) {
        const CommandLineOptions o = ParseCommandLine(c.line);
        EXPECT_EQ(o.configure, c.d) << c.line;
        EXPECT_EQ(o.quit, c.q) << c.line;
        EXPECT_EQ(o.openStatus, c.m) << c.line;
        EXPECT_EQ(o.simulator, c.s) << c.line;
        EXPECT_EQ(SingleInstanceWord(o), c.told) << c.line;
    }
    EXPECT_FALSE(ParseCommandLine(nullptr).configure);
}

} // namespace

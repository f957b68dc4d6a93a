// Global atoms: the kernel32 contract the package relies on, and the table outliving the
// program that added to it.
#include <windows.h>

#include "win32/kernel32/atoms.h"
#include "machine_test.h"

#include <string>

namespace {

class AtomTest : public qxtest::MachineTest {};

std::string NameOf(ATOM atom) {
    char buffer[300];
    UINT n = GlobalGetAtomNameA(atom, buffer, sizeof buffer);
    return std::string(buffer, n);
}

TEST_F(AtomTest, AddFindDeleteAndNames) {
    ATOM one = GlobalAddAtomA("ONE INSTALLED");
    ASSERT_GE(one, MAXINTATOM);
    // Names compare without letter case and keep the first spelling; each add is a reference.
    EXPECT_EQ(GlobalAddAtomA("one installed"), one);
    EXPECT_EQ(GlobalFindAtomA("One Installed"), one);
    EXPECT_EQ(NameOf(one), "ONE INSTALLED");
    ATOM more = GlobalAddAtomA("MORE INSTALLED");
    EXPECT_NE(more, one);

    EXPECT_EQ(GlobalDeleteAtom(one), 0);
    EXPECT_EQ(GlobalFindAtomA("ONE INSTALLED"), one); // one reference left
    EXPECT_EQ(GlobalDeleteAtom(one), 0);
    SetLastError(0);
    EXPECT_EQ(GlobalFindAtomA("ONE INSTALLED"), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A gone atom cannot be given up again; its value is answered back.
    EXPECT_EQ(GlobalDeleteAtom(one), one);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(NameOf(one), "");
    // The freed value is taken again.
    EXPECT_EQ(GlobalAddAtomA("CQI INSTALLED 1"), one);

    // A short buffer gets the start of the name, terminated.
    char small[4];
    EXPECT_EQ(GlobalGetAtomNameA(more, small, sizeof small), 3u);
    EXPECT_STREQ(small, "MOR");
}

TEST_F(AtomTest, IntegerAtomsAndBadNames) {
    struct Case {
        LPCSTR name;
        ATOM atom;
        DWORD error;
    } cases[] = {
        {"#1234", 1234, 0},
        {MAKEINTATOM(7), 7, 0},
        {"#49151", 0xBFFF, 0},
        {"#49152", 0, ERROR_INVALID_PARAMETER},
        {"#0", 0, ERROR_INVALID_PARAMETER},
        {MAKEINTATOM(0), 0, ERROR_INVALID_PARAMETER},
        {"", 0, ERROR_INVALID_NAME},
        {"two\nlines", 0, ERROR_INVALID_NAME},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(GlobalAddAtomA(c.name), c.atom);
        EXPECT_EQ(GlobalFindAtomA(c.name), c.atom);
        if (c.atom == 0) {
            EXPECT_EQ(GetLastError(), c.error);
        }
    }
    EXPECT_EQ(NameOf(1234), "#1234");
    EXPECT_EQ(GlobalDeleteAtom(1234), 0);
    // "#" with more than digits is a string atom.
    EXPECT_GE(GlobalAddAtomA("#12a"), MAXINTATOM);

    std::string longest(255, 'x');
    EXPECT_NE(GlobalAddAtomA(longest.c_str()), 0);
    EXPECT_EQ(GlobalAddAtomA((longest + "x").c_str()), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(AtomTest, TheTableOutlivesTheProgram) {
    ATOM atom = GlobalAddAtomA("CQI INSTALLED 0");
    ReopenMachine();
    EXPECT_EQ(GlobalFindAtomA("CQI INSTALLED 0"), atom);
    auto table = qxhost::GlobalAtoms();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].name, "CQI INSTALLED 0");
    EXPECT_EQ(table[0].references, 1u);
    EXPECT_EQ(ReadFile("atoms.txt"), "C000 1 CQI INSTALLED 0\r\n");
}

} // namespace

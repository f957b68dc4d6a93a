// Global atoms: the table outliving the program that added to it, kept in the machine. The
// kernel32 contract of atoms is in atom_contract.cpp, which also runs under Wine.
#include <windows.h>

#include "win32/kernel32/atoms.h"
#include "machine_test.h"

namespace {

class AtomTest : public qxtest::MachineTest {};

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

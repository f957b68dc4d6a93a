// The global atom table of the machine. Windows keeps global atoms for the session, past the
// end of the program that added them, and installers read a program's answers from them after
// it exited; so the table lives in the machine folder ("atoms.txt"), read and rewritten by every
// call, and a later program of the same machine sees what an earlier one left.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace qxhost {

struct GlobalAtomEntry {
    ATOM atom = 0;
    DWORD references = 0;
    std::string name; // as first added
};

// The string atoms of the machine in atom order.
std::vector<GlobalAtomEntry> GlobalAtoms();

} // namespace qxhost

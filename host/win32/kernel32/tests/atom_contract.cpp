// Global atoms as the registry utility answers installers with them ("ONE INSTALLED", "CQI
// INSTALLED 0", ...): one table for our host (CTest) and for Wine (the Wine stage).
#include <windows.h>

#include <string>

#include "qxcheck.h"

namespace {

std::string NameOf(ATOM atom) {
    char buffer[300];
    UINT n = GlobalGetAtomNameA(atom, buffer, sizeof buffer);
    return std::string(buffer, n);
}

QXCASE(atoms, AddFindDeleteAndNames) {
    ATOM one = GlobalAddAtomA("ONE INSTALLED");
    REQUIRE_GE(one, MAXINTATOM);
    // Names compare without letter case and keep the first spelling; each add is a reference.
    CHECK_EQ(GlobalAddAtomA("one installed"), one);
    CHECK_EQ(GlobalFindAtomA("One Installed"), one);
    CHECK_EQ(NameOf(one), "ONE INSTALLED");
    ATOM more = GlobalAddAtomA("MORE INSTALLED");
    CHECK_NE(more, one);

    CHECK_EQ(GlobalDeleteAtom(one), 0);
    CHECK_EQ(GlobalFindAtomA("ONE INSTALLED"), one); // one reference left
    CHECK_EQ(GlobalDeleteAtom(one), 0);
    SetLastError(0);
    CHECK_EQ(GlobalFindAtomA("ONE INSTALLED"), 0);
    CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A gone atom cannot be given up again; its value is answered back.
    CHECK_EQ(GlobalDeleteAtom(one), one);
    CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CHECK_EQ(NameOf(one), "");
    // The freed value is taken again.
    CHECK_EQ(GlobalAddAtomA("CQI INSTALLED 1"), one);

    // A short buffer: our host hands out the start of the name and its length; Wine (whose
    // answer is taken as Windows') answers 0, the name not being whole.
    char small[4];
    CHECK_EQ_HOST(GlobalGetAtomNameA(more, small, sizeof small), 0u, 3u,
                  "our host answers the cut name's length; the package never reads an atom's "
                  "name back");
}

QXCASE(atoms, IntegerAtomsAndBadNames) {
    using qxcheck::Platform;
    const char* ERRORS = "the utility adds only its own fixed names, so the error of a refused "
                         "name never reaches it";
    const char* LINE = "our host keeps the atom table in a text file (atoms.txt), a name a line; "
                       "the utility's names hold no line break";
    struct Case {
        LPCSTR name;
        ATOM atom;
        DWORD error;
        const char* why = nullptr; // set where one platform answers otherwise
        Platform differs = Platform::Windows;
        ATOM otherAtom = 0;
        DWORD otherError = 0;
    } cases[] = {
        {"#1234", 1234, 0},
        {MAKEINTATOM(7), 7, 0},
        {"#49151", 0xBFFF, 0},
        {"#49152", 0, ERROR_INVALID_PARAMETER},
        {"#0", 0, ERROR_INVALID_PARAMETER},
        {MAKEINTATOM(0), 0, ERROR_INVALID_PARAMETER, ERRORS, Platform::Wine, 0, 0},
        {"", 0, ERROR_INVALID_NAME, ERRORS, Platform::Wine, 0, ERROR_INVALID_PARAMETER},
        {"two\nlines", 0xC000, 0, LINE, Platform::Host, 0, ERROR_INVALID_NAME},
    };
    int row = 0;
    for (const Case& c : cases) {
        CONTEXT(qxcheck::Str("row ", row));
        ATOM atom = c.atom;
        DWORD error = c.error;
        if (c.why) {
            atom = qxcheck::Expected(c.atom, c.differs, c.otherAtom,
                                     qxcheck::Str("row ", row, " atom"), c.why, __FILE__, __LINE__);
            error =
                qxcheck::Expected(c.error, c.differs, c.otherError,
                                  qxcheck::Str("row ", row, " error"), c.why, __FILE__, __LINE__);
        }
        ++row;
        SetLastError(0);
        ATOM added = GlobalAddAtomA(c.name);
        if (atom == 0xC000) { // any string atom
            CHECK_GE(added, MAXINTATOM);
            CHECK_EQ(GlobalFindAtomA(c.name), added);
            continue;
        }
        CHECK_EQ(added, atom);
        CHECK_EQ(GlobalFindAtomA(c.name), atom);
        if (atom == 0) {
            CHECK_EQ(GetLastError(), error);
        }
    }
    CHECK_EQ(NameOf(1234), "#1234");
    CHECK_EQ(GlobalDeleteAtom(1234), 0);
    // "#" with more than digits is a string atom.
    CHECK_GE(GlobalAddAtomA("#12a"), MAXINTATOM);

    std::string longest(255, 'x');
    CHECK_NE(GlobalAddAtomA(longest.c_str()), 0);
    CHECK_EQ(GlobalAddAtomA((longest + "x").c_str()), 0);
    CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace

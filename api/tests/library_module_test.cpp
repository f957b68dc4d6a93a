// The built library as a program loads it: its exports by name and by ordinal, and its trace
// log landing in the machine's current folder through the wrapped runtime.
#include <gtest/gtest.h>

#include <filesystem>

#include "package_modules.h"
#include <fstream>
#include <sstream>
#include <string>

#include <windows.h>

#include "machine_test.h"
#include "qx_settings.h"

namespace {

using qxtest::InstallBuiltModule;
using qxtest::Proc;

namespace fs = std::filesystem;

// The pointer types must match the exports' calling conventions. QXLog takes a variable number of
// arguments, which only the caller can clear from the stack, so it is __cdecl where the others are
// WINAPI.
typedef int(WINAPI* OsTypeGetFn)(int*);
typedef int(WINAPI* StringGetFn)(char*, unsigned*);
typedef int(__cdecl* LogFn)(const char*, ...);

class LibraryModuleTest : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_TRUE(InstallBuiltModule(Dir(), QX_LIBRARY_FILE));
    }
    // Drops the carriage returns, so that the expected texts can be written with plain \n.
    std::string Log() const {
        std::string text = ReadFile("qxlog.txt");
        std::string out;
        for (char c : text) {
            if (c != '\r') {
                out.push_back(c);
            }
        }
        return out;
    }
};

TEST_F(LibraryModuleTest, ExportsAnswerByNameAndOrdinalAndLogWhenAsked) {
    // The empty file is what turns logging on, so it must exist before the library logs anything.
    std::ofstream(Path("qxlog.txt")).close(); // C:\qxlog.txt: the current folder at start
    HMODULE library = LoadLibraryA(QX_LIBRARY_FILE);
    ASSERT_NE(library, nullptr);

    struct Export {
        const char* name;
        WORD ordinal;
    };
    for (Export e :
         {Export{"QXReturnStringGet", 1}, Export{"QXGeneralErrorStringGet", 2}, Export{"QXLog", 6},
          Export{"QXOSTypeNameGet", 222}, Export{"QXOSTypeGet", 223}}) {
        SCOPED_TRACE(e.name);
        FARPROC byName = GetProcAddress(library, e.name);
        EXPECT_NE(byName, nullptr);
        // MAKEINTRESOURCEA passes the ordinal in place of a name; both ways must lead to the same
        // address.
        EXPECT_EQ(GetProcAddress(library, MAKEINTRESOURCEA(e.ordinal)), byName);
    }
    // Internals stay inside the module.
    EXPECT_EQ(GetProcAddress(library, "TraceReturn"), nullptr);
    EXPECT_EQ(GetProcAddress(library, "DetectOSType"), nullptr);

    auto osTypeGet = Proc<OsTypeGetFn>(library, "QXOSTypeGet");
    auto returnStringGet = Proc<StringGetFn>(library, MAKEINTRESOURCEA(1));
    auto log = Proc<LogFn>(library, "QXLog");
    ASSERT_TRUE(osTypeGet && returnStringGet && log);

    int type = -1;
    EXPECT_EQ(osTypeGet(&type), 0);
    EXPECT_EQ(type, 32); // the machine's default system is XP
    char line[256];
    unsigned size = sizeof(line);
    // The return string tells of the last call, so nothing may be called between osTypeGet and
    // this.
    EXPECT_EQ(returnStringGet(line, &size), 0);
    EXPECT_NE(std::string(line).find("<QXOSTypeGet>"), std::string::npos) << line;
    EXPECT_EQ(log("%s = %d\n", "answer", 42), 0);
    FreeLibrary(library);

    std::string text = Log();
    // Position 0 means that the opening lines come first in the file, not just somewhere in it.
    EXPECT_EQ(text.find("\n *** logfile opened *** \n>>> CompilationMode = 0"), 0u) << text;
    EXPECT_NE(text.find("\n>>> entering QXOSTypeGet ***\nOSType <32>, OSName <WIN2001 Version "
                        "5.01 Service Pack 2 Build 2600>\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("answer = 42\n"), std::string::npos);
}

TEST_F(LibraryModuleTest, NoLogFileMeansNoneIsMade) {
    HMODULE library = LoadLibraryA(QX_LIBRARY_FILE);
    ASSERT_NE(library, nullptr);
    auto log = Proc<LogFn>(library, "QXLog");
    ASSERT_NE(log, nullptr);
    // The first call finds no file and returns -2; the second returns -1, so the library remembers
    // the outcome while it stays loaded.
    EXPECT_EQ(log("x\n"), -2);
    EXPECT_EQ(log("x\n"), -1);
    FreeLibrary(library);
    EXPECT_FALSE(fs::exists(Path("qxlog.txt")));

    // A fresh load starts undecided again: the module really unloaded.
    std::ofstream(Path("qxlog.txt")).close();
    // The file exists now, but the earlier load had already decided against logging; only a new
    // load looks for it again.
    library = LoadLibraryA(QX_LIBRARY_FILE);
    ASSERT_NE(library, nullptr);
    log = Proc<LogFn>(library, "QXLog");
    EXPECT_EQ(log("y\n"), 0);
    FreeLibrary(library);
    EXPECT_NE(Log().find("y\n"), std::string::npos);
}

} // namespace

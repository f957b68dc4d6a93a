// LoadLibraryA, GetProcAddress, FreeLibrary, GetModuleHandleA and GetModuleFileNameA against
// the test modules and the package's own modules, in our host's machine folders. Load counts and
// exports as Windows has them are in loader_contract.cpp, which also runs under Wine.
#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <set>

#include "win32/kernel32/loader.h"
#include "win32/kernel32/paths.h"
#include "loader_test_support.h"

// Defined in loader_test_support.cpp; declared here so that its address can be compared with what
// GetProcAddress finds.
extern "C" void LoaderTestTrace(const char* module, DWORD reason);

namespace {

using qxtest::DllMainCalls;
using Strings = std::vector<std::string>;
typedef int (*IntFn)(void);

// Calls an export that takes no arguments. A missing one is reported and gives -1, so the test
// goes on instead of jumping to null. An ordinal is a small number in the pointer's place and must
// not be printed as a string, hence the IS_INTRESOURCE check.
int Call(HMODULE h, LPCSTR name) {
    FARPROC proc = GetProcAddress(h, name);
    EXPECT_NE(proc, nullptr) << (IS_INTRESOURCE(name) ? "ordinal" : name);
    return proc ? reinterpret_cast<IntFn>(reinterpret_cast<void*>(proc))() : -1;
}

// Whether the platform's loader still has the module's file mapped.
bool Mapped(const std::string& hostPath) {
    // RTLD_NOLOAD gives a handle only if the file is already mapped, but that handle counts as a
    // reference. Without the dlclose the probe itself would keep the module loaded and later
    // checks would fail.
    void* h = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h)
        dlclose(h);
    return h != nullptr;
}

class Loader : public qxtest::MachineFolder {};

TEST_F(Loader, ReloadStartsWithFreshGlobals) {
    Install("QxtCount.dll", "C:\\Windows\\System32");
    HMODULE h = LoadLibraryA("qxtcount.dll");
    ASSERT_NE(h, nullptr);
    // Fetched while the module is loaded, since the handle is no use for asking after FreeLibrary.
    std::string hostPath;
    ASSERT_TRUE(qxhost::ModuleHostPath(h, &hostPath));
    EXPECT_EQ(Call(h, "CounterNext"), 1);
    EXPECT_EQ(Call(h, "CounterNext"), 2);
    EXPECT_EQ(Call(h, "CounterBump"), 107);
    ASSERT_TRUE(FreeLibrary(h));
    // Globals start afresh only if the file is really unmapped; a copy left in memory would go on
    // counting from 2.
    EXPECT_FALSE(Mapped(hostPath));

    h = LoadLibraryA("qxtcount.dll");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(Call(h, "CounterNext"), 1);
    EXPECT_EQ(Call(h, "CounterBump"), 107);
    ASSERT_TRUE(FreeLibrary(h));
    EXPECT_EQ(DllMainCalls(),
              (Strings{"count:attach", "count:detach", "count:attach", "count:detach"}));
}

TEST_F(Loader, RefusedAttachFailsTheLoadAndUnloads) {
    Install("qxtfail.dll", "C:\\Windows\\System32");
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("qxtfail"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    // The refused attach is followed by a detach call before the file is unmapped.
    EXPECT_EQ(DllMainCalls(), (Strings{"fail:attach", "fail:detach"}));
    EXPECT_FALSE(Mapped(Host("Windows/System32/qxtfail.dll")));
    EXPECT_EQ(GetModuleHandleA("qxtfail"), nullptr);
}

TEST_F(Loader, SearchRulesAndNames) {
    // A name without an extension gets ".dll", so qxtcount.cpl is found only under its full name.
    // A trailing dot means no extension: "qxtcount." finds the file qxtcount, while "qxtcount"
    // looks for qxtcount.dll. C:\Apps is not on the search path, so a module there needs a path,
    // which may be relative or use forward slashes.
    struct Case {
        const char* folder; // where the module is installed
        const char* file;   // under which name
        const char* load;   // what the program asks for
        bool found;
    } cases[] = {
        {"C:\\Windows\\System32", "QxtCount.dll", "qxtcount", true},
        {"C:\\Windows\\System32", "QxtCount.dll", "QXTCOUNT.dll", true},
        {"C:\\Windows", "qxtcount.dll", "qxtcount.dll", true},
        {"C:\\Work", "qxtcount.dll", "qxtcount", true}, // the current folder
        {"C:\\Apps", "qxtcount.dll", "qxtcount", false},
        {"C:\\Apps", "qxtcount.dll", "C:\\apps\\QXTCOUNT", true},
        {"C:\\Apps", "qxtcount.dll", "/Apps/qxtcount.dll", true},
        {"C:\\Apps", "qxtcount.dll", "..\\Apps\\qxtcount.dll", true},
        {"C:\\Windows\\System32", "qxtcount.cpl", "qxtcount", false},
        {"C:\\Windows\\System32", "qxtcount.cpl", "QXTCOUNT.CPL", true},
        {"C:\\Windows\\System32", "qxtcount", "qxtcount.", true},
        {"C:\\Windows\\System32", "qxtcount", "qxtcount", false},
        {"C:\\Windows\\System32", "qxtcount.dll", "D:\\Windows\\System32\\qxtcount.dll", false},
    };
    // The folder has to exist before it can become the current one, which the row for C:\Work and
    // the one starting with ".." depend on.
    std::filesystem::create_directories(Host("Work"));
    ASSERT_TRUE(SetCurrentDirectoryA("C:\\Work"));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.file + " <- " + c.load);
        Install("QxtCount.dll", c.folder, c.file);
        SetLastError(0);
        HMODULE h = LoadLibraryA(c.load);
        EXPECT_EQ(h != nullptr, c.found);
        if (h) {
            // A count of 1 shows that each row got a newly loaded module and not one left over
            // from the row before.
            EXPECT_EQ(Call(h, "CounterNext"), 1);
            EXPECT_TRUE(FreeLibrary(h));
        } else {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
        }
        // Despite its name this receives the host path of the installed file, not of its folder.
        std::string folder;
        ASSERT_TRUE(qxhost::WindowsToHostPath(std::string(c.folder) + "\\" + c.file, &folder));
        // A copy left behind would be found by later rows: the one in System32 would turn the row
        // that expects a miss for C:\Apps into a hit.
        std::filesystem::remove(folder);
    }
}

TEST_F(Loader, SystemFolderComesBeforeWindowsFolder) {
    // Two different modules are installed under one name, and the export CounterNow tells which of
    // them was loaded.
    Install("qxtplain.cpl", "C:\\Windows\\System32", "pick.dll");
    Install("QxtCount.dll", "C:\\Windows", "pick.dll");
    HMODULE h = LoadLibraryA("pick");
    ASSERT_NE(h, nullptr);
    EXPECT_NE(GetProcAddress(h, "CounterNow"), nullptr) << "the System32 copy";
    FreeLibrary(h);
}

TEST_F(Loader, FilesThatAreNoModules) {
    WriteFile("Windows/System32/junk.dll", "MZ this is no module for this host\n");
    WriteFile("Windows/System32/empty.dll", "");
    // A folder with a module's name counts as not found, whereas a file with the wrong content,
    // even an empty one, is found and refused as a bad format.
    std::filesystem::create_directories(Host("Windows/System32/folder.dll"));
    struct Case {
        const char* name;
        DWORD error;
    } cases[] = {
        {"junk.dll", ERROR_BAD_EXE_FORMAT},          {"empty", ERROR_BAD_EXE_FORMAT},
        {"missing.dll", ERROR_MOD_NOT_FOUND},        {"folder.dll", ERROR_MOD_NOT_FOUND},
        {"C:\\nowhere\\x.dll", ERROR_MOD_NOT_FOUND}, {"", ERROR_MOD_NOT_FOUND},
    };
    for (const Case& c : cases) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(c.name), nullptr) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
}

TEST_F(Loader, SystemLibrariesAreTheHost) {
    // The spellings vary in letter case and extension on purpose; each is loaded, looked up and
    // named by the same rules.
    const char* names[] = {"iphlpapi.dll", "HHCTRL.OCX",   "kernel32",
                           "User32.dll",   "advapi32.dll", "shell32",
                           "comctl32.dll", "setupapi.dll", "version.dll"};
    std::set<HMODULE> handles;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        HMODULE h = LoadLibraryA(name);
        ASSERT_NE(h, nullptr);
        handles.insert(h);
        EXPECT_EQ(GetModuleHandleA(name), h);
        // Every system library answers from the same set of host functions, so even version.dll
        // gives GetLastError, and at the same address.
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(h, "GetLastError")),
                  reinterpret_cast<void*>(&GetLastError));
        // The host's exports only, not what it links.
        EXPECT_EQ(GetProcAddress(h, "malloc"), nullptr);
        EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCE(1)), nullptr);
        char path[MAX_PATH];
        ASSERT_GT(GetModuleFileNameA(h, path, sizeof(path)), 0u);
        std::string expected = "C:\\Windows\\System32\\" + qxhost::FoldCase(name);
        // "C:\Windows\System32\" is 20 characters long, so the search for a dot covers the file
        // name only. "kernel32" has none and is expected as kernel32.dll; HHCTRL.OCX keeps its
        // extension, in lower case.
        if (expected.find('.', 20) == std::string::npos)
            expected += ".dll";
        EXPECT_EQ(path, expected);
        EXPECT_TRUE(FreeLibrary(h));
        EXPECT_EQ(LoadLibraryA(name), h) << "the host never unloads";
    }
    // Although they share their functions, no two libraries may share a handle; the set would then
    // be smaller than the list.
    EXPECT_EQ(handles.size(), std::size(names));
    EXPECT_EQ(LoadLibraryA("C:\\WINDOWS\\system32\\IPHLPAPI.DLL"), LoadLibraryA("iphlpapi"));
}

// A test can take a system library, or one function of it, away from the machine: the loader
// then fails as Windows does, by either name of the library, and leaves every other one whole.
TEST_F(Loader, TestsCanMakeASystemLibraryOrOneOfItsFunctionsMissing) {
    // Taken before the library is hidden, to compare with the handle it has when it comes back.
    const HMODULE iphlp = LoadLibraryA("iphlpapi.dll");
    qxhost::LoaderHideSystemExport("IPHLPAPI.DLL", "");
    for (const char* name : {"iphlpapi", "C:\\Windows\\System32\\iphlpapi.dll"}) {
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(name), nullptr) << name;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND)) << name;
    }
    EXPECT_NE(LoadLibraryA("version.dll"), nullptr);

    qxhost::LoaderHideSystemExport("iphlpapi.dll", "GetAdaptersInfo");
    // Hiding one function replaces the earlier setting: the library loads again, under its old
    // handle, and lacks only that function.
    EXPECT_EQ(LoadLibraryA("iphlpapi.dll"), iphlp);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(iphlp, "GetAdaptersInfo"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_NE(GetProcAddress(iphlp, "GetInterfaceInfo"), nullptr);

    // The fixture does not undo the hiding, so without this call later tests in the same process
    // would miss the function too.
    qxhost::LoaderHideSystemExport("", "");
    EXPECT_NE(GetProcAddress(iphlp, "GetAdaptersInfo"), nullptr);
}

TEST_F(Loader, ProgramHandleAndModuleFileNames) {
    HMODULE program = GetModuleHandleA(nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(program, "LoaderTestTrace")),
              reinterpret_cast<void*>(&LoaderTestTrace));
    // A null module stands for the program itself, as it does for GetModuleHandleA.
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(nullptr, "LoaderTestTrace")),
              reinterpret_cast<void*>(&LoaderTestTrace));
    EXPECT_EQ(qxhost::ModuleOfAddress(reinterpret_cast<void*>(&LoaderTestTrace)), program);

    Install("QxtCount.dll", "C:\\Windows\\System32");
    HMODULE h = LoadLibraryA("qxtcount");
    ASSERT_NE(h, nullptr);
    EXPECT_NE(h, program);
    EXPECT_EQ(qxhost::ModuleOfAddress(reinterpret_cast<void*>(GetProcAddress(h, "CounterNext"))),
              h);

    const std::string name = "C:\\Windows\\System32\\QxtCount.dll"; // as on disk
    char buffer[MAX_PATH];
    EXPECT_EQ(GetModuleFileNameA(h, buffer, sizeof(buffer)), name.size());
    EXPECT_EQ(buffer, name);
    // The path has 32 characters. A size of 32 has no room for the NUL, so 31 characters are kept,
    // the answer is 32 and the error is set; 33 holds it all and also answers 32. An answer equal
    // to the size is therefore the sign of a cut name.
    struct Case {
        DWORD size;
        DWORD answer;
        const char* text;
    } small[] = {{5, 5, "C:\\W"},
                 {DWORD(name.size()), DWORD(name.size()), nullptr},
                 {DWORD(name.size() + 1), DWORD(name.size()), name.c_str()}};
    for (const Case& c : small) {
        // With the buffer full of 'x', the comparison below succeeds only if the call wrote the
        // ending NUL itself.
        std::memset(buffer, 'x', sizeof(buffer));
        SetLastError(0);
        EXPECT_EQ(GetModuleFileNameA(h, buffer, c.size), c.answer) << c.size;
        std::string expected = c.text ? c.text : name.substr(0, c.size - 1);
        EXPECT_EQ(buffer, expected);
        EXPECT_EQ(GetLastError(),
                  c.answer == c.size ? static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER) : 0u);
    }
    FreeLibrary(h);
    SetLastError(0);
    // The last free made the handle unknown, so no name is given for it although the file is still
    // on disk.
    EXPECT_EQ(GetModuleFileNameA(h, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

// Every package module: each entry of its table resolves by name and by ordinal to the same
// function, and its last FreeLibrary really unloads it.
TEST_F(Loader, PackageModulesExportTheirTables) {
    // Must have the same layout as the entries the modules export, since dlsym returns untyped
    // memory and nothing checks the match.
    struct Entry {
        const char* name;
        const char* symbol;
        unsigned short ordinal;
    };
    int modules = 0;
    for (const auto& file : std::filesystem::directory_iterator(QXT_PACKAGE_DIR)) {
        std::string ext = qxhost::FoldCase(file.path().extension().string());
        if (ext != ".dll" && ext != ".cpl")
            continue;
        std::string name = file.path().filename().string();
        SCOPED_TRACE(name);
        std::filesystem::copy_file(file.path(), Host("Windows/System32/" + name));
        HMODULE h = LoadLibraryA(name.c_str());
        ASSERT_NE(h, nullptr) << GetLastError();
        ++modules;
        std::string hostPath;
        ASSERT_TRUE(qxhost::ModuleHostPath(h, &hostPath));
        // Opens the module a second time, past the Windows loader, to read its raw table and
        // compare GetProcAddress with it.
        void* dl = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE(dl, nullptr);
        auto* table = static_cast<const Entry*>(dlsym(dl, "QxHostExportTable"));
        auto* count = static_cast<const unsigned*>(dlsym(dl, "QxHostExportCount"));
        ASSERT_TRUE(table && count);
        for (unsigned i = 0; i < *count; ++i) {
            FARPROC byName = GetProcAddress(h, table[i].name);
            EXPECT_NE(byName, nullptr) << table[i].name;
            EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCE(table[i].ordinal)), byName)
                << table[i].name;
        }
        // This reference has to go before the check below, or the module would stay mapped after
        // FreeLibrary.
        dlclose(dl);
        EXPECT_TRUE(FreeLibrary(h));
        EXPECT_FALSE(Mapped(hostPath));
    }
    // With nothing built the loop checks nothing, so the test is reported as skipped and not as
    // passed.
    if (modules == 0)
        GTEST_SKIP() << "no package modules built in " << QXT_PACKAGE_DIR;
}

} // namespace

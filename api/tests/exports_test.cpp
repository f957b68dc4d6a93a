// The built library against its export table: every listed export answers by name and by its
// ordinal, every export the headers declare is listed, the Windows build's .def carries the same
// table, and the internals stay inside.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <windows.h>

#include "machine_test.h"
#include "package_modules.h"
#include "qx_settings.h"

#include <filesystem>

namespace qxtest {
namespace {

namespace fs = std::filesystem;

// NAME -> ordinal of a table ("NAME @N" lines, '#' comments) or of a .def's EXPORTS.
std::map<std::string, int> ReadTable(const std::string& path) {
    std::map<std::string, int> rows;
    std::ifstream in(path);
    // ASSERT macros need a void function, so an unreadable file is reported here and an empty
    // table is returned.
    EXPECT_TRUE(in) << path;
    std::string line;
    // The pattern must match the whole line, so blank lines and .def headings such as EXPORTS are
    // passed over, as is a row with anything after its number.
    const std::regex row(R"(^\s*([A-Za-z_][A-Za-z0-9_]*)\s+@(\d+)\s*$)");
    while (std::getline(in, line)) {
        // Without a '#', find returns npos and substr keeps the whole line.
        line = line.substr(0, line.find('#'));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::smatch m;
        if (std::regex_match(line, m, row)) {
            // The check comes before the assignment, because a repeated name would silently
            // replace the earlier ordinal.
            EXPECT_EQ(rows.count(m[1]), 0u) << "listed twice: " << m[1];
            rows[m[1]] = std::stoi(m[2]);
        }
    }
    return rows;
}

// Every name the library's headers declare __declspec(dllexport).
std::set<std::string> DeclaredExports() {
    std::set<std::string> names;
    // The gap may cross line breaks but not a semicolon or an opening parenthesis, so a match
    // stays within one declaration. "__declspec(dllexport) int WINAPI QXConnect(" gives QXConnect.
    const std::regex declared(R"(__declspec\(dllexport\)[^;(]*?\b(QX\w+)\s*\()");
    for (const fs::directory_entry& e : fs::directory_iterator(QX_API_SOURCE_DIR)) {
        if (e.path().extension() != ".h")
            continue;
        std::ifstream in(e.path());
        std::stringstream text;
        text << in.rdbuf();
        std::string s = text.str();
        for (std::sregex_iterator it(s.begin(), s.end(), declared), end; it != end; ++it)
            names.insert((*it)[1]);
    }
    return names;
}

// The exports are only looked up, not called, so the plain machine is enough and no connection
// fixture is needed.
class ExportsTest : public MachineTest {};

TEST_F(ExportsTest, EveryListedExportAnswersByNameAndOrdinal) {
    ASSERT_TRUE(InstallBuiltModule(Dir(), QX_LIBRARY_FILE));
    std::map<std::string, int> table = ReadTable(std::string(QX_API_SOURCE_DIR) + "/exports.txt");
    // An empty table would let the loop below pass without checking anything.
    ASSERT_FALSE(table.empty());
    HMODULE library = LoadLibraryA(QX_LIBRARY_FILE);
    ASSERT_NE(library, nullptr);
    std::set<int> ordinals;
    for (const auto& [name, ordinal] : table) {
        SCOPED_TRACE(name);
        // The map already keeps names unique, but two names could still share a number; insert
        // reports that by returning false.
        EXPECT_TRUE(ordinals.insert(ordinal).second) << "ordinal used twice: " << ordinal;
        FARPROC byName = GetProcAddress(library, name.c_str());
        EXPECT_NE(byName, nullptr);
        EXPECT_EQ(GetProcAddress(library, MAKEINTRESOURCEA(ordinal)), byName);
    }
    // Each of these names must fail to resolve, so an internal function that gets exported by
    // accident is caught here.
    for (const char* internal :
         {"CplFunction", "QXRegistryAnyGet", "QXNICAnyGet", "QXReadMIFX", "QXDravoniTestX",
          "QXOpenXpCplGet", "IpcnfgInit", "IpcnfgGetAdaptersInfo", "TraceReturn"}) {
        EXPECT_EQ(GetProcAddress(library, internal), nullptr) << internal;
    }
    FreeLibrary(library);
}

TEST_F(ExportsTest, TheHeadersTheTableAndTheDefAgree) {
    std::map<std::string, int> table = ReadTable(std::string(QX_API_SOURCE_DIR) + "/exports.txt");
    std::set<std::string> listed;
    for (const auto& row : table)
        listed.insert(row.first);
    std::set<std::string> declared = DeclaredExports();
    // The two loops check opposite directions, so a name missing on either side is reported by
    // name.
    for (const std::string& name : declared)
        EXPECT_TRUE(listed.count(name)) << name << " is declared but not in exports.txt";
    for (const std::string& name : listed)
        EXPECT_TRUE(declared.count(name)) << name << " is listed but declared in no header";
    // Comparing the maps covers the ordinals as well as the names.
    EXPECT_EQ(ReadTable(QX_API_DEF), table);
}

} // namespace
} // namespace qxtest

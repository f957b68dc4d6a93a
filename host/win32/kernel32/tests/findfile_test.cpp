// FindFirstFileA / FindNextFileA / FindClose over a machine folder.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "loader_test_support.h"

namespace {

class FindFile : public qxtest::MachineFolder {
protected:
    // Takes the path with forward slashes, relative to the machine folder, and makes missing
    // parent folders.
    void Touch(const std::string& windowsRelative) {
        std::filesystem::path p = Host(windowsRelative);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }
    // Every name the search lists, in its order; empty with the error when none.
    std::vector<std::string> List(const char* pattern, DWORD* error = nullptr) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data;
        HANDLE h = FindFirstFileA(pattern, &data);
        if (h == INVALID_HANDLE_VALUE) {
            // The caller's error is written only on failure; after a successful search it keeps
            // its old value.
            if (error)
                *error = GetLastError();
            return names;
        }
        // FindFirstFileA has already filled in the first entry, so it is stored before
        // FindNextFileA is asked for another.
        do
            names.push_back(data.cFileName);
        while (FindNextFileA(h, &data));
        // Read before FindClose, which could change the last error. Another code here would mean
        // the listing broke off early.
        EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_FILES));
        EXPECT_TRUE(FindClose(h));
        return names;
    }
};

TEST_F(FindFile, PatternsMatchWithoutLetterCaseInNameOrder) {
    // Created out of name order, so the sorted results cannot come from the order of creation.
    for (const char* f : {"Windows/System32/qazeb51.dll", "Windows/System32/QAzeb48b.DLL",
                          "Windows/System32/qazeb.dll", "Windows/System32/qbzeb51.dll",
                          "Windows/System32/qazeb51.dllx"})
        Touch(f);
    // The star may match nothing, as in qazeb.dll, but the pattern must cover the whole name, so
    // qazeb51.dllx is left out of the first row. The last row also shows that no "." or ".."
    // entries are listed.
    struct Case {
        const char* pattern;
        std::vector<std::string> names;
    } cases[] = {
        {"C:\\Windows\\System32\\qazeb*.dll", {"qazeb.dll", "QAzeb48b.DLL", "qazeb51.dll"}},
        {"c:\\windows\\system32\\QA?EB51.*", {"qazeb51.dll", "qazeb51.dllx"}},
        {"C:\\Windows\\System32\\*",
         {"qazeb.dll", "QAzeb48b.DLL", "qazeb51.dll", "qazeb51.dllx", "qbzeb51.dll"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(List(c.pattern), c.names) << c.pattern;
}

TEST_F(FindFile, NoMatchAndNoFolderAreTold) {
    // The folder exists and holds a file, so the first search fails on the name alone and the
    // second on the folder.
    Touch("Windows/System32/a.txt");
    DWORD error = 0;
    EXPECT_TRUE(List("C:\\Windows\\System32\\*.dll", &error).empty());
    EXPECT_EQ(error, DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(List("C:\\Nowhere\\*.dll", &error).empty());
    EXPECT_EQ(error, DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

} // namespace

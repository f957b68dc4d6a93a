// The version block: what the Client Manager compares (the fixed block's product version) and
// the informational texts; the two test builds that differ only in their version.
#include <winver.h>

#include <filesystem>

#include "cmres_test_support.h"

namespace {

using cmrestest::ResourceModuleTest;

// The block owns the bytes that VerQueryValueA points into, so texts are looked up while it lives.
// The fixed part is a copy and is meaningful only when ok is true.
struct Version {
    std::vector<BYTE> block;
    VS_FIXEDFILEINFO fixed{};
    bool ok = false;
};

// A file without version data gives size 0 and comes back with ok false and an empty block.
Version ReadVersion(const std::string& file) {
    Version v;
    DWORD size = GetFileVersionInfoSizeA(file.c_str(), nullptr);
    if (!size)
        return v;
    v.block.resize(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT len = 0;
    // The order matters: the block must be filled before it is queried, and the root query "\\"
    // sets the pointer and length that the last test and the copy below rely on.
    v.ok = GetFileVersionInfoA(file.c_str(), 0, size, v.block.data()) &&
           VerQueryValueA(v.block.data(), "\\", reinterpret_cast<void**>(&fixed), &len) &&
           len == sizeof(VS_FIXEDFILEINFO);
    if (v.ok)
        v.fixed = *fixed;
    return v;
}

// The path names one string table by language and code page in hex; 04e4 is 1252. A name that is
// absent reads "(none)", which keeps it apart from one present with an empty value, as Comments
// must be. Call it only after ok was checked.
std::string Text(Version& v, const char* name) {
    char* text = nullptr;
    UINT len = 0;
    std::string path = std::string("\\StringFileInfo\\0c0a04e4\\") + name;
    if (!VerQueryValueA(v.block.data(), path.c_str(), reinterpret_cast<void**>(&text), &len))
        return "(none)";
    return text;
}

class VersionBlock : public ResourceModuleTest {};

TEST_F(VersionBlock, ProductAndFileVersionAndTexts) {
    Version v = ReadVersion(std::string("C:\\Windows\\System32\\") + CMRES_FILE);
    ASSERT_TRUE(v.ok);
    EXPECT_EQ(v.fixed.dwProductVersionMS, 0x00010003u);
    EXPECT_EQ(v.fixed.dwProductVersionLS, 0x00020000u);
    EXPECT_EQ(v.fixed.dwFileVersionMS, 0x00010003u);
    EXPECT_EQ(v.fixed.dwFileVersionLS, 0x00020000u);
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {{"InternalName", "cmzeb"},
                 {"OriginalFilename", "cmzeb.exe"},
                 {"ProductName", "cmzeb Executable"},
                 {"CompanyName", "Velto"},
                 {"FileVersion", "1, 3, 2, 0"},
                 {"ProductVersion", "1, 3, 2, 0"},
                 {"Comments", ""},
                 {"FileDescription", ""},
                 {"LegalTrademarks", ""},
                 {"PrivateBuild", ""},
                 {"SpecialBuild", ""}};
    for (const Case& c : cases)
        EXPECT_EQ(Text(v, c.name), c.text) << c.name;
}

TEST_F(VersionBlock, TestBuildsForTheVersionCheck) {
    // The Client Manager accepts a module whose product version is 1.3.2 in its first three
    // parts whatever the fourth, and refuses any other.
    struct Case {
        const char* folder;
        DWORD ms, ls;
        bool accepted;
    } cases[] = {{"1329", 0x00010003, 0x00020009, true}, {"1330", 0x00010003, 0x00030000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string host = std::string(CMRES_VERSIONS_DIR) + "/" + c.folder + "/" + CMRES_FILE;
        std::string windows = std::string("C:\\") + c.folder + ".dll";
        // The copy goes to the root of the test's folder, which the version calls then see as C:\.
        ASSERT_TRUE(std::filesystem::copy_file(host, Dir() + "/" + c.folder + ".dll"));
        Version v = ReadVersion(windows);
        ASSERT_TRUE(v.ok);
        EXPECT_EQ(v.fixed.dwProductVersionMS, c.ms);
        EXPECT_EQ(v.fixed.dwProductVersionLS, c.ls);
        // Only the low word of the LS half is left out. Build 1329 has 0x00020009, high word 2,
        // and passes; build 1330 has 0x00030000, high word 3, and is refused.
        bool accepted = HIWORD(v.fixed.dwProductVersionMS) == 1 &&
                        LOWORD(v.fixed.dwProductVersionMS) == 3 &&
                        HIWORD(v.fixed.dwProductVersionLS) == 2;
        EXPECT_EQ(accepted, c.accepted);
    }
}

} // namespace

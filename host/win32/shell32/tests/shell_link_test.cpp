// The shell link object and its file, COM's start and the code page conversions it relies on.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "machine/machine.h"

namespace {

namespace fs = std::filesystem;

// Checks shell links from outside, through COM and Win32 calls, on a machine opened over a fresh
// temporary directory that programs see as drive C. Write and Read each create their own link
// object, so whatever Read returns has passed through the file. The tests also open the same file
// by its host path, to look at its bytes or to plant broken ones. SetUp and TearDown hold one
// CoInitialize between them, and a test that changes that count has to restore it. The code page
// test at the end needs no machine and runs without the fixture.
class ShellLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so it needs a writable string, and dir_ can
        // be taken only afterwards.
        std::string pattern = (fs::temp_directory_path() / "qxlink-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::string error;
        ASSERT_TRUE(qxhost::MachineOpen(dir_, &error)) << error;
        // The tests save into C:\Startup, and a save does not make the folder for them.
        fs::create_directories(dir_ + "/Startup");
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        qxhost::MachineClose();
        // With an error code, remove_all reports a failed clean-up there instead of throwing out
        // of TearDown.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static std::u16string Wide(const char* text) {
        WCHAR out[MAX_PATH];
        // The length -1 converts the terminating zero too, which the string built from the buffer
        // depends on.
        EXPECT_GT(MultiByteToWideChar(CP_ACP, 0, text, -1, out, MAX_PATH), 0);
        return std::u16string(out);
    }
    // Creates a link, sets it and saves it; the save's result.
    static HRESULT Write(const char* file, const char* target, const char* arguments) {
        IShellLinkA* link = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkA, reinterpret_cast<void**>(&link));
        if (FAILED(hr))
            return hr;
        link->SetPath(target);
        link->SetArguments(arguments);
        IPersistFile* persist = nullptr;
        // The second interface comes with a reference of its own, so both it and the link have to
        // be released.
        hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
        if (SUCCEEDED(hr)) {
            hr = persist->Save(Wide(file).c_str(), TRUE);
            persist->Release();
        }
        link->Release();
        return hr;
    }
    // Loads a link file: the load's result, its target and arguments.
    static HRESULT Read(const char* file, std::string* target, std::string* arguments) {
        IShellLinkA* link = nullptr;
        HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IShellLinkA, reinterpret_cast<void**>(&link));
        if (FAILED(hr))
            return hr;
        IPersistFile* persist = nullptr;
        link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
        hr = persist->Load(Wide(file).c_str(), STGM_READ);
        char text[MAX_PATH] = "";
        link->GetPath(text, sizeof text, nullptr, 0);
        *target = text;
        // The buffer is used twice: the path has to be copied out before the arguments overwrite
        // it.
        link->GetArguments(text, sizeof text);
        *arguments = text;
        persist->Release();
        link->Release();
        return hr;
    }
    std::string dir_;
};

TEST_F(ShellLinkTest, ALinkSavedIsReadBackAndKeepsTheFileFormat) {
    struct Case {
        const char* target;
        const char* arguments;
    } cases[] = {
        {"C:\\Program Files\\Zeb\\cmzeb.exe", "\"C:\\Program Files\\Zeb\""},
        {"C:\\Archivos de programa\\Señal\\x.exe", ""},
        {"C:\\a.exe", "/d /q"},
    };
    // Every case saves over the same file. The second has no arguments, so any left from the first
    // would show up, and the last one, C:\a.exe, is what the byte checks below find.
    for (const Case& c : cases) {
        ASSERT_EQ(Write("C:\\Startup\\Zeb.lnk", c.target, c.arguments), S_OK) << c.target;
        std::string target, arguments;
        // Read back in another letter case, as Windows paths ignore it.
        ASSERT_EQ(Read("c:\\startup\\zeb.LNK", &target, &arguments), S_OK) << c.target;
        EXPECT_EQ(target, c.target);
        EXPECT_EQ(arguments, c.arguments);
    }
    // The file as the shell writes it: its header size and the link class id first, and the
    // target as the local base path.
    std::ifstream in(dir_ + "/Startup/Zeb.lnk", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), 0x4Cu);
    // The explicit lengths are needed because the bytes contain zeros, at which a plain literal
    // would end.
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x4C\0\0\0\x01\x14\x02\0", 8));
    // Nine bytes: the eight characters of the path and its terminating zero.
    EXPECT_NE(bytes.find(std::string("C:\\a.exe\0", 9)), std::string::npos);
}

TEST_F(ShellLinkTest, FailuresAreAnsweredAndLeaveNothing) {
    // Saving never creates a folder; loading a missing or foreign file fails.
    EXPECT_TRUE(FAILED(Write("C:\\No such folder\\Zeb.lnk", "C:\\a.exe", "")));
    EXPECT_FALSE(fs::exists(dir_ + "/No such folder"));
    std::string target, arguments;
    EXPECT_TRUE(FAILED(Read("C:\\Startup\\missing.lnk", &target, &arguments)));
    for (const std::string& bytes :
         {std::string("not a link"), std::string("\x4C\0\0\0\x01\x14\x02\0", 8),
          // a whole header naming link information that runs past the end of the file
          std::string("\x4C\0\0\0\x01\x14\x02\0\0\0\0\0\xC0\0\0\0\0\0\0\x46\x02\0\0\0", 24) +
              std::string(0x4C - 24, '\0') + std::string("\xFF\0\0\0", 4)}) {
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before Read opens the file. Each round replaces the previous content.
        std::ofstream(dir_ + "/Startup/bad.lnk", std::ios::binary) << bytes;
        // The size tells which content failed: 10, 8 or 80 bytes, the last being 24 + 52 + 4.
        EXPECT_TRUE(FAILED(Read("C:\\Startup\\bad.lnk", &target, &arguments))) << bytes.size();
    }
    // COM's classes: an unknown class, an unasked interface, a thread without CoInitialize.
    void* object = reinterpret_cast<void*>(1);
    // An interface id serves as a well-formed id that is no class. The pointer starts out as 1, so
    // the null checked next must have been written by the failed call.
    EXPECT_EQ(
        CoCreateInstance(IID_IPersistFile, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
        REGDB_E_CLASSNOTREG);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, CLSID_ShellLink, &object),
        E_NOINTERFACE);
    // Drops the fixture's own CoInitialize, which leaves this thread with none.
    CoUninitialize();
    EXPECT_EQ(
        CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, &object),
        CO_E_NOTINITIALIZED);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // A repeated start answers S_FALSE but still counts, so it is undone here; the one before it
    // stays for TearDown.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    CoUninitialize();
}

TEST(CodePage, AnsiIsWindows1252BothWays) {
    // The literal is split after \xF1 because the following "a" is a hex digit and would be read
    // as part of the escape. Byte 0x80 is the euro sign, while 0x9D has no character and maps to
    // the code point of the same value.
    struct Case {
        const char* ansi;
        std::u16string wide;
    } cases[] = {{"", u""},
                 {"Se\xF1"
                  "al \x80",
                  u"Señal €"},
                 {"a\x9D", u"a\u009D"}};
    for (const Case& c : cases) {
        WCHAR wide[16];
        const int n = MultiByteToWideChar(CP_ACP, 0, c.ansi, -1, wide, 16);
        // The count includes the terminating zero: "Señal €" has 7 characters and gives 8. Each of
        // them is one byte in the code page, so the way back gives the same number.
        EXPECT_EQ(n, static_cast<int>(c.wide.size()) + 1) << c.ansi;
        EXPECT_EQ(std::u16string(wide), c.wide);
        char back[16];
        EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide, -1, back, 16, nullptr, nullptr), n);
        EXPECT_STREQ(back, c.ansi);
    }
    WCHAR small[2];
    // A size of 0 only asks how much room is needed: three characters and the zero.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The buffer is just as short as before, but the error has to name the parameter: the code
    // page is refused, not the size.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
    char out[4];
    BOOL used = FALSE;
    // This character is not in the code page, so the given "#" replaces it and the flag is set;
    // the 2 counts the "#" and the zero.
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u4E00", -1, out, 4, "#", &used), 2);
    EXPECT_STREQ(out, "#");
    EXPECT_TRUE(used);
}

} // namespace

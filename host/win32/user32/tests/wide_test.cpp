// The UTF-16 forms the co-installer calls: the version and the system folder, a text value set
// and read, and a window's caption from its own thread and from another.
#include <windows.h>

#include "machine_test.h"

#include <cstring>
#include <string>

namespace {

// Runs the wide calls beside their ANSI counterparts on the same machine state and compares the
// answers. Text crosses between the forms in both directions: registry values are written wide and
// read narrow, while the caption is set narrow and read wide. Lengths are checked along with
// contents, because the calls differ in whether they count bytes or characters and whether the
// terminator is included.
class WideTest : public qxtest::MachineTest {};

// Widens byte by byte, which is right for Latin-1 text, where the byte equals the code point. The
// step through unsigned char matters: where char is signed, 0xE9 would otherwise become 0xFFE9
// instead of 0x00E9.
std::u16string Wide(const char* text) {
    std::u16string out;
    for (; *text; ++text)
        out += static_cast<char16_t>(static_cast<unsigned char>(*text));
    return out;
}

TEST_F(WideTest, VersionAndSystemFolderMatchTheAnsiForms) {
    // The last text stays in force after the loop, and the system folder checked further down
    // depends on it.
    for (const char* ini : {"", "[windows]\nmajor=5\nminor=0\nbuild=2195\ncsd=Service Pack 4\n",
                            "[windows]\nplatform=1\nmajor=4\nminor=10\nbuild=2222\ncsd=A\n"}) {
        SCOPED_TRACE(ini);
        SetMachineIni(ini);
        OSVERSIONINFOEXA a{};
        // The caller states the structure size before the call, and that is how the function knows
        // which form it has to fill.
        a.dwOSVersionInfoSize = sizeof a;
        ASSERT_TRUE(GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&a)));
        OSVERSIONINFOEXW w{};
        w.dwOSVersionInfoSize = sizeof w;
        ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&w)));
        EXPECT_EQ(w.dwMajorVersion, a.dwMajorVersion);
        EXPECT_EQ(w.dwMinorVersion, a.dwMinorVersion);
        EXPECT_EQ(w.dwBuildNumber, a.dwBuildNumber);
        EXPECT_EQ(w.dwPlatformId, a.dwPlatformId);
        EXPECT_EQ(w.wServicePackMajor, a.wServicePackMajor);
        EXPECT_EQ(std::u16string(w.szCSDVersion), Wide(a.szCSDVersion));
        // The shorter structure without the service pack fields must be accepted as well.
        OSVERSIONINFOW plain{};
        plain.dwOSVersionInfoSize = sizeof plain;
        EXPECT_TRUE(GetVersionExW(&plain));
    }
    // Five 4-byte fields and 128 two-byte characters make 20 + 256 = 276; the extended form adds 8
    // bytes.
    static_assert(sizeof(OSVERSIONINFOW) == 276 && sizeof(OSVERSIONINFOEXW) == 284);
    OSVERSIONINFOW bad{};
    // The ANSI structure has only 148 bytes, which matches neither wide form, so the call must
    // refuse it.
    bad.dwOSVersionInfoSize = sizeof(OSVERSIONINFOA);
    EXPECT_FALSE(GetVersionExW(&bad));

    WCHAR folder[MAX_PATH];
    UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    EXPECT_EQ(std::u16string(folder, n), u"C:\\Windows\\System"); // the last version, 98
    // On success the count leaves out the terminator: 17 characters here. A buffer of 17 is thus
    // one short, and the answer is 18.
    EXPECT_EQ(GetSystemDirectoryW(folder, n), n + 1); // the room it needs, terminator included
}

TEST_F(WideTest, TextValuesKeepTheirCharactersAndTheirTerminators) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Wide", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The lengths are given explicitly because the data holds zeros or lacks a terminator. "RTM"
    // is stored without one and must come back without one. "Two" counts the literal's own final
    // zero: a, 0, b, 0, 0 makes 5.
    struct Case {
        const char16_t* name;
        DWORD type;
        std::u16string data; // as written, terminators included where given
        const char* narrow;  // what an ANSI reader gets, byte for byte
        size_t narrowSize;
    } cases[] = {
        {u"RTM", REG_SZ, std::u16string(u"1", 1), "1", 1},
        {u"Text", REG_SZ, std::u16string(u"caf\u00e9", 5), "caf\xe9", 5},
        {u"Two", REG_MULTI_SZ, std::u16string(u"a\0b\0", 5), "a\0b\0", 5},
    };
    for (const Case& c : cases) {
        auto bytes = reinterpret_cast<const BYTE*>(c.data.data());
        // The registry counts bytes, not characters: 5 UTF-16 units are 10 bytes.
        DWORD size = static_cast<DWORD>(c.data.size() * 2);
        ASSERT_EQ(RegSetValueExW(key, reinterpret_cast<LPCWSTR>(c.name), 0, c.type, bytes, size),
                  ERROR_SUCCESS);
        char narrow[16];
        DWORD narrowSize = sizeof narrow;
        // Narrowing unit by unit works only because these value names are plain ASCII.
        std::string name(c.name, c.name + std::char_traits<char16_t>::length(c.name));
        ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(narrow), &narrowSize),
                  ERROR_SUCCESS);
        // Building both strings with their sizes makes the comparison cover embedded and final
        // zeros, where a C string comparison would stop at the first.
        EXPECT_EQ(std::string(narrow, narrowSize), std::string(c.narrow, c.narrowSize));
        BYTE back[32];
        DWORD backSize = sizeof back;
        DWORD type = 0;
        ASSERT_EQ(RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(c.name), nullptr, &type, back,
                                   &backSize),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(back), backSize),
                  std::string(reinterpret_cast<const char*>(bytes), size));
        // Asked with too little room: the size it needs.
        backSize = 1;
        EXPECT_EQ(RegQueryValueExW(key, reinterpret_cast<LPCWSTR>(c.name), nullptr, nullptr, back,
                                   &backSize),
                  ERROR_MORE_DATA);
        EXPECT_EQ(backSize, size);
    }
    // A number is not text, so its four bytes must pass from the wide call to the ANSI call
    // unconverted.
    DWORD number = 7;
    EXPECT_EQ(RegSetValueExW(key, reinterpret_cast<LPCWSTR>(u"N"), 0, REG_DWORD,
                             reinterpret_cast<BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    DWORD got = 0, gotSize = sizeof got;
    EXPECT_EQ(RegQueryValueExA(key, "N", nullptr, nullptr, reinterpret_cast<BYTE*>(&got), &gotSize),
              ERROR_SUCCESS);
    EXPECT_EQ(got, 7u);
    RegCloseKey(key);
}

// Runs as a thread of its own and reports through the exit code: 1 when the caption has all 15
// characters and the right text, otherwise 0.
DWORD WINAPI ReadCaption(LPVOID window) {
    WCHAR title[64];
    int n = GetWindowTextW(static_cast<HWND>(window), title, 64);
    return n == 15 && std::u16string(title, n) == u"Configuraci\u00f3n 1" ? 1 : 0;
}

TEST_F(WideTest, WindowCaptionFromItsThreadAndFromAnother) {
    HWND window = CreateWindowExA(0, "STATIC", "Configuraci\xf3n 1", 0, 0, 0, 10, 10, nullptr,
                                  nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    WCHAR title[64];
    EXPECT_EQ(GetWindowTextW(window, title, 64), 15);
    EXPECT_EQ(std::u16string(title), u"Configuraci\u00f3n 1");
    // Room for 5 includes the terminator, so four characters are copied and the count is 4.
    EXPECT_EQ(GetWindowTextW(window, title, 5), 4);
    EXPECT_EQ(std::u16string(title), u"Conf");
    // Another thread reads it while this one does not answer messages.
    HANDLE reader = CreateThread(nullptr, 0, ReadCaption, window, 0, nullptr);
    // This thread sits in the wait and handles no messages. If reading the caption needed an
    // answer from it, the reader would hang and the wait would time out.
    ASSERT_EQ(WaitForSingleObject(reader, 5000), WAIT_OBJECT_0);
    DWORD ok = 0;
    GetExitCodeThread(reader, &ok);
    EXPECT_EQ(ok, 1u);
    CloseHandle(reader);
    DestroyWindow(window);
    // An empty caption gives 0 as well, so the error code is what shows that the window is gone.
    EXPECT_EQ(GetWindowTextW(window, title, 64), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

} // namespace

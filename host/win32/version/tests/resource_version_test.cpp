// Version blocks read from module files without loading them: the fixed block, texts in
// Windows-1252, the translation, and the errors of files without one.
#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "machine_test.h"
#include "resource_test_support.h"

namespace {

class VersionInfo : public qxtest::MachineTest {
protected:
    void SetUp() override {
        qxtest::MachineTest::SetUp();
        qxtest::InstallResourceModules(Dir());
        std::ofstream(Path("notes.txt")) << "not a module";
    }

    std::vector<BYTE> Block(LPCSTR file) {
        DWORD handle = 7;
        DWORD size = GetFileVersionInfoSizeA(file, &handle);
        EXPECT_EQ(handle, 0u);
        if (!size)
            return {};
        std::vector<BYTE> block(size);
        EXPECT_TRUE(GetFileVersionInfoA(file, 0, size, block.data()));
        return block;
    }
};

TEST_F(VersionInfo, FixedBlockOfAFileNotLoaded) {
    for (LPCSTR file : {"C:\\Windows\\System32\\qxrfull.dll", "c:\\windows\\system32\\QXRFULL.DLL",
                        "qxrfull.dll"}) {
        SCOPED_TRACE(file);
        std::vector<BYTE> block = Block(file);
        ASSERT_FALSE(block.empty());
        EXPECT_EQ(GetModuleHandleA("qxrfull.dll"), nullptr);
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT len = 0;
        ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
        ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
        EXPECT_EQ(fixed->dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
        EXPECT_EQ(fixed->dwFileVersionMS, 0x00020007u);
        EXPECT_EQ(fixed->dwFileVersionLS, 0x00010028u);
        EXPECT_EQ(fixed->dwProductVersionMS, 0x00010003u);
        EXPECT_EQ(fixed->dwProductVersionLS, 0x00020009u);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    }
}

TEST_F(VersionInfo, ValuesByPath) {
    std::vector<BYTE> block = Block("qxrfull.dll");
    ASSERT_FALSE(block.empty());
    struct Case {
        const char* path;
        const char* text; // null: not found
    } cases[] = {
        {"\\StringFileInfo\\0c0a04e4\\ProductName", "M\xF3"
                                                    "dulo de prueba"},
        {"\\stringfileinfo\\0C0A04E4\\productname", "M\xF3"
                                                    "dulo de prueba"},
        {"\\StringFileInfo\\0c0a04e4\\FileVersion", "2, 7, 1, 40"},
        {"\\StringFileInfo\\0c0a04e4\\Comments", ""},
        {"\\StringFileInfo\\040904b0\\ProductName", nullptr},
        {"\\StringFileInfo\\0c0a04e4\\Nothing", nullptr},
        {"\\Nothing", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char* text = nullptr;
        UINT len = 99;
        BOOL ok = VerQueryValueA(block.data(), c.path, reinterpret_cast<void**>(&text), &len);
        if (!c.text) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(len, 0u);
            continue;
        }
        ASSERT_TRUE(ok);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(len, strlen(c.text) + 1);
        // The text lies inside the caller's block.
        EXPECT_GE(reinterpret_cast<BYTE*>(text), block.data());
        EXPECT_LT(reinterpret_cast<BYTE*>(text) + len, block.data() + block.size() + 1);
    }
    WORD* translation = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &len));
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(translation[0], 0x0C0A);
    EXPECT_EQ(translation[1], 1252);
}

TEST_F(VersionInfo, FilesWithoutAVersionBlock) {
    struct Case {
        LPCSTR file;
        DWORD error;
    } cases[] = {
        {"qxrbare.dll", ERROR_RESOURCE_TYPE_NOT_FOUND},
        {"C:\\notes.txt", ERROR_RESOURCE_DATA_NOT_FOUND},
        {"C:\\missing.dll", ERROR_FILE_NOT_FOUND},
        {"D:\\qxrfull.dll", ERROR_FILE_NOT_FOUND},
        {"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeA(c.file, nullptr), 0u);
        EXPECT_EQ(GetLastError(), c.error);
        BYTE block[64];
        EXPECT_FALSE(GetFileVersionInfoA(c.file, 0, sizeof block, block));
    }
}

// A module file whose version block says it is longer than its resource (or shorter than its
// own header) is refused: its length bounds every read VerQueryValueA makes of the block.
TEST_F(VersionInfo, BlockLengthBeyondItsResourceIsRefused) {
    std::string system = Dir() + "/Windows/System32/";
    std::ifstream in(system + "qxrfull.dll", std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The block starts with its length, value length and type, then the key in UTF-16.
    const std::string key("V\0S\0_\0V\0E\0R\0S\0I\0O\0N\0_\0I\0N\0F\0O\0\0\0", 32);
    size_t at = file.find(key);
    ASSERT_NE(at, std::string::npos);
    ASSERT_GE(at, 6u);
    at -= 6;
    for (WORD length : {WORD(0xFFF0), WORD(4)}) {
        SCOPED_TRACE(length);
        std::string patched = file;
        patched[at] = static_cast<char>(length & 0xFF);
        patched[at + 1] = static_cast<char>(length >> 8);
        std::ofstream(system + "qxrbad.dll", std::ios::binary | std::ios::trunc) << patched;
        SetLastError(0);
        EXPECT_EQ(GetFileVersionInfoSizeA("qxrbad.dll", nullptr), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
        BYTE block[64];
        EXPECT_FALSE(GetFileVersionInfoA("qxrbad.dll", 0, sizeof block, block));
    }
}

TEST_F(VersionInfo, TextsNeedTheBlockOfTheSizeAskedFor) {
    DWORD size = GetFileVersionInfoSizeA("qxrfull.dll", nullptr);
    ASSERT_GT(size, 0u);
    // Half the size holds the resource itself: binary values read, texts are refused (the
    // buffer is whole, only the length given is short).
    std::vector<BYTE> half(size, 0xEE);
    ASSERT_TRUE(GetFileVersionInfoA("qxrfull.dll", 0, size / 2, half.data()));
    void* value = nullptr;
    UINT len = 0;
    EXPECT_TRUE(VerQueryValueA(half.data(), "\\", &value, &len));
    EXPECT_FALSE(
        VerQueryValueA(half.data(), "\\StringFileInfo\\0c0a04e4\\ProductName", &value, &len));
    EXPECT_FALSE(VerQueryValueA(nullptr, "\\", &value, &len));
    EXPECT_FALSE(VerQueryValueA(half.data(), nullptr, &value, &len));
}

} // namespace

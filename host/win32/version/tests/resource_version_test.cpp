// Version blocks in our host: a block whose length is beyond its resource, and texts that need
// the block of the size asked for. The fixed block, texts by path, the translation and the
// errors of files without a block are in version_contract.cpp, which also runs under Wine.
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

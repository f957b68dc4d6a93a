// Version blocks read from module files without loading them, as the Client Manager checks its
// resource module: the fixed block, texts by path in Windows-1252, the translation, and the
// errors of files without a block. One table for our host (CTest) and for Wine, over the resource
// test modules.
#include <windows.h>

#include <stdio.h>

#include <cstring>
#include <vector>

#include "package_support.h"
#include "qxcheck.h"

namespace {

// Checks that version data can be read straight from module files, through the size, read and
// query calls in that order. SetUp puts two modules and a plain text file in place, and Block runs
// the size and read calls for a name. The first two cases query the block it returns, for binary
// values and for text, while the last expects both file calls to fail.
struct VersionInfo {
    void SetUp() {
        REQUIRE(qxwine::InstallTestModule("qxrfull.dll"));
        REQUIRE(qxwine::InstallTestModule("qxrbare.dll"));
        FILE* f = fopen("C:\\notes.txt", "w");
        REQUIRE(f != nullptr);
        fputs("not a module", f);
        fclose(f);
    }
    void TearDown() { remove("C:\\notes.txt"); }

    // Returns an empty vector when the file gives no size. The handle starts at 7 so that the
    // check proves the call wrote 0 to it.
    std::vector<BYTE> Block(LPCSTR file) {
        DWORD handle = 7;
        DWORD size = GetFileVersionInfoSizeA(file, &handle);
        CHECK_EQ(handle, 0u);
        if (!size)
            return {};
        std::vector<BYTE> block(size);
        // Passing the full size matters: with a shorter length the marker is left out and
        // VerQueryValueA refuses text values.
        CHECK(GetFileVersionInfoA(file, 0, size, block.data()));
        return block;
    }
};

QXCASE_F(versions, VersionInfo, FixedBlockOfAFileNotLoaded) {
    // A full path, the same path in other case, and a bare name that is looked up in the system
    // directory.
    for (LPCSTR file : {"C:\\Windows\\System32\\qxrfull.dll", "c:\\windows\\system32\\QXRFULL.DLL",
                        "qxrfull.dll"}) {
        CONTEXT(file);
        std::vector<BYTE> block = Block(file);
        REQUIRE_FALSE(block.empty());
        CHECK_EQ(GetModuleHandleA("qxrfull.dll"), nullptr);
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT len = 0;
        // A lone backslash names no child, so the query stays on the root node, whose value is the
        // fixed block.
        REQUIRE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &len));
        REQUIRE_EQ(len, sizeof(VS_FIXEDFILEINFO));
        CHECK_EQ(fixed->dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
        CHECK_EQ(fixed->dwFileVersionMS, 0x00020007u);
        CHECK_EQ(fixed->dwFileVersionLS, 0x00010028u);
        CHECK_EQ(fixed->dwProductVersionMS, 0x00010003u);
        CHECK_EQ(fixed->dwProductVersionLS, 0x00020009u);
        CHECK_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    }
}

QXCASE_F(versions, VersionInfo, ValuesByPath) {
    // In the table, literals break after \xF3 because the d that follows is a hex digit and would
    // join the escape.
    std::vector<BYTE> block = Block("qxrfull.dll");
    REQUIRE_FALSE(block.empty());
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
        CONTEXT(c.path);
        char* text = nullptr;
        // Starts nonzero so that a path not found must be seen to reset it.
        UINT len = 99;
        BOOL ok = VerQueryValueA(block.data(), c.path, reinterpret_cast<void**>(&text), &len);
        if (!c.text) {
            CHECK_FALSE(ok);
            CHECK_EQ(len, 0u);
            continue;
        }
        REQUIRE(ok);
        CHECK_STREQ(text, c.text);
        // The length counts the closing null: "2, 7, 1, 40" has 11 characters and gives 12.
        CHECK_EQ(len, strlen(c.text) + 1);
        // The text lies inside the caller's block.
        CHECK_GE(reinterpret_cast<BYTE*>(text), block.data());
        // The extra 1 lets the text end exactly at the end of the block.
        CHECK_LT(reinterpret_cast<BYTE*>(text) + len, block.data() + block.size() + 1);
    }
    WORD* translation = nullptr;
    UINT len = 0;
    REQUIRE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                           reinterpret_cast<void**>(&translation), &len));
    // Binary values are measured in bytes, here two WORDs: language 0x0C0A, then code page 1252
    // (0x04E4), which together spell the 0c0a04e4 of the text paths.
    REQUIRE_EQ(len, 4u);
    CHECK_EQ(translation[0], 0x0C0A);
    CHECK_EQ(translation[1], 1252);
}

QXCASE_F(versions, VersionInfo, FilesWithoutAVersionBlock) {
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
    // Which error a file without a block gives is not the package's concern: the Client Manager
    // takes any failure as "no version block" (its module is then not compatible).
    const char* ANY_FAILURE = "the Client Manager takes any failure of these as no version block";
    for (const Case& c : cases) {
        CONTEXT(c.file);
        DWORD error = c.error;
        if (c.error == ERROR_RESOURCE_TYPE_NOT_FOUND)
            error = qxcheck::Expected(
                c.error, qxcheck::Platform::Wine, DWORD(ERROR_RESOURCE_DATA_NOT_FOUND),
                "error of a module without a version block", ANY_FAILURE, __FILE__, __LINE__);
        if (c.file[0] == '\0')
            error =
                qxcheck::Expected(c.error, qxcheck::Platform::Wine, DWORD(ERROR_BAD_PATHNAME),
                                  "error of an empty file name", ANY_FAILURE, __FILE__, __LINE__);
        // Cleared so that an error left by the previous row cannot satisfy the check.
        SetLastError(0);
        CHECK_EQ(GetFileVersionInfoSizeA(c.file, nullptr), 0u);
        CHECK_EQ(GetLastError(), error);
        BYTE block[64];
        // The buffer and length are valid, so the refusal comes from the file and not from the
        // argument check.
        CHECK_FALSE(GetFileVersionInfoA(c.file, 0, sizeof block, block));
    }
}

} // namespace

// The C runtime's files as the package writes its logs and reports: text mode turns "\n" into
// CR LF on the way out and back on the way in, "a+" reads anywhere and writes at the end, and
// names find files in any letter case. One table for our host (CTest, through its wrapped
// runtime) and for Wine's runtime (the Wine stage).
#include <stdio.h>
#include <windows.h>

#include <direct.h>
#include <io.h>

#include <string>

#include "qxcheck.h"

namespace {

// A folder of its own under C:\, the current folder while a case runs.
struct CrtFolder {
    char previous[260] = {};
    void SetUp() {
        GetCurrentDirectoryA(sizeof previous, previous);
        _mkdir("C:\\qxcheck");
        _mkdir("C:\\qxcheck\\crt");
        _mkdir("C:\\qxcheck\\crt\\log");
        REQUIRE(SetCurrentDirectoryA("C:\\qxcheck\\crt"));
    }
    void TearDown() {
        for (const char* f : {"t.txt", "log\\link.log", "first.txt", "Second.txt"})
            _unlink(f);
        _rmdir("log");
        SetCurrentDirectoryA(previous);
        _rmdir("C:\\qxcheck\\crt");
    }
    // Writes `text` through a stream opened with `mode`.
    void Put(const char* path, const char* mode, const std::string& text) {
        FILE* f = fopen(path, mode);
        REQUIRE(f != nullptr) << path << " " << mode;
        CHECK_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
        CHECK_EQ(fclose(f), 0);
    }
    // Everything a stream opened with `mode` reads.
    std::string Get(const char* path, const char* mode) {
        FILE* f = fopen(path, mode);
        CHECK(f != nullptr) << path << " " << mode;
        if (!f)
            return "<none>";
        std::string all;
        int c;
        while ((c = fgetc(f)) != EOF)
            all += static_cast<char>(c);
        fclose(f);
        return all;
    }
    std::string OnDisk(const char* path) { return Get(path, "rb"); }
};

QXCASE_F(crt, CrtFolder, TextModeWritesAndReadsCrLf) {
    struct Case {
        const char* mode;
        std::string written;
        std::string onDisk;
    } cases[] = {
        {"w", "a\nb\n", "a\r\nb\r\n"},     {"wt", "\n\n", "\r\n\r\n"},
        {"w", "no newline", "no newline"}, {"wb", "a\nb\n", "a\nb\n"},
        {"w+b", "a\r\nb", "a\r\nb"},
    };
    for (const Case& c : cases) {
        CONTEXT(c.mode);
        Put("t.txt", c.mode, c.written);
        CHECK_EQ(OnDisk("t.txt"), c.onDisk);
    }
    struct Read {
        std::string onDisk;
        const char* mode;
        std::string read;
    } reads[] = {
        {"a\r\nb\r\n", "r", "a\nb\n"}, {"x\ry\r\n", "rt", "x\ry\n"}, // a lone CR stays
        {"z\r", "r", "z\r"},                                         // also at the end of the file
        {"\r\r\n", "r", "\r\n"},       {"a\r\nb", "rb", "a\r\nb"},
    };
    for (const Read& r : reads) {
        CONTEXT(r.mode);
        Put("t.txt", "wb", r.onDisk);
        CHECK_EQ(Get("C:\\qxcheck\\CRT\\T.TXT", r.mode), r.read);
    }
}

QXCASE_F(crt, CrtFolder, AppendPlusReadsAnywhereAndWritesAtTheEnd) {
    Put("log\\link.log", "a+", "one\n");
    Put("LOG\\Link.Log", "a+", "two\n");
    CHECK_EQ(OnDisk("log\\link.log"), "one\r\ntwo\r\n");

    FILE* f = fopen("log\\link.log", "a+");
    REQUIRE(f != nullptr);
    REQUIRE_EQ(fseek(f, 0, SEEK_SET), 0);
    char line[16];
    REQUIRE(fgets(line, sizeof(line), f) != nullptr);
    CHECK_STREQ(line, "one\n");
    REQUIRE_EQ(fseek(f, 0, SEEK_CUR), 0);
    fputs("three\n", f);
    CHECK_EQ_WINE(ftell(f), 17, 12,
                  "Wine's runtime reports where the stream stood before the write went to the "
                  "end; the package seeks to the end before it asks for the position");
    // What the log files rely on: at the end the position is the file's size, CRs counted.
    REQUIRE_EQ(fseek(f, 0, SEEK_END), 0);
    CHECK_EQ(ftell(f), 17);
    fclose(f);
    CHECK_EQ(OnDisk("log\\link.log"), "one\r\ntwo\r\nthree\r\n");
}

QXCASE_F(crt, CrtFolder, ReadOnlyAndWriteOnlyTextStreams) {
    Put("t.txt", "wb", "abc");
    FILE* f = fopen("t.txt", "r");
    REQUIRE(f != nullptr);
    CHECK_EQ(fputs("x", f), EOF);
    fclose(f);
    f = fopen("t.txt", "w");
    REQUIRE(f != nullptr);
    CHECK_EQ(fgetc(f), EOF);
    fclose(f);
    CHECK_EQ(fopen("C:\\qxcheck\\crt\\missing.txt", "r"), nullptr);
}

} // namespace

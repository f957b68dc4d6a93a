// The wrapped C runtime: Windows paths into the machine, open errors, freopen, and the time calls
// on the machine clock in UTC. Text mode and "a+" as Windows' runtime has them are in
// crt_contract.cpp, which also runs under Wine.
#include <errno.h>
#include <stdio.h>
#include <time.h>

#include <direct.h>
#include <io.h>

#include <filesystem>

#include "loader_test_support.h"

// What package code reaches through -Wl,--wrap; the tests call them by name.
extern "C" {
FILE* __wrap_fopen(const char* path, const char* mode);
FILE* __wrap_freopen(const char* path, const char* mode, FILE* stream);
int __wrap_remove(const char* path);
int __wrap_rename(const char* oldName, const char* newName);
time_t __wrap_time(time_t* out);
tm* __wrap_localtime(const time_t* value);
tm* __wrap_gmtime(const time_t* value);
time_t __wrap_mktime(tm* fields);
}

namespace {

class Crt : public qxtest::MachineFolder {
protected:
    // Writes `text` through a stream opened with `mode`.
    void Put(const char* path, const char* mode, const std::string& text) {
        FILE* f = __wrap_fopen(path, mode);
        ASSERT_NE(f, nullptr) << path << " " << mode;
        EXPECT_EQ(fwrite(text.data(), 1, text.size(), f), text.size());
        EXPECT_EQ(fclose(f), 0);
    }
    // Everything a stream opened with `mode` reads.
    std::string Get(const char* path, const char* mode) {
        FILE* f = __wrap_fopen(path, mode);
        EXPECT_NE(f, nullptr) << path << " " << mode;
        if (!f)
            return "<none>";
        std::string all;
        int c;
        while ((c = fgetc(f)) != EOF)
            all += static_cast<char>(c);
        fclose(f);
        return all;
    }
};

TEST_F(Crt, OpenErrors) {
    // A successful call need not reset errno, so it is cleared before each failing call whose code
    // is checked. A value left by the previous step could otherwise pass the check.
    errno = 0;
    EXPECT_EQ(__wrap_fopen("log\\link.log", "a+"), nullptr) << "the folder is not created";
    EXPECT_EQ(errno, ENOENT);
    // These are an empty mode, an unknown first letter, an unknown later letter, and "t" and "b"
    // together. The file does not exist, so a valid "r" mode would end in ENOENT; EINVAL shows
    // that the mode is judged before the path.
    for (const char* mode : {"", "z", "rq", "rbt"}) {
        errno = 0;
        EXPECT_EQ(__wrap_fopen("C:\\x.txt", mode), nullptr) << mode;
        EXPECT_EQ(errno, EINVAL) << mode;
    }
    errno = 0;
    // "w" would create a missing file, so the failure here comes from the drive, which the machine
    // lacks.
    EXPECT_EQ(__wrap_fopen("D:\\x.txt", "w"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(__wrap_fopen("C:\\missing.txt", "r"), nullptr);
}

TEST_F(Crt, FreopenKeepsTheStreamAndItsTranslation) {
    FILE* f = __wrap_fopen("C:\\first.txt", "w");
    ASSERT_NE(f, nullptr);
    fputs("1\n", f);
    // The same FILE* must come back, because callers go on using the pointer they hold. Reopening
    // also closes first.txt, which flushes the "1\n" checked at the end.
    EXPECT_EQ(__wrap_freopen("C:\\Second.txt", "w", f), f);
    fputs("2\n", f);
    // The stream moves from text to binary. Second.txt holds "2\r\n", so the second fgetc must
    // give the CR; had the text translation stayed on, it would give "\n".
    EXPECT_EQ(__wrap_freopen("second.TXT", "rb", f), f);
    EXPECT_EQ(fgetc(f), '2');
    EXPECT_EQ(fgetc(f), '\r');
    fclose(f);
    EXPECT_EQ(ReadFile("first.txt"), "1\r\n");
    EXPECT_EQ(ReadFile("Second.txt"), "2\r\n");
}

TEST_F(Crt, RemoveRenameAccessMkdir) {
    WriteFile("a.txt", "a");
    WriteFile("b.txt", "b");
    errno = 0;
    // POSIX rename would silently replace b.txt, while the Windows runtime refuses. The refusal
    // must leave a.txt in place, since the next rename moves it.
    EXPECT_EQ(__wrap_rename("A.TXT", "b.txt"), -1) << "no replacing";
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(__wrap_rename("A.TXT", "C:\\c.txt"), 0);
    EXPECT_EQ(ReadFile("c.txt"), "a");
    EXPECT_EQ(_access("C.txt", 0), 0);
    // Mode 6 asks for read and write access, mode 0 only for existence.
    EXPECT_EQ(_access("C.txt", 6), 0);
    EXPECT_EQ(_access("a.txt", 0), -1);
    errno = 0;
    // c.txt exists at this point, so the failure can only come from the mode: 1 is no valid
    // request here.
    EXPECT_EQ(_access("c.txt", 1), -1);
    EXPECT_EQ(errno, EINVAL);

    EXPECT_EQ(_mkdir("C:\\Log"), 0);
    EXPECT_EQ(_mkdir("c:\\log"), -1) << "exists";
    // The folder has to survive this call, or the _rmdir after it would fail.
    EXPECT_EQ(__wrap_remove("log"), -1) << "remove takes files only";
    EXPECT_EQ(_rmdir("LOG"), 0);
    EXPECT_EQ(__wrap_remove("C.TXT"), 0);
    EXPECT_EQ(_unlink("b.txt"), 0);
    EXPECT_EQ(__wrap_remove("b.txt"), -1);
    EXPECT_FALSE(std::filesystem::exists(Host("c.txt")));
}

TEST_F(Crt, TimeIsTheMachineClockInUtc) {
    // The clock stands one nanosecond short of the next second. The expected 1700000000 shows that
    // the fraction is cut off; rounding would give 1700000001.
    qxtest::SetWallTimeNs(1700000000LL * 1000000000 + 999999999);
    time_t stored = 0;
    EXPECT_EQ(__wrap_time(&stored), 1700000000);
    EXPECT_EQ(stored, 1700000000);
    EXPECT_EQ(__wrap_time(nullptr), 1700000000);

    struct Case {
        // Local time is UTC on this machine, so both converters must give identical fields.
        tm* (*convert)(const time_t*);
    } converters[] = {{__wrap_localtime}, {__wrap_gmtime}};
    for (const Case& c : converters) {
        tm* t = c.convert(&stored);
        ASSERT_NE(t, nullptr);
        // tm_year counts from 1900 and tm_mon from 0, hence 123 for 2023 and 10 for November.
        EXPECT_EQ(t->tm_year, 123); // 2023-11-14 22:13:20, a Tuesday
        EXPECT_EQ(t->tm_mon, 10);
        EXPECT_EQ(t->tm_mday, 14);
        EXPECT_EQ(t->tm_hour, 22);
        EXPECT_EQ(t->tm_min, 13);
        EXPECT_EQ(t->tm_sec, 20);
        EXPECT_EQ(t->tm_wday, 2);
        // Times before 1970 are refused with a null result.
        time_t before = -1;
        EXPECT_EQ(c.convert(&before), nullptr);
    }

    tm fields = {};
    fields.tm_year = 123;
    fields.tm_mon = 10;
    fields.tm_mday = 31; // November 31st is December 1st
    fields.tm_isdst = 1;
    // The result is 2023-12-01 00:00:00 UTC. The daylight flag set above must not shift it by an
    // hour, and mktime writes the normalised fields back, clearing the flag.
    EXPECT_EQ(__wrap_mktime(&fields), 1701388800);
    EXPECT_EQ(fields.tm_mon, 11);
    EXPECT_EQ(fields.tm_mday, 1);
    EXPECT_EQ(fields.tm_isdst, 0);
    tm early = {};
    // Year 69 is 1969, before the epoch, so the result is the error value -1.
    early.tm_year = 69;
    early.tm_mday = 1;
    EXPECT_EQ(__wrap_mktime(&early), -1);
}

// A package module reaches the same calls through its link-time wrapping.
TEST_F(Crt, ModulesReachTheWrappedCalls) {
    Install("qxtplain.cpl", "C:\\Windows\\System32");
    // Opening for append does not create missing folders, so the log folder must exist before the
    // module writes.
    std::filesystem::create_directories(Host("log"));
    HMODULE h = LoadLibraryA("qxtplain.cpl");
    ASSERT_NE(h, nullptr);
    typedef int (*AppendFn)(const char*, const char*);
    typedef long long (*NowFn)(void);
    // The step through void* keeps compilers from warning about a cast between unrelated function
    // types.
    auto append =
        reinterpret_cast<AppendFn>(reinterpret_cast<void*>(GetProcAddress(h, "CounterAppend")));
    auto now = reinterpret_cast<NowFn>(reinterpret_cast<void*>(GetProcAddress(h, "CounterNow")));
    ASSERT_TRUE(append && now);
    EXPECT_EQ(append("LOG\\monitor.log", "row\n"), 0);
    EXPECT_EQ(append("log\\MONITOR.LOG", "row\n"), 0);
    // Both spellings reached one file, and the module's "\n" became CR LF.
    EXPECT_EQ(ReadFile("log/monitor.log"), "row\r\nrow\r\n");
    // One day after the epoch: the module must read the machine clock, not the host's.
    qxtest::SetWallTimeNs(86400LL * 1000000000);
    EXPECT_EQ(now(), 86400);
    FreeLibrary(h);
}

} // namespace

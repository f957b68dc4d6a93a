// The hive's file: REGEDIT4 text read at machine open, written after each change, whole or not
// at all.
#include <windows.h>

#include "kernel/kernel.h"
#include "machine/machine.h"
#include "machine_test.h"
#include "win32/advapi32/registry_hive.h"
#include "win32/advapi32/registry.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using qxhost::reg::Hive;
using qxhost::reg::HiveFromText;
using qxhost::reg::HiveToText;
using qxhost::reg::TextProblem;
using Bytes = std::vector<BYTE>;

Bytes B(const char* s, size_t n) {
    return Bytes(s, s + n);
}

// One value line under a key section, read on its own.
TEST(RegistryText, ValueForms) {
    struct Case {
        const char* line;
        const char* name;
        DWORD type;
        Bytes data;
    } cases[] = {
        {"\"s\"=\"text\"", "s", REG_SZ, B("text", 5)},
        {"\"q\"=\"say \\\"hi\\\" C:\\\\dir\\\\\"", "q", REG_SZ, B("say \"hi\" C:\\dir\\", 17)},
        {"\"with \\\"quote\\\"\"=\"\"", "with \"quote\"", REG_SZ, B("", 1)},
        {"@=\"default\"", "", REG_SZ, B("default", 8)},
        {"\"d\"=dword:0000002a", "d", REG_DWORD, {0x2a, 0, 0, 0}},
        {"\"d\"=dword:FFFFFFFF", "d", REG_DWORD, {0xff, 0xff, 0xff, 0xff}},
        {"\"b\"=hex:00,01,fe,FF", "b", REG_BINARY, {0, 1, 0xfe, 0xff}},
        {"\"b\"=hex:", "b", REG_BINARY, {}},
        {"\"m\"=hex(7):61,00,62,00,00", "m", REG_MULTI_SZ, B("a\0b\0", 5)},
        {"\"e\"=hex(2):25,41,25,00", "e", REG_EXPAND_SZ, B("%A%", 4)},
        {"\"q\"=hex(b):01,00,00,00,00,00,00,00", "q", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}},
        {"\"n\"=hex(1):61,62", "n", REG_SZ, B("ab", 2)},
        {"\"w\"=hex:01,02,\\\r\n  03,\\\r\n  04", "w", REG_BINARY, {1, 2, 3, 4}},
        {"\"1252\"=\"\xE9t\xE9\"", "1252", REG_SZ, B("\xE9t\xE9", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Hive hive;
        std::vector<TextProblem> problems;
        HiveFromText(std::string("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n") + c.line + "\r\n",
                     &hive, &problems);
        EXPECT_TRUE(problems.empty()) << problems[0].what;
        qxhost::reg::Key* k = hive.roots[qxhost::reg::ROOT_LOCAL_MACHINE]->FindSubkey("k");
        ASSERT_NE(k, nullptr);
        qxhost::reg::Value* v = k->FindValue(c.name);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->name, c.name);
        EXPECT_EQ(v->type, c.type);
        EXPECT_EQ(v->data, c.data);
    }
}

// A malformed entry is reported with the line it starts on and skipped; the rest loads.
TEST(RegistryText, MalformedEntriesAreReportedWithTheirLine) {
    struct Case {
        const char* line;
        const char* what; // part of the message
    } cases[] = {
        {"\"x\"=\"no end", "closing quote"},
        {"\"x\"=\"C:\\Windows\"", "backslash"},
        {"\"x\"=dword:123456789", "dword"},
        {"\"x\"=dword:12g4", "dword"},
        {"\"x\"=hex:0g", "hex"},
        {"\"x\"=hex:01 02", "comma"},
        {"\"x\"=hex(zz):01", "hex(type)"},
        {"\"x\"=word:1", "unknown value form"},
        {"\"x\" \"y\"", "'='"},
        {"x=1", "expected"},
        {"[HKEY_NOWHERE\\K]", "unknown root"},
        {"[HKEY_LOCAL_MACHINE\\K", "closing ']'"},
        {"[HKEY_LOCAL_MACHINE\\A\\\\B]", "bad key name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Hive hive;
        std::vector<TextProblem> problems;
        std::string text =
            std::string("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"before\"=\"1\"\r\n") +
            c.line + "\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"after\"=\"2\"\r\n";
        HiveFromText(text, &hive, &problems);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_EQ(problems[0].line, 5u);
        EXPECT_NE(problems[0].what.find(c.what), std::string::npos) << problems[0].what;
        qxhost::reg::Key* k = hive.roots[qxhost::reg::ROOT_LOCAL_MACHINE]->FindSubkey("K");
        ASSERT_NE(k, nullptr);
        EXPECT_NE(k->FindValue("before"), nullptr);
        EXPECT_NE(k->FindValue("after"), nullptr);
        EXPECT_EQ(k->values.size(), 2u);
    }
}

TEST(RegistryText, HeaderCommentsRemovalsAndLineEnds) {
    Hive hive;
    std::vector<TextProblem> problems;
    HiveFromText("REGEDIT4\n\n; a comment\n[HKEY_LOCAL_MACHINE\\A\\B]\n\"gone\"=\"x\"\n"
                 "\"kept\"=\"y\"\n\"gone\"=-\n[HKEY_LOCAL_MACHINE\\C]\n[-HKEY_LOCAL_MACHINE\\C]\n"
                 "\"under removed\"=\"z\"\n",
                 &hive, &problems);
    EXPECT_TRUE(problems.empty());
    auto& lm = *hive.roots[qxhost::reg::ROOT_LOCAL_MACHINE];
    ASSERT_EQ(lm.subkeys.size(), 1u);
    qxhost::reg::Key* b = lm.FindSubkey("A")->FindSubkey("B");
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->values.size(), 1u);
    EXPECT_EQ(b->values[0].name, "kept");

    Hive noHeader;
    problems.clear();
    HiveFromText("[HKEY_CURRENT_USER\\X]\r\n\"v\"=\"1\"\r\n", &noHeader, &problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].line, 1u);
    EXPECT_NE(noHeader.roots[qxhost::reg::ROOT_CURRENT_USER]->FindSubkey("X"), nullptr);
}

// A text cut short anywhere but at a line end is damage, never a shorter hive: whatever the cut,
// it is reported or it ends with a whole line. The line a cut ends in is not taken.
TEST(RegistryText, ATextCutShortIsDamageAndItsLastLineIsNotTaken) {
    Hive written;
    qxhost::reg::Key* k = written.roots[qxhost::reg::ROOT_LOCAL_MACHINE]->AddSubkey("K", false);
    const Bytes long_(120, 0xA5);
    k->SetValue("d", REG_DWORD, Bytes{0x2a, 0, 0, 0}.data(), 4);
    k->SetValue("s", REG_SZ, B("text", 5).data(), 5);
    k->SetValue("b", REG_BINARY, long_.data(), long_.size());
    k->AddSubkey("Sub", false)->SetValue("m", REG_MULTI_SZ, B("x\0y\0", 5).data(), 5);
    const std::string text = HiveToText(written);
    ASSERT_NE(text.find("\\\r\n  "), std::string::npos) << "the hex value goes on a second line";
    for (size_t cut = 0; cut < text.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut) + ": ..." +
                     text.substr(cut < 20 ? 0 : cut - 20, cut < 20 ? cut : 20));
        Hive hive;
        std::vector<TextProblem> problems;
        HiveFromText(std::string_view(text).substr(0, cut), &hive, &problems);
        if (problems.empty()) {
            EXPECT_TRUE(cut > 0 && text[cut - 1] == '\n');
        }
        // No value is taken shorter than it was written.
        qxhost::reg::Key* got = hive.roots[qxhost::reg::ROOT_LOCAL_MACHINE]->FindSubkey("K");
        for (const char* name : {"d", "s", "b"}) {
            if (qxhost::reg::Value* v = got ? got->FindValue(name) : nullptr) {
                EXPECT_EQ(v->data, k->FindValue(name)->data) << name;
            }
        }
    }

    const struct {
        const char* text;
        const char* what;
    } ends[] = {
        {"", "the file is empty"},
        {"\r\n\r\n", "missing REGEDIT4 header"},
        {"REGEDIT4", "ends inside a line"},
        {"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"d\"=dword:0000", "ends inside a line"},
        {"REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\K]\r\n\"b\"=hex:01,\\\r\n", "ends inside a value"},
    };
    for (const auto& e : ends) {
        SCOPED_TRACE(e.text);
        Hive hive;
        std::vector<TextProblem> problems;
        HiveFromText(e.text, &hive, &problems);
        ASSERT_EQ(problems.size(), 1u);
        EXPECT_NE(problems[0].what.find(e.what), std::string::npos) << problems[0].what;
    }
    // What the registry writes of an empty hive is a whole file.
    Hive empty, again;
    std::vector<TextProblem> problems;
    HiveFromText(HiveToText(empty), &again, &problems);
    EXPECT_TRUE(problems.empty());
}

class RegistryFileTest : public qxtest::MachineTest {
protected:
    LONG Set(HKEY k, const char* name, DWORD type, const Bytes& data) {
        return RegSetValueExA(k, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
};

// Everything the registry can hold comes back the same from the file, and the file is
// REGEDIT4 with CR LF line ends.
TEST_F(RegistryFileTest, HiveSurvivesReopen) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\Odd \"Name\" [x]\\\xC9t\xE9", 0, nullptr,
                              0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    struct Case {
        const char* name;
        DWORD type;
        Bytes data;
    } cases[] = {
        {"", REG_SZ, B("default", 8)},
        {"quote\"back\\slash", REG_SZ, B("C:\\a \"b\"", 9)},
        {"no terminator", REG_SZ, B("abc", 3)},
        {"inner nul", REG_SZ, B("a\0b", 4)},
        {"line break", REG_SZ, B("a\r\nb", 5)},
        {"dword", REG_DWORD, {1, 2, 3, 4}},
        {"short dword", REG_DWORD, {1, 2}},
        {"multi", REG_MULTI_SZ, B("x\0yy\0", 6)},
        {"expand", REG_EXPAND_SZ, B("%P%", 4)},
        {"long binary", REG_BINARY, Bytes(300, 0x5A)},
        {"empty binary", REG_BINARY, {}},
        {"none", REG_NONE, {9}},
        {"big type", 0x12345, {1}},
    };
    for (const Case& c : cases)
        ASSERT_EQ(Set(k, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;
    HKEY empty = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Empty", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &empty, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(empty);
    RegCloseKey(k);
    std::string before = qxhost::RegistryText();
    std::string file = ReadFile("registry.reg");
    EXPECT_EQ(file, before);
    EXPECT_EQ(file.rfind("REGEDIT4\r\n\r\n", 0), 0u);
    for (size_t i = file.find('\n'); i != std::string::npos; i = file.find('\n', i + 1))
        ASSERT_EQ(file[i - 1], '\r') << "bare line feed at " << i;
    for (size_t i = 0, j; i < file.size(); i = j + 2) {
        j = file.find("\r\n", i);
        EXPECT_LE(j - i, 80u) << file.substr(i, j - i);
    }

    ReopenMachine();
    EXPECT_EQ(qxhost::RegistryText(), before);
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\odd \"name\" [X]\\\xE9T\xC9", 0, KEY_READ, &k),
        ERROR_SUCCESS);
    DWORD index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char name[64];
        DWORD nameSize = sizeof name, type = 0, size = 400;
        Bytes data(400);
        ASSERT_EQ(RegEnumValueA(k, index++, name, &nameSize, nullptr, &type, data.data(), &size),
                  ERROR_SUCCESS);
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(type, c.type);
        data.resize(size);
        EXPECT_EQ(data, c.data);
    }
    RegCloseKey(k);
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Empty", 0, KEY_READ, &k), ERROR_SUCCESS);
    RegCloseKey(k);
}

// A bad line is reported (stderr and the machine's log) with the file name and line number;
// the rest of the hive loads, and the file as read is kept beside it.
TEST_F(RegistryFileTest, MalformedLineReportedAndRestLoads) {
    const std::string text = "REGEDIT4\r\n"
                             "\r\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\A]\r\n"
                             "\"good\"=dword:00000001\r\n"
                             "\"bad\"=dword:xyz\r\n"
                             "\r\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\B]\r\n"
                             "\"also good\"=\"yes\"\r\n";
    testing::internal::CaptureStderr();
    ReplaceFileAndReopen("registry.reg", text);
    std::string err = testing::internal::GetCapturedStderr();
    std::string where = Path("registry.reg") + ":5:";
    EXPECT_NE(err.find(where), std::string::npos) << err;
    EXPECT_NE(ReadFile("log.txt").find(where), std::string::npos);
    EXPECT_EQ(ReadFile("registry.reg.bad"), text);

    DWORD value = 0, size = sizeof value;
    HKEY a = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\A", 0, KEY_READ, &a), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(a, "good", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(RegQueryValueExA(a, "bad", nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    RegCloseKey(a);
    char buf[8];
    size = sizeof buf;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\B", 0, KEY_READ, &a), ERROR_SUCCESS);
    EXPECT_EQ(
        RegQueryValueExA(a, "also good", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
        ERROR_SUCCESS);
    RegCloseKey(a);
}

// An empty file is damage, kept and reported as other damage is: the install it held is gone,
// which nobody must take for a fresh machine. A machine that never had a file is one.
TEST_F(RegistryFileTest, AnEmptyFileIsDamageAndNoFileIsAFreshMachine) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Installed", &k), ERROR_SUCCESS);
    RegCloseKey(k);
    testing::internal::CaptureStderr();
    ReplaceFileAndReopen("registry.reg", "");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(Path("registry.reg") + ":1: the file is empty"), std::string::npos) << err;
    EXPECT_EQ(qxhost::RegistryDamage(), Path("registry.reg.bad"));
    EXPECT_TRUE(std::filesystem::exists(Path("registry.reg.bad")));

    qxhost::MachineClose();
    std::filesystem::remove(Path("registry.reg"));
    testing::internal::CaptureStderr();
    ReopenMachine();
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("registry.reg"), std::string::npos) << err;
    EXPECT_EQ(qxhost::RegistryDamage(), "");
    EXPECT_EQ(ReadFile("registry.reg"), "REGEDIT4\r\n\r\n");
}

// A change the file cannot take (a full disk) fails in the call that made it, and the hive stays
// as the file holds it: neither a reader now nor the machine's next start sees the change, and
// the file is whole. Once the file can be written again the same call succeeds. The failing
// stretch is reported once, and the changes it refused are counted for the machine's end.
TEST_F(RegistryFileTest, AChangeTheFileCannotTakeFailsAndLeavesTheHiveAsTheFileHoldsIt) {
    HKEY lab = nullptr;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Lab", &lab), ERROR_SUCCESS);
    HKEY gone = nullptr;
    ASSERT_EQ(RegCreateKeyA(lab, "Gone", &gone), ERROR_SUCCESS);
    RegCloseKey(gone);
    ASSERT_EQ(Set(lab, "kept", REG_SZ, B("old", 4)), ERROR_SUCCESS);
    ASSERT_EQ(Set(lab, "drop", REG_DWORD, {1, 0, 0, 0}), ERROR_SUCCESS);
    HKEY made = nullptr;
    DWORD disposition = 0;
    const struct {
        const char* what;
        std::function<LONG()> call;
    } changes[] = {
        {"a new value", [&] { return Set(lab, "new", REG_SZ, B("x", 2)); }},
        {"a value replaced",
         [&] {
             return Set(lab, "kept", REG_BINARY, {9, 9});
         }},
        {"a value deleted", [&] { return RegDeleteValueA(lab, "drop"); }},
        {"keys created",
         [&] {
             return RegCreateKeyExA(lab, "New\\Deeper", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    &made, &disposition);
         }},
        {"a key deleted", [&] { return RegDeleteKeyA(lab, "Gone"); }},
    };
    testing::internal::CaptureStderr();
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        const std::string before = qxhost::RegistryText();
        ASSERT_EQ(ReadFile("registry.reg"), before);
        qxkernel::FailNthCall(qxhost::FAULT_HIVE_SAVE, 1);
        made = nullptr;
        EXPECT_EQ(c.call(), ERROR_REGISTRY_IO_FAILED);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(qxhost::RegistryText(), before);
        EXPECT_EQ(ReadFile("registry.reg"), before);
        EXPECT_FALSE(std::filesystem::exists(Path("registry.reg.tmp")));
        // Nothing is left unsaved to flush.
        EXPECT_EQ(RegFlushKey(lab), ERROR_SUCCESS);

        EXPECT_EQ(c.call(), ERROR_SUCCESS);
        EXPECT_NE(qxhost::RegistryText(), before);
        EXPECT_EQ(ReadFile("registry.reg"), qxhost::RegistryText());
    }
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(made);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string said = "registry: cannot write the hive: " + Path("registry.reg.tmp") + ": ";
    size_t reports = 0;
    for (size_t at = err.find(said); at != std::string::npos; at = err.find(said, at + 1))
        ++reports;
    EXPECT_EQ(reports, std::size(changes)) << err; // each failed call was a stretch of its own
    EXPECT_NE(ReadFile("log.txt").find("registry: hive written again"), std::string::npos);
    const qxhost::RegistrySaveFailures unsaved = qxhost::RegistryUnsaved();
    EXPECT_EQ(unsaved.refused, std::size(changes));
    EXPECT_NE(unsaved.first.find("No space left on device"), std::string::npos) << unsaved.first;

    // A long stretch is reported once; what the file does not keep (a volatile key) goes on.
    qxkernel::FailNthCall(qxhost::FAULT_HIVE_SAVE, 1, UINT64_MAX);
    testing::internal::CaptureStderr();
    EXPECT_EQ(Set(lab, "one", REG_SZ, B("1", 2)), ERROR_REGISTRY_IO_FAILED);
    EXPECT_EQ(Set(lab, "two", REG_SZ, B("2", 2)), ERROR_REGISTRY_IO_FAILED);
    HKEY scratch = nullptr;
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Scratch", 0, nullptr,
                              REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &scratch, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(Set(scratch, "v", REG_SZ, B("3", 2)), ERROR_SUCCESS);
    RegCloseKey(scratch);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find(said, err.find(said) + 1),
              std::string::npos);
    qxkernel::ClearFailures(qxhost::FAULT_HIVE_SAVE);
    EXPECT_EQ(qxhost::RegistryUnsaved().refused, std::size(changes) + 2);
    RegCloseKey(lab);

    // What the machine starts with next is what the calls were told.
    const std::string last = ReadFile("registry.reg");
    ReopenMachine();
    EXPECT_EQ(qxhost::RegistryText(), last);
    EXPECT_EQ(qxhost::RegistryUnsaved().refused, 0u);
}

// A process killed at any point of a burst of writes leaves a hive that parses cleanly and
// holds a prefix of the writes.
TEST_F(RegistryFileTest, HiveSurvivesKillDuringWrites) {
    qxhost::MachineClose();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string error;
        if (!qxhost::MachineOpen(Dir(), &error))
            _exit(3);
        HKEY k = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Burst", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &k, nullptr) != ERROR_SUCCESS)
            _exit(4);
        // Some padding so that each write of the file takes a while.
        Bytes pad(20000, 0x33);
        RegSetValueExA(k, "pad", 0, REG_BINARY, pad.data(), static_cast<DWORD>(pad.size()));
        // Bounded, in case this test process is gone before it can kill the writer.
        auto stop = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (DWORD i = 0; std::chrono::steady_clock::now() < stop; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "v%06u", static_cast<unsigned>(i));
            RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<BYTE*>(&i), sizeof i);
        }
        _exit(5);
    }
    // Let it write for a while, then kill it in the middle of whatever it is doing.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile("registry.reg").find("\"v000020\"") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(37));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended by itself with " << WEXITSTATUS(status);

    testing::internal::CaptureStderr();
    ReopenMachine();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("registry.reg:"), std::string::npos) << err;
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Burst", 0, KEY_READ, &k), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    ASSERT_GE(values, 21u);
    // "pad" first, then v000000 .. v(n-2) with nothing missing.
    for (DWORD i = 1; i < values; ++i) {
        char name[16], expected[16];
        DWORD nameSize = sizeof name, data = 0, size = sizeof data;
        ASSERT_EQ(RegEnumValueA(k, i, name, &nameSize, nullptr, nullptr,
                                reinterpret_cast<BYTE*>(&data), &size),
                  ERROR_SUCCESS);
        std::snprintf(expected, sizeof expected, "v%06u", static_cast<unsigned>(i - 1));
        ASSERT_STREQ(name, expected);
        ASSERT_EQ(data, i - 1);
    }
    RegCloseKey(k);
}

} // namespace

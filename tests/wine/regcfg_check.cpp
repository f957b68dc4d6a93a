// The registry configuration utility as an installer's script runs it, on a system with no
// adapter: its exit codes, what it prints, the global atoms it answers with and what it leaves in
// the registry. Windows programs only: on our host the utility's own tests run the same command
// lines in the machine.
#include <windows.h>

#include <string>

#include "qx_settings.h"
#include "qxcheck.h"

namespace {

const char* const BRAND_KEY = "Software\\" QX_BRAND;
const char* const CM_KEY = "Software\\" QX_BRAND "\\Client Manager";
const char* const PROFILE_ROOT = "Software\\" QX_BRAND "\\Driver";

struct Run {
    DWORD exit = 0xFFFFFFFF;
    std::string out;
};

// Runs the utility from the system folder with `args`, its output through a pipe.
Run Utility(const std::string& args) {
    Run run;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) {
        return run;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    std::string line = std::string(QX_REGCFG_FILE) + (args.empty() ? "" : " " + args);
    BOOL started =
        CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(writeEnd);
    if (started) {
        char buf[512];
        DWORD got = 0;
        while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got > 0) {
            run.out.append(buf, got);
        }
        WaitForSingleObject(pi.hProcess, 30000);
        GetExitCodeProcess(pi.hProcess, &run.exit);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
    CloseHandle(readEnd);
    return run;
}

void DeleteTree(HKEY root, const char* path) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
        return;
    char name[260];
    for (;;) {
        DWORD size = sizeof name;
        if (RegEnumKeyExA(k, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        DeleteTree(k, name);
    }
    RegCloseKey(k);
    RegDeleteKeyA(root, path);
}

// Atoms an earlier run of this program left are given up, so each case sees only its own.
void ForgetAtom(const char* name) {
    for (ATOM a; (a = GlobalFindAtomA(name)) != 0;) {
        GlobalDeleteAtom(a);
    }
}

struct NoAdapter {
    void SetUp() {
        DeleteTree(HKEY_LOCAL_MACHINE, BRAND_KEY);
        for (const char* a :
             {"ONE INSTALLED", "MORE INSTALLED", "CQI INSTALLED 0", "CQI INSTALLED 1"}) {
            ForgetAtom(a);
        }
    }
    void TearDown() { DeleteTree(HKEY_LOCAL_MACHINE, BRAND_KEY); }
};

// Command lines that touch nothing: their exit codes and printed texts.
QXCASE_F(utility, NoAdapter, ExitCodesAndTexts) {
    const std::string key101(101, 'A');
    struct Case {
        const char* args;
        DWORD exit;
        const char* out;
    } cases[] = {
        {"", 1, ""},
        {"RR 1", 4, ""},
        {"?", 1, ""},
        {"V", 0, "QC" QX_PRODUCT_CODE "51.EXE Variant 1, Version 7.86.38.623\r\n"},
        {"R 2", 2, ""},
        {"R 3", 4, ""},
        {"O 2", 2, ""},
        {"H", 2, "XXXXXX"},
        {"H 100", 4, ""},
        {"K 5 abcde x x x", 4, ""},
        {"K 1 abcdefabcdef x x x", 4, ""},
        {"M", 6, "XXXXXXXXXXXX"},
        {"W abcde", 2, ""}, // no profile: the driver key's, so the adapter check decides
    };
    std::string e101 = "E " + key101;
    for (const Case& c : cases) {
        CONTEXT(c.args);
        Run r = Utility(c.args);
        CHECK_EQ(r.exit, c.exit);
        CHECK_EQ(r.out, c.out);
    }
    CONTEXT(e101.substr(0, 8));
    CHECK_EQ(Utility(e101).exit, 4u);
    // None of them wrote anything.
    HKEY k = nullptr;
    CHECK_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, BRAND_KEY, 0, KEY_READ, &k), ERROR_FILE_NOT_FOUND);
}

// The installer's questions, answered with global atoms that outlive the utility.
QXCASE_F(utility, NoAdapter, AtomAnswers) {
    CHECK_EQ(Utility("#").exit, 301u);
    CHECK_NE(GlobalFindAtomA("ONE INSTALLED"), 0);
    CHECK_EQ(GlobalFindAtomA("MORE INSTALLED"), 0);

    CHECK_EQ(Utility("@").exit, 100u);
    CHECK_NE(GlobalFindAtomA("CQI INSTALLED 0"), 0);
    HKEY k = nullptr;
    REQUIRE_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CM_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                               &k, nullptr),
               ERROR_SUCCESS);
    const char version[] = "1.3.2";
    RegSetValueExA(k, "version", 0, REG_SZ, reinterpret_cast<const BYTE*>(version), sizeof version);
    RegCloseKey(k);
    CHECK_EQ(Utility("@").exit, 101u);
    CHECK_NE(GlobalFindAtomA("CQI INSTALLED 1"), 0);
    CHECK_EQ(GlobalFindAtomA("CQI INSTALLED 0"), 0) << "the earlier answer is taken away";
}

// With no adapter the keys go straight under the profile root, as a stored key text.
QXCASE_F(utility, NoAdapter, KeysWithoutAnAdapterGoUnderTheProfileRoot) {
    Run r = Utility("K 1 abcde x x x");
    CHECK_EQ(r.exit, 0u);
    HKEY k = nullptr;
    REQUIRE_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, PROFILE_ROOT, 0, KEY_READ, &k), ERROR_SUCCESS);
    char text[300] = {};
    DWORD size = sizeof text, type = 0;
    CHECK_EQ(
        RegQueryValueExA(k, "Encryption", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
        ERROR_SUCCESS);
    RegCloseKey(k);
    CHECK_EQ(type, static_cast<DWORD>(REG_SZ));
    CHECK_EQ(size, 103u);
    CHECK_EQ(std::string(text).size(), 102u);
}

} // namespace

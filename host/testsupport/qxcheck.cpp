/*
 * Keeps the registered cases, runs those that match a filter and prints their results and a
 * summary per family. The parts share one State, reached through S(): registration fills its list
 * before RunAll walks it, and RunAll points it at the current family and clears the failed flag
 * before each case. Checks and Failure objects then write their results there, and RunAll reads
 * them back once the case returns. State has no lock, so checks belong on the thread that runs the
 * case.
 */
#include "qxcheck.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>

#ifdef _WIN32
#include <windows.h>
#else
#include <filesystem>
#include <system_error>
#include <unistd.h>
#endif

namespace qxcheck {
namespace {

// One known difference for the summary. where ("file.cpp:12") and raw together identify it; what
// is raw made fit for one line.
struct Difference {
    std::string where;
    std::string raw;
    std::string what;
    std::string why;
};

// checks counts single comparisons, not cases: one case that makes 2 checks on each of 10 rows
// adds 1 to cases and 20 to checks.
struct FamilyTally {
    int cases = 0;
    int passed = 0;
    long checks = 0;
    std::vector<Difference> differences;
};

struct State {
    std::vector<CaseInfo> cases;
    const char* running = nullptr;
    std::vector<std::string> contexts;
    // Null outside a run of cases; CountCheck and NoteDifference then do nothing.
    FamilyTally* family = nullptr;
    bool failed = false;
};

// The state is built on first use, so static initialisers in other source files can register cases
// whatever order they run in.
State& S() {
    static State state;
    return state;
}

std::string Where(const char* file, int line) {
    std::string f = file;
    size_t slash = f.find_last_of("/\\");
    return (slash == std::string::npos ? f : f.substr(slash + 1)) + ":" + std::to_string(line);
}

#ifdef _WIN32
// A case that faults ends the run with its name instead of waiting on a debugger.
LONG WINAPI ReportFault(EXCEPTION_POINTERS* info) {
    std::printf("[CRASH ] %s: exception 0x%08lX at %p\n", S().running ? S().running : "?",
                static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                info->ExceptionRecord->ExceptionAddress);
    std::fflush(stdout);
    // Exit code 3 tells a crash from the 0 and 1 that RunAll returns.
    ExitProcess(3);
    return EXCEPTION_EXECUTE_HANDLER;
}
#endif

} // namespace

Platform Running() {
#ifdef _WIN32
    // Worked out once and kept. Wine's ntdll exports wine_get_version and Windows' does not.
    static const Platform platform = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") ? Platform::Wine
                                                                  : Platform::Windows;
    }();
    return platform;
#else
    return Platform::Host;
#endif
}

const char* PlatformName() {
    switch (Running()) {
    case Platform::Host:
        return "our host";
    case Platform::Wine:
        return "Wine";
    case Platform::Windows:
        return "Windows";
    }
    return "?";
}

// The returned count gives the case macros a value to initialise a static with, which is what
// makes registration run before main.
int Register(const CaseInfo& info) {
    S().cases.push_back(info);
    return static_cast<int>(S().cases.size());
}

bool CaseFailed() {
    return S().failed;
}

Context::Context(std::string what) {
    S().contexts.push_back(std::move(what));
}

// Removes the newest entry, so contexts must end in the reverse order of their making, as objects
// in nested blocks do.
Context::~Context() {
    S().contexts.pop_back();
}

Failure::Failure(const char* file, int line, std::string text)
    : file_(file), line_(line), text_(std::move(text)) {}

// Runs at the end of the check's full statement, when every << has already added to message_. For
// a fatal check that is still before the case's local contexts are destroyed, so their rows are
// printed too, outermost first.
Failure::~Failure() {
    S().failed = true;
    std::string out = Where(file_, line_) + ": failed: " + text_;
    if (!message_.empty()) {
        out += " -- " + message_;
    }
    for (const std::string& c : S().contexts) {
        out += "\n    in: " + c;
    }
    std::printf("%s\n", out.c_str());
    std::fflush(stdout);
}

void CountCheck() {
    if (S().family) {
        ++S().family->checks;
    }
}

Outcome CompareText(const char* a, const char* b, bool equal, const char* ta, const char* tb) {
    CountCheck();
    // strcmp never sees a null: two nulls are equal, and a null differs from "". Comparing same
    // with equal below lets one function serve both the equal and the differs checks.
    bool same = (a == nullptr || b == nullptr) ? a == b : std::strcmp(a, b) == 0;
    if (same == equal) {
        return {true, {}};
    }
    std::ostringstream os;
    os << ta << (equal ? " equals " : " differs from ") << tb << ": ";
    Print(os, a);
    os << " vs ";
    Print(os, b);
    return {false, os.str()};
}

Outcome Truth(bool value, bool wanted, const char* text) {
    CountCheck();
    if (value == wanted) {
        return {true, {}};
    }
    // The value shown is that of the expression without the "!": a false check on x that finds it
    // true reads "!x is true".
    return {false, std::string(wanted ? "" : "!") + text + " is " + (value ? "true" : "false")};
}

void NoteDifference(const char* file, int line, const std::string& what, const std::string& why) {
    if (!S().family) {
        return;
    }
    std::string where = Where(file, line);
    // Only the same text from the same line is dropped; a table row with other values on that line
    // gets its own entry.
    for (const Difference& d : S().family->differences) {
        if (d.where == where && d.raw == what) {
            return; // a row of a table seen again
        }
    }
    std::string shown;
    // A line break is written as the two characters \n, which keeps each difference on one line of
    // the summary.
    for (char c : what) {
        shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    S().family->differences.push_back({where, what, shown, why});
}

bool LeftOutOnWine(const char* file, int line, const char* what, const char* why) {
    // The note is made on every platform, so the summary lists the omission even where the check
    // does run.
    NoteDifference(file, line, std::string(what) + ": not run on Wine", why);
    return OnWine();
}

int RunAll(int argc, char** argv) {
    // An empty filter is found in every name, so it selects all cases.
    const char* filter = argc > 1 ? argv[1] : "";
    if (std::strcmp(filter, "--list") == 0) {
        for (const CaseInfo& c : S().cases) {
            std::printf("%s.%s\n", c.family, c.name);
        }
        return 0;
    }
#ifndef _WIN32
    // Our host keeps its Windows in a machine folder: a run gets one of its own unless told.
    std::string own;
    // own stays empty when QX_MACHINE is already set, and the removal at the end then leaves the
    // caller's folder alone. The process id keeps runs at the same time apart.
    if (std::getenv("QX_MACHINE") == nullptr) {
        const char* tmp = std::getenv("TMPDIR");
        own = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxcheck-machine-" +
              std::to_string(getpid());
        setenv("QX_MACHINE", own.c_str(), 1);
    }
#endif
#ifdef _WIN32
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(ReportFault);
#endif
    std::printf("running on %s\n", PlatformName());
    std::map<std::string, FamilyTally> families;
    // Families in the order they are first run, since the map would sort them by name.
    std::vector<std::string> order;
    int passed = 0, failed = 0;
    for (const CaseInfo& c : S().cases) {
        std::string full = std::string(c.family) + "." + c.name;
        if (full.find(filter) == std::string::npos) {
            continue;
        }
        if (!families.count(c.family)) {
            order.push_back(c.family);
        }
        // References into a std::map stay valid as later families are added, so the pointer kept
        // in State is good for the whole case.
        FamilyTally& tally = families[c.family];
        S().family = &tally;
        S().failed = false;
        S().running = full.c_str();
        std::printf("[ RUN  ] %s\n", full.c_str());
        // Flushed before the case starts, so its name is already out if the process dies in it.
        std::fflush(stdout);
        auto start = std::chrono::steady_clock::now();
        c.run();
        long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - start)
                                        .count());
        ++tally.cases;
        if (S().failed) {
            ++failed;
            std::printf("[ FAIL ] %s (%s, %ld ms)\n", full.c_str(), Where(c.file, c.line).c_str(),
                        ms);
        } else {
            ++passed;
            ++tally.passed;
            std::printf("[  OK  ] %s (%ld ms)\n", full.c_str(), ms);
        }
        std::fflush(stdout);
    }
    S().family = nullptr;
    for (const std::string& name : order) {
        const FamilyTally& t = families[name];
        std::printf("%s: %d of %d cases hold on %s, %ld answers checked", name.c_str(), t.passed,
                    t.cases, PlatformName(), t.checks);
        std::printf(", %d known differences from Windows\n",
                    static_cast<int>(t.differences.size()));
        for (const Difference& d : t.differences) {
            std::printf("  differs: %s: %s: %s\n", d.where.c_str(), d.what.c_str(), d.why.c_str());
        }
    }
#ifndef _WIN32
    if (!own.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(own, ec);
    }
#endif
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    // A run in which no case matched counts as failed, so a mistyped filter returns 1 and not 0.
    return failed == 0 && passed > 0 ? 0 : 1;
}

} // namespace qxcheck

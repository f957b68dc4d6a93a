// The Client Manager as a person starts it, on a system with no adapter: it comes up as the one
// instance (its named mutex), puts its icon into the tray, and a second start with "/q" ends it.
// Windows programs only: on our host the Client Manager's own tests run it in the machine. The
// tray as Wine shows it is written as tray-wine.png beside our own picture of the tray.
#include <windows.h>

#include <string>
#include <vector>

#include "package_support.h"
#include "qx_settings.h"
#include "qxcheck.h"

namespace {

// "Cm%s.exe" with the product code, as the Client Manager names its mutex and message.
const char* const INSTANCE = "Cmzeb.exe";

HANDLE Start(const std::string& args) {
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::string line = std::string(QX_CM_FILE) + (args.empty() ? "" : " " + args);
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi)) {
        return nullptr;
    }
    CloseHandle(pi.hThread);
    return pi.hProcess;
}

bool InstanceRuns() {
    HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, INSTANCE);
    if (m)
        CloseHandle(m);
    return m != nullptr;
}

// Waits up to `ms` for `what` to hold, letting Wine's other processes run.
template <typename F> bool WaitFor(F what, int ms) {
    for (int waited = 0; waited < ms; waited += 50) {
        if (what())
            return true;
        Sleep(50);
    }
    return what();
}

// Windows of a process that are visible on the screen.
struct Finder {
    DWORD pid;
    std::vector<HWND> found;
};
BOOL CALLBACK Collect(HWND w, LPARAM p) {
    Finder* f = reinterpret_cast<Finder*>(p);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == f->pid)
        f->found.push_back(w);
    return TRUE;
}

QXCASE(cm, StartsAloneShowsItsTrayIconAndEndsOnQ) {
    REQUIRE_FALSE(InstanceRuns());
    HANDLE first = Start("");
    REQUIRE(first != nullptr);
    CHECK(WaitFor(InstanceRuns, 15000)) << "the single-instance mutex " << INSTANCE;
    // The tray dialog is its main window: created, kept hidden.
    Finder windows{GetProcessId(first), {}};
    WaitFor(
        [&] {
            windows.found.clear();
            EnumWindows(Collect, reinterpret_cast<LPARAM>(&windows));
            return !windows.found.empty();
        },
        5000);
    CHECK(!windows.found.empty());
    CHECK_EQ(WaitForSingleObject(first, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "still running";
    // Wine's tray holds the icon the Client Manager added (its no-adapter state); a picture of
    // it for a look beside ours.
    HWND tray = nullptr;
    CHECK(WaitFor(
        [&] {
            tray = FindWindowA(nullptr, "Wine System Tray");
            return tray != nullptr;
        },
        10000))
        << "Wine shows a tray once a program adds an icon";
    if (tray) {
        Sleep(1000); // the icon's first tick
        CHECK(qxwine::Screenshot(tray, "tray-wine.png"));
    }

    // A second start only tells the first one and ends; "/q" makes the first one quit.
    HANDLE second = Start("/q");
    REQUIRE(second != nullptr);
    CHECK_EQ(WaitForSingleObject(second, 15000), static_cast<DWORD>(WAIT_OBJECT_0));
    CHECK_EQ(WaitForSingleObject(first, 15000), static_cast<DWORD>(WAIT_OBJECT_0))
        << "the first instance ended on /q";
    CHECK(WaitFor([] { return !InstanceRuns(); }, 5000)) << "its mutex is gone";
    if (WaitForSingleObject(first, 0) != WAIT_OBJECT_0)
        TerminateProcess(first, 1);
    CloseHandle(second);
    CloseHandle(first);
}

} // namespace

// Events and mutexes as the package relies on them, named ones above all (the Client Manager's
// single-instance mutex): one table for our host (CTest) and for Wine (the Wine stage). The
// waits here never block, so the cases need no clock.
#include <windows.h>

#include <vector>

#include "qxcheck.h"

namespace {

DWORD WINAPI TakeAndEnd(LPVOID mutex) {
    WaitForSingleObject(mutex, INFINITE);
    return 7;
}

DWORD WINAPI ReleaseForeign(LPVOID mutex) {
    SetLastError(0);
    return ReleaseMutex(mutex) ? 1 : GetLastError();
}

} // namespace

QXCASE(sync, WaitArgumentErrors) {
    HANDLE ev = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    HANDLE dup[] = {ev, ev};
    HANDLE bad[] = {ev, reinterpret_cast<HANDLE>(0x7777)};
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, ev);
    struct Case {
        DWORD count;
        const HANDLE* handles;
        BOOL all;
        DWORD result;
        DWORD error;
    } cases[] = {
        {0, dup, FALSE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {DWORD(many.size()), many.data(), FALSE, WAIT_FAILED, ERROR_INVALID_PARAMETER},
        {2, dup, TRUE, WAIT_FAILED, ERROR_INVALID_PARAMETER}, // one object twice, all
        {2, dup, FALSE, WAIT_OBJECT_0, 0},                    // ... is fine for any
        {2, bad, FALSE, WAIT_FAILED, ERROR_INVALID_HANDLE},
    };
    int row = 0;
    for (const Case& c : cases) {
        CONTEXT(qxcheck::Str("row ", row++));
        SetLastError(0);
        DWORD result = WaitForMultipleObjects(c.count, c.handles, c.all, 0);
        if (c.all && c.handles == dup) {
            // Windows refuses one object twice in a wait for all; Wine waits on it. The package
            // waits on one object at a time.
            CHECK_EQ_WINE(result, c.result, DWORD(WAIT_OBJECT_0),
                          "Wine takes one object named twice in a wait for all; the package "
                          "waits on one object at a time");
            continue;
        }
        CHECK_EQ(result, c.result);
        if (c.error) {
            CHECK_EQ(GetLastError(), c.error);
        }
    }
    CHECK_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    CHECK_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CHECK(CloseHandle(ev));
    CHECK_FALSE(CloseHandle(ev));
    CHECK_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    CHECK_EQ(WaitForSingleObject(ev, 0), WAIT_FAILED);
    CHECK_FALSE(SetEvent(ev));
    CHECK_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
}

QXCASE(sync, NamedObjectsShareOneNamespace) {
    SetLastError(1234);
    HANDLE a = CreateEventA(nullptr, TRUE, FALSE, "Local\\QxEvent");
    REQUIRE_NE(a, nullptr);
    CHECK_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    HANDLE b = CreateEventA(nullptr, FALSE, TRUE, "QxEvent"); // same object; flags ignored
    REQUIRE_NE(b, nullptr);
    CHECK_NE(a, b);
    CHECK_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    CHECK_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT); // not set by the second create
    SetEvent(a);
    CHECK_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    CHECK_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0); // still manual-reset

    // Names are case-sensitive, and one name cannot be two kinds.
    HANDLE other = CreateEventA(nullptr, TRUE, FALSE, "qxevent");
    CHECK_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    CHECK_EQ(CreateMutexA(nullptr, FALSE, "QxEvent"), nullptr);
    CHECK_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

    // The name lives as long as a handle does.
    CloseHandle(a);
    CloseHandle(b);
    HANDLE c = CreateEventA(nullptr, TRUE, FALSE, "QxEvent");
    CHECK_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    CHECK_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
    CloseHandle(c);
    CloseHandle(other);
}

QXCASE(sync, NamedMutexOwnershipComesOnlyWithCreation) {
    HANDLE first = CreateMutexA(nullptr, TRUE, "QxSingleInstance");
    CHECK_EQ(GetLastError(), DWORD(ERROR_SUCCESS));
    HANDLE again = CreateMutexA(nullptr, TRUE, "QxSingleInstance");
    CHECK_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    CHECK(ReleaseMutex(first));
    CHECK_FALSE(ReleaseMutex(again)); // the second create did not take it again
    CHECK_EQ(GetLastError(), DWORD(ERROR_NOT_OWNER));
    CloseHandle(first);
    CloseHandle(again);
}

QXCASE(sync, MutexOwnershipRecursionAndAbandonment) {
    HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
    CHECK_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    CHECK_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); // recursive
    HANDLE t = CreateThread(nullptr, 0, ReleaseForeign, m, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    DWORD code = 0;
    GetExitCodeThread(t, &code);
    CHECK_EQ(code, DWORD(ERROR_NOT_OWNER));
    CloseHandle(t);
    CHECK(ReleaseMutex(m));
    CHECK(ReleaseMutex(m));
    CHECK_FALSE(ReleaseMutex(m));

    t = CreateThread(nullptr, 0, TakeAndEnd, m, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    CHECK_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
    CHECK(ReleaseMutex(m));
    CloseHandle(t);
    CloseHandle(m);
}

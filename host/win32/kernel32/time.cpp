// Time of day and tick counts, all read from the machine clock.
#include <windows.h>

#include "sched/sched.h"

namespace {

// The machine was booted a minute before its clock started.
constexpr uint64_t BOOT_TICKS_MS = 60000;
constexpr int64_t NS_PER_S = 1000000000;
constexpr int64_t QPC_FREQUENCY = 10000000; // 100 ns counts

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int* year, unsigned* month, unsigned* day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = int(int64_t(yoe) + era * 400 + (*month <= 2));
}

void FillSystemTime(LPSYSTEMTIME st) {
    int64_t ns = qxsched::WallTimeNs();
    int64_t secs = ns >= 0 ? ns / NS_PER_S : -((-ns + NS_PER_S - 1) / NS_PER_S);
    int64_t rem = ns - secs * NS_PER_S;
    int64_t days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
    int64_t sod = secs - days * 86400;
    int year;
    unsigned month, day;
    CivilFromDays(days, &year, &month, &day);
    st->wYear = WORD(year);
    st->wMonth = WORD(month);
    st->wDay = WORD(day);
    st->wDayOfWeek = WORD(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    st->wHour = WORD(sod / 3600);
    st->wMinute = WORD(sod / 60 % 60);
    st->wSecond = WORD(sod % 60);
    st->wMilliseconds = WORD(rem / 1000000);
}

} // namespace

extern "C" DWORD WINAPI GetTickCount(void) {
    // Wraps at 2^32 ms (49.7 days) as Windows does.
    return DWORD(BOOT_TICKS_MS + qxsched::NowNs() / 1000000);
}

// The machine runs on UTC, so local time and system time agree.
extern "C" void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
    FillSystemTime(lpSystemTime);
}
extern "C" void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
    FillSystemTime(lpSystemTime);
}

extern "C" BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
    if (!lpPerformanceCount) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    lpPerformanceCount->QuadPart = LONGLONG(qxsched::NowNs() / (NS_PER_S / QPC_FREQUENCY));
    return TRUE;
}

extern "C" BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
    if (!lpFrequency) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    lpFrequency->QuadPart = QPC_FREQUENCY;
    return TRUE;
}

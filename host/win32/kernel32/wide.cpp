// The UTF-16 forms of the version and folder queries: the same answers as the ANSI forms, each
// character widened from Windows-1252.
#include <windows.h>

#include "resource.h"

#include <cstring>

namespace {

void Widen(const char* text, WCHAR* out, size_t room) {
    size_t i = 0;
    for (; text[i] != '\0' && i + 1 < room; ++i)
        out[i] = qxhost::Cp1252ToWide(static_cast<unsigned char>(text[i]));
    out[i] = 0;
}

} // namespace

extern "C" BOOL WINAPI GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
    if (!lpVersionInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    bool extended = size == sizeof(OSVERSIONINFOEXW);
    if (size != sizeof(OSVERSIONINFOW) && !extended) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    OSVERSIONINFOEXA a;
    std::memset(&a, 0, sizeof a);
    a.dwOSVersionInfoSize = sizeof a;
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&a)))
        return FALSE;
    lpVersionInformation->dwMajorVersion = a.dwMajorVersion;
    lpVersionInformation->dwMinorVersion = a.dwMinorVersion;
    lpVersionInformation->dwBuildNumber = a.dwBuildNumber;
    lpVersionInformation->dwPlatformId = a.dwPlatformId;
    std::memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
    Widen(a.szCSDVersion, lpVersionInformation->szCSDVersion, 128);
    if (extended) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXW>(lpVersionInformation);
        ex->wServicePackMajor = a.wServicePackMajor;
        ex->wServicePackMinor = a.wServicePackMinor;
        ex->wSuiteMask = a.wSuiteMask;
        ex->wProductType = a.wProductType;
        ex->wReserved = a.wReserved;
    }
    return TRUE;
}

extern "C" UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
    char path[MAX_PATH];
    UINT n = GetSystemDirectoryA(path, sizeof path);
    if (n == 0 || n >= sizeof path)
        return 0;
    if (!lpBuffer || uSize <= n)
        return n + 1;
    Widen(path, lpBuffer, uSize);
    return n;
}

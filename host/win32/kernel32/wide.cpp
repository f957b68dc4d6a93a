// The UTF-16 forms of the version and folder queries: the same answers as the ANSI forms, each
// character widened from Windows-1252.
#include <windows.h>

#include "resource.h"

#include <cstring>

namespace {

// Answers the wide version and folder queries by calling the ANSI function and widening its text,
// so both forms give the same result. Widen cuts the text at room - 1 characters and writes a
// terminator even for empty text, so room must be at least 1. The two conversion functions at the
// end do not use it: they work on counted text, which may hold zeros, and fail instead of
// truncating.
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
    // The extended ANSI record is requested whichever size the caller passed, so one call supplies
    // the fields for both layouts.
    OSVERSIONINFOEXA a;
    std::memset(&a, 0, sizeof a);
    a.dwOSVersionInfoSize = sizeof a;
    if (!GetVersionExA(reinterpret_cast<LPOSVERSIONINFOA>(&a)))
        return FALSE;
    lpVersionInformation->dwMajorVersion = a.dwMajorVersion;
    lpVersionInformation->dwMinorVersion = a.dwMinorVersion;
    lpVersionInformation->dwBuildNumber = a.dwBuildNumber;
    lpVersionInformation->dwPlatformId = a.dwPlatformId;
    // Widen stops after the terminator, so clearing first keeps the caller's old contents out of
    // the rest of the array.
    std::memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
    Widen(a.szCSDVersion, lpVersionInformation->szCSDVersion, 128);
    // These fields lie beyond the end of the plain record and may be written only when the
    // caller's size says they exist.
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
    // n leaves out the terminator. For a 19-character path, a uSize of 19 returns 20, the room
    // needed, and a uSize of 20 copies the path and returns 19.
    if (!lpBuffer || uSize <= n)
        return n + 1;
    Widen(path, lpBuffer, uSize);
    return n;
}

// The ANSI code page is Windows-1252: one byte is one UTF-16 unit, both ways.
extern "C" int WINAPI MultiByteToWideChar(UINT CodePage, DWORD, LPCSTR lpMultiByteStr,
                                          int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar) {
    if (CodePage != CP_ACP || lpMultiByteStr == nullptr || cbMultiByte == 0 || cbMultiByte < -1 ||
        cchWideChar < 0 || (cchWideChar > 0 && lpWideCharStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // With -1 the terminator is converted and counted, so "abc" gives 4; with an explicit 3 the
    // result is 3 and no terminator is added.
    const size_t length =
        cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : static_cast<size_t>(cbMultiByte);
    if (cchWideChar == 0)
        return static_cast<int>(length);
    // Checked before the loop, so a buffer that is too small is left untouched.
    if (length > static_cast<size_t>(cchWideChar)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < length; ++i)
        lpWideCharStr[i] = qxhost::Cp1252ToWide(static_cast<unsigned char>(lpMultiByteStr[i]));
    return static_cast<int>(length);
}

extern "C" int WINAPI WideCharToMultiByte(UINT CodePage, DWORD, LPCWSTR lpWideCharStr,
                                          int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                          LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar) {
    if (CodePage != CP_ACP || lpWideCharStr == nullptr || cchWideChar == 0 || cchWideChar < -1 ||
        cbMultiByte < 0 || (cbMultiByte > 0 && lpMultiByteStr == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = 0;
    if (cchWideChar == -1) {
        while (lpWideCharStr[length] != 0)
            ++length;
        ++length;
    } else {
        length = static_cast<size_t>(cchWideChar);
    }
    // Cleared ahead of the size query and the room check, so the caller's flag is set on those
    // returns too.
    if (lpUsedDefaultChar != nullptr)
        *lpUsedDefaultChar = FALSE;
    if (cbMultiByte == 0)
        return static_cast<int>(length);
    if (length > static_cast<size_t>(cbMultiByte)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < length; ++i) {
        char c = qxhost::WideTo1252(lpWideCharStr[i]);
        // A '?' result marks a character with no Windows-1252 form, unless the source really was
        // '?', which is kept and does not raise the flag.
        if (c == '?' && lpWideCharStr[i] != u'?') {
            if (lpDefaultChar != nullptr)
                c = *lpDefaultChar;
            if (lpUsedDefaultChar != nullptr)
                *lpUsedDefaultChar = TRUE;
        }
        lpMultiByteStr[i] = c;
    }
    return static_cast<int>(length);
}

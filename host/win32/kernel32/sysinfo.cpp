// The Windows version and computer name the machine reports, from its machine.ini.
#include <windows.h>

#include "machine/machine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Missing settings mean Windows XP with Service Pack 2.
constexpr long DEFAULT_PLATFORM = VER_PLATFORM_WIN32_NT;
constexpr long DEFAULT_MAJOR = 5;
constexpr long DEFAULT_MINOR = 1;
constexpr long DEFAULT_BUILD = 2600;
const char* const DEFAULT_CSD = "Service Pack 2";
const char* const DEFAULT_COMPUTER_NAME = "QXMACHINE";

// "Service Pack 3" gives 3; anything else 0.
WORD ServicePackMajor(const std::string& csd) {
    static const char PREFIX[] = "Service Pack ";
    // sizeof counts the literal's terminator, so the 1 taken off leaves the 13 visible characters.
    // The match is case-sensitive, and a shorter string fails it, which keeps the offset used
    // below inside the string.
    if (csd.compare(0, sizeof PREFIX - 1, PREFIX) != 0)
        return 0;
    // strtoul stops at the first non-digit, so text after the number is ignored, and a prefix with
    // no number after it gives 0.
    return static_cast<WORD>(std::strtoul(csd.c_str() + sizeof PREFIX - 1, nullptr, 10));
}

} // namespace

extern "C" BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA lpVersionInformation) {
    if (!lpVersionInformation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD size = lpVersionInformation->dwOSVersionInfoSize;
    // The caller must set the size field before the call, since it tells which of the two layouts
    // the buffer holds. Any other size is refused with the structure left untouched.
    if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    using qxhost::MachineSetting;
    using qxhost::MachineSettingInt;
    DWORD platform = static_cast<DWORD>(MachineSettingInt("windows", "platform", DEFAULT_PLATFORM));
    DWORD major = static_cast<DWORD>(MachineSettingInt("windows", "major", DEFAULT_MAJOR));
    DWORD minor = static_cast<DWORD>(MachineSettingInt("windows", "minor", DEFAULT_MINOR));
    // The mask keeps the build out of the high word, where the 9x branch below packs the version:
    // 4.10 build 2222 becomes 0x040A08AE.
    DWORD build = static_cast<DWORD>(MachineSettingInt("windows", "build", DEFAULT_BUILD)) & 0xFFFF;
    std::string csd = MachineSetting("windows", "csd", DEFAULT_CSD);

    lpVersionInformation->dwMajorVersion = major;
    lpVersionInformation->dwMinorVersion = minor;
    // The 9x family reports major and minor in the high word of the build number.
    lpVersionInformation->dwBuildNumber =
        platform == VER_PLATFORM_WIN32_WINDOWS
            ? ((major & 0xFF) << 24) | ((minor & 0xFF) << 16) | build
            : build;
    lpVersionInformation->dwPlatformId = platform;
    // A long setting is cut to leave room for the terminator, which the memset supplies.
    size_t n = std::min(csd.size(), sizeof lpVersionInformation->szCSDVersion - 1);
    std::memset(lpVersionInformation->szCSDVersion, 0, sizeof lpVersionInformation->szCSDVersion);
    std::memcpy(lpVersionInformation->szCSDVersion, csd.data(), n);

    // The larger structure starts with the same fields, so only its tail remains to be filled.
    // Writing that tail for a caller who gave the smaller size would run past its buffer.
    if (size == sizeof(OSVERSIONINFOEXA)) {
        auto* ex = reinterpret_cast<LPOSVERSIONINFOEXA>(lpVersionInformation);
        ex->wServicePackMajor = ServicePackMajor(csd);
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0;
        ex->wProductType = platform == VER_PLATFORM_WIN32_NT ? 1 : 0; // a workstation
        ex->wReserved = 0;
    }
    return TRUE;
}

// The NetBIOS form of the name: upper case, at most MAX_COMPUTERNAME_LENGTH characters.
extern "C" BOOL WINAPI GetComputerNameA(LPSTR lpBuffer, LPDWORD nSize) {
    if (!nSize) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string name = qxhost::MachineSetting("computer", "name", DEFAULT_COMPUTER_NAME);
    // A setting that is present but empty also falls back to the default.
    if (name.empty())
        name = DEFAULT_COMPUTER_NAME;
    if (name.size() > MAX_COMPUTERNAME_LENGTH)
        name.resize(MAX_COMPUTERNAME_LENGTH);
    // Only ASCII letters change; other bytes pass through as they are.
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    DWORD needed = static_cast<DWORD>(name.size() + 1);
    // Here the size reported includes the terminator, but on success it does not: "QXMACHINE"
    // needs 10 and returns 9. Testing this before the buffer pointer lets a caller pass NULL with
    // size 0 to learn the length.
    if (*nSize < needed) {
        *nSize = needed;
        SetLastError(ERROR_BUFFER_OVERFLOW);
        return FALSE;
    }
    if (!lpBuffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::memcpy(lpBuffer, name.c_str(), needed);
    *nSize = needed - 1;
    return TRUE;
}

// The device co-installer. Setup calls it while it installs, finishes installing or removes the
// adapter: it writes the driver key's install-time values on Windows XP, removes the device's
// hardware-profile keys at removal on the systems before XP, and at the end of the new-device
// wizard starts the Control Panel applet and waits until its profile window has come and gone,
// so that the user sets up the first profile before the wizard finishes. Every failure is
// silent: the installation goes on whatever happens here.
#include <windows.h>

#include <setupapi.h>
#include <winsvc.h>

#include "build_settings.h"

extern "C" __declspec(dllexport) BOOL CALLBACK EnumWindowsProc(HWND window, LPARAM parameter);

namespace {

// OS types, as the package's tools detect them.
constexpr DWORD OS_UNKNOWN = 0;
constexpr DWORD OS_WIN95 = 1;
constexpr DWORD OS_WIN98 = 2;
constexpr DWORD OS_WINNT = 4;
constexpr DWORD OS_WIN2000 = 8;
constexpr DWORD OS_WINXP = 32;

using qxdci::WRITES_USB_FLAGS;

// The build's hardware ids travel with the module as part of its build settings; nothing here
// reads them.
[[gnu::used]] const char* const* const g_HardwareIds = qxdci::HARDWARE_IDS;

// This build's applet, started through the Control Panel program.
const char CONTROL_PROGRAM[] = "\\control.exe";
// The applet's profile dialog and its wizard carry this caption, and no other window of the
// system does.
const char PROFILE_WINDOW_CAPTION[] = "Add/Edit Configuration Profile";

constexpr DWORD APPEAR_MS = 5000;
constexpr DWORD CLOSE_LIMIT_MS = 1800000;
constexpr DWORD POLL_MS = 1000;
constexpr int MISSES_TO_CLOSE = 5;

constexpr DWORD XP_FIRST_BUILD = 2600;

// Process-wide state: the OS type of the current call and the enumeration's answer.
DWORD g_OsType = OS_UNKNOWN;
DWORD g_WindowFound = 0;

DWORD DetectOsType() {
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!GetVersionExW(&version))
        return OS_UNKNOWN;
    DWORD major = version.dwMajorVersion;
    DWORD minor = version.dwMinorVersion;
    switch (version.dwPlatformId) {
    case VER_PLATFORM_WIN32_WINDOWS:
        return major > 4 || (major == 4 && minor >= 10) ? OS_WIN98 : OS_WIN95;
    case VER_PLATFORM_WIN32_NT:
        if (major > 4)
            return minor > 0 ? OS_WINXP : OS_WIN2000;
        return OS_WINNT;
    default:
        return OS_UNKNOWN;
    }
}

// A wide copy of an ASCII text; `room` counts characters with the terminator.
bool Widen(const char* text, WCHAR* out, size_t room) {
    size_t i = 0;
    for (; text[i] != '\0'; ++i) {
        if (i + 1 >= room)
            return false;
        out[i] = static_cast<WCHAR>(static_cast<unsigned char>(text[i]));
    }
    out[i] = 0;
    return true;
}

// A REG_SZ of exactly one UTF-16 character, without a terminator, as the driver expects it.
void WriteOneCharacter(HKEY key, const char* name, char value) {
    WCHAR wideName[16];
    if (!Widen(name, wideName, 16))
        return;
    const WCHAR data[1] = {static_cast<WCHAR>(value)};
    RegSetValueExW(key, wideName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data), sizeof data);
}

HKEY OpenDriverKey(HDEVINFO set, PSP_DEVINFO_DATA data, REGSAM access) {
    HKEY key = SetupDiOpenDevRegKey(set, data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, access);
    return key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE) ? nullptr : key;
}

// DIF_INSTALLDEVICE: on Windows XP, "UsbFlags" (USB build) and then "RTM". Windows 2000 opens
// and closes the key without a change.
void WriteDriverKeyValues(HDEVINFO set, PSP_DEVINFO_DATA data) {
    if (g_OsType != OS_WIN2000 && g_OsType != OS_WINXP)
        return;
    HKEY key = OpenDriverKey(set, data, KEY_SET_VALUE);
    if (key == nullptr)
        return;
    if (g_OsType == OS_WINXP) {
        OSVERSIONINFOEXW version = {};
        version.dwOSVersionInfoSize = sizeof version;
        if (GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&version))) {
            if (WRITES_USB_FLAGS)
                WriteOneCharacter(key, "UsbFlags", version.wServicePackMajor == 0 ? '0' : '2');
            bool firstRelease = version.dwBuildNumber == XP_FIRST_BUILD &&
                                version.wServicePackMajor == 0 && version.wServicePackMinor == 0;
            WriteOneCharacter(key, "RTM", firstRelease ? '1' : '0');
        }
    }
    RegCloseKey(key);
}

// The Wireless Zero Configuration service's state; 0 when it cannot be asked, which counts as
// not stopped.
DWORD ZeroConfigState() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, "ServicesActive", SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr)
        return 0;
    DWORD state = 0;
    SC_HANDLE service = OpenServiceA(manager, "WZCSVC", SERVICE_ALL_ACCESS);
    if (service != nullptr) {
        SERVICE_STATUS status = {};
        if (QueryServiceStatus(service, &status))
            state = status.dwCurrentState;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return state;
}

// On Windows XP an adapter set up for base-station work ("APMode" in its driver key) is left to
// Zero Configuration while that runs.
bool AppletStartSuppressed(HDEVINFO set, PSP_DEVINFO_DATA data) {
    if (g_OsType != OS_WINXP)
        return false;
    bool apMode = true; // a key that cannot be opened counts as having the value
    HKEY key = OpenDriverKey(set, data, KEY_QUERY_VALUE);
    if (key != nullptr) {
        DWORD value = 0;
        DWORD size = sizeof value;
        apMode = RegQueryValueExA(key, "APMode", nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                                  &size) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    return apMode && ZeroConfigState() != SERVICE_STOPPED;
}

bool PollProfileWindow() {
    g_WindowFound = 0;
    EnumWindows(EnumWindowsProc, 0);
    return g_WindowFound != 0;
}

// Holds the wizard's finish page: up to 5 s for the window to come, then until it has been gone
// for 5 polls in a row (at most 30 minutes). A window that has not come by then still gets the
// 5 polls (about 4 s more): an applet slow to start may show it yet.
void WaitForProfileWindow() {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < APPEAR_MS) {
        if (PollProfileWindow())
            break;
        Sleep(POLL_MS);
    }
    start = GetTickCount();
    int misses = MISSES_TO_CLOSE;
    while (GetTickCount() - start < CLOSE_LIMIT_MS) {
        if (PollProfileWindow())
            misses = MISSES_TO_CLOSE;
        else if (--misses == 0)
            return;
        Sleep(POLL_MS);
    }
}

// The Control Panel program by its full path in the system folder, never by a search, with
// this build's applet.
void StartApplet() {
    WCHAR command[MAX_PATH + 64];
    command[0] = '"';
    UINT n = GetSystemDirectoryW(command + 1, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return;
    char tail[64];
    static_assert(sizeof CONTROL_PROGRAM + sizeof qxdci::APPLET_FORMAT +
                      sizeof qxdci::PRODUCT_CODE + 2 <=
                  sizeof tail);
    size_t t = 0;
    for (const char* p = CONTROL_PROGRAM; *p; ++p)
        tail[t++] = *p;
    tail[t++] = '"';
    tail[t++] = ' ';
    // The applet's name: the build's format filled with the product code.
    for (const char* p = qxdci::APPLET_FORMAT; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            for (const char* c = qxdci::PRODUCT_CODE; *c; ++c)
                tail[t++] = *c;
            ++p;
        } else {
            tail[t++] = *p;
        }
    }
    tail[t] = '\0';
    if (!Widen(tail, command + 1 + n, sizeof command / sizeof command[0] - 1 - n))
        return;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    WaitForProfileWindow();
}

} // namespace

// Marks the applet's profile window found. Only the whole caption counts: a window whose title
// merely contains the words is some other program's.
extern "C" __declspec(dllexport) BOOL CALLBACK EnumWindowsProc(HWND window, LPARAM parameter) {
    (void)parameter;
    WCHAR title[256];
    int length = GetWindowTextW(window, title, 256);
    WCHAR caption[sizeof PROFILE_WINDOW_CAPTION];
    Widen(PROFILE_WINDOW_CAPTION, caption, sizeof PROFILE_WINDOW_CAPTION);
    bool same = length == static_cast<int>(sizeof PROFILE_WINDOW_CAPTION - 1);
    for (int i = 0; same && i < length; ++i)
        same = title[i] == caption[i];
    if (same)
        g_WindowFound = 1;
    return TRUE;
}

extern "C" __declspec(dllexport) DWORD CALLBACK
    QXDeviceCoInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet,
                        PSP_DEVINFO_DATA DeviceInfoData, PCOINSTALLER_CONTEXT_DATA Context) {
    (void)Context;
    g_OsType = DetectOsType();
    switch (InstallFunction) {
    case DIF_INSTALLDEVICE:
        WriteDriverKeyValues(DeviceInfoSet, DeviceInfoData);
        break;
    case DIF_REMOVE:
        if (g_OsType != OS_WINXP)
            SetupDiDeleteDevRegKey(DeviceInfoSet, DeviceInfoData, DICS_FLAG_CONFIGSPECIFIC,
                                   0xFFFFFFFF, DIREG_BOTH);
        break;
    case DIF_NEWDEVICEWIZARD_FINISHINSTALL:
        if (!AppletStartSuppressed(DeviceInfoSet, DeviceInfoData))
            StartApplet();
        break;
    default:
        break;
    }
    return NO_ERROR;
}

#include "os.h"

#include <stdio.h>
#include <string.h>

namespace {

// Rewritten by every detection; the library and the tools keep their own caches on top.
int g_osType = OS_UNKNOWN;
char g_osText[OS_TEXT_SIZE] = "";

void FormatOSText(const char* family, const OSVERSIONINFOA& info) {
    // The service-pack text comes from the system; never trust it to be terminated.
    char csd[sizeof(info.szCSDVersion) + 1];
    memcpy(csd, info.szCSDVersion, sizeof(info.szCSDVersion));
    csd[sizeof(info.szCSDVersion)] = '\0';
    // Formatted in full, then cut to the 127 characters the text may have.
    char full[sizeof(csd) + 64];
    snprintf(full, sizeof(full), "%s Version %ld.%02ld %s Build %u", family,
             static_cast<long>(info.dwMajorVersion), static_cast<long>(info.dwMinorVersion), csd,
             static_cast<unsigned>(LOWORD(info.dwBuildNumber)));
    size_t length = strnlen(full, sizeof(g_osText) - 1);
    memcpy(g_osText, full, length);
    g_osText[length] = '\0';
}

} // namespace

int DetectOSType(char* text, size_t size) {
    g_osType = OS_UNKNOWN;
    OSVERSIONINFOA info;
    memset(&info, 0, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExA(&info)) {
        snprintf(g_osText, sizeof(g_osText), "Unknown OS!");
    } else if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        if (info.dwMajorVersion > 4 || (info.dwMajorVersion == 4 && info.dwMinorVersion > 9)) {
            g_osType = OS_WIN98;
            FormatOSText("WIN98", info);
        } else {
            g_osType = OS_WIN95;
            FormatOSText("WIN95", info);
        }
    } else if (info.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        if (info.dwMajorVersion > 4) {
            if (info.dwMinorVersion != 0) {
                g_osType = OS_WIN2001;
                FormatOSText("WIN2001", info);
            } else {
                g_osType = OS_WIN2000;
                FormatOSText("WIN2000", info);
            }
        } else {
            g_osType = OS_WINNT;
            FormatOSText("WINNT", info);
        }
    }
    // Any other platform leaves the previous text in place: only the type says "unknown".
    if (text != nullptr && size > 0) {
        snprintf(text, size, "%s", g_osText);
    }
    return g_osType;
}

int ModuleOSType() {
    if (g_osType == OS_UNKNOWN) {
        DetectOSType(nullptr, 0);
    }
    return g_osType;
}

const char* ModuleOSText() {
    return g_osText;
}

// The resource module, message boxes and help of the applet.
#include "resources.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "instance.h"
#include "qx_settings.h"

namespace {

// Decides which module supplies the applet's dialogs and strings, and shows message boxes and
// help. ResourceInstance looks for a language module beside the applet, compares the product
// versions of the two files and loads it only on a match; otherwise the applet's own module
// serves. That choice and the help file's name are worked out on first use and kept in these
// globals. FreeResourceModule undoes the module choice but leaves the help name.
HMODULE g_ResourceModule = nullptr; // loaded by this applet
// Set before the search starts, so a failed search is remembered too and the files are not
// examined again.
bool g_ResourceChosen = false;
char g_HelpFile[MAX_PATH] = "";

// The most significant product-version double word of a file's fixed version record; false
// when the file has none.
bool ProductVersionOf(const char* path, DWORD* versionMs) {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(path, &handle);
    if (size == 0 || size > 64 * 1024)
        return false;
    BYTE* block = new BYTE[size];
    bool ok = false;
    if (GetFileVersionInfoA(path, 0, size, block)) {
        VS_FIXEDFILEINFO* info = nullptr;
        UINT length = 0;
        // info points into block, so the version has to be copied out before the block is deleted.
        if (VerQueryValueA(block, "\\", reinterpret_cast<void**>(&info), &length) &&
            info != nullptr && length >= sizeof(VS_FIXEDFILEINFO)) {
            *versionMs = info->dwProductVersionMS;
            ok = true;
        }
    }
    delete[] block;
    return ok;
}

} // namespace

bool ResourceModuleName(char* name, size_t size) {
    // Nine fixed characters, a three-character code and the terminator: 9 + 3 + 1 = 13.
    if (size < 13)
        return false;
    int n = snprintf(name, size, "QN%sNLS.DLL", QX_PRODUCT_CODE);
    return n > 0 && static_cast<size_t>(n) < size;
}

bool ProductVersionsMatch(DWORD resourceVersionMs, DWORD appletVersionMs) {
    // Minor 85 becomes 86 and suits an applet of 86; 84 stays 84 and 87 becomes 88, so both are
    // refused.
    const DWORD resourceMinor = LOWORD(resourceVersionMs) + (LOWORD(resourceVersionMs) % 2);
    const DWORD appletMinor = LOWORD(appletVersionMs) + (LOWORD(appletVersionMs) % 2);
    return HIWORD(resourceVersionMs) == HIWORD(appletVersionMs) && resourceMinor == appletMinor;
}

HINSTANCE ResourceInstance() {
    if (!g_ResourceChosen) {
        g_ResourceChosen = true;
        // Only the applet's own folder: a module of that name elsewhere on the search path (the
        // current folder, the caller's) must not supply what this applet shows.
        char own[MAX_PATH] = "";
        char name[MAX_PATH] = "";
        DWORD n = GetModuleFileNameA(AppletInstance(), own, sizeof(own));
        // A return equal to the buffer size means the path was cut, so it counts as a failure.
        char* slash = n > 0 && n < sizeof(own) ? strrchr(own, '\\') : nullptr;
        char path[MAX_PATH] = "";
        DWORD ownVersion = 0, resourceVersion = 0;
        // The order matters: slash is tested before the folder length is computed from it, and
        // path is complete before its version is read.
        if (slash != nullptr && ResourceModuleName(name, sizeof(name)) &&
            snprintf(path, sizeof(path), "%.*s\\%s", static_cast<int>(slash - own), own, name) <
                static_cast<int>(sizeof(path)) &&
            ProductVersionOf(own, &ownVersion) && ProductVersionOf(path, &resourceVersion) &&
            ProductVersionsMatch(resourceVersion, ownVersion))
            g_ResourceModule = LoadLibraryA(path);
    }
    return g_ResourceModule != nullptr ? g_ResourceModule : AppletInstance();
}

void FreeResourceModule() {
    if (g_ResourceModule != nullptr)
        FreeLibrary(g_ResourceModule);
    // Clearing both lets a later ResourceInstance search again instead of answering a freed
    // handle.
    g_ResourceModule = nullptr;
    g_ResourceChosen = false;
}

int ResourceMessageBox(HINSTANCE module, UINT textId, HWND owner, UINT captionId, UINT flags, ...) {
    char caption[257] = "";
    char format[513] = "";
    char text[1025] = "";
    if (LoadStringA(module, captionId, caption, sizeof(caption)) <= 0)
        caption[0] = '\0';
    if (LoadStringA(module, textId, format, sizeof(format)) <= 0)
        format[0] = '\0';
    va_list args;
    va_start(args, flags);
    // The format comes from the string table, so the caller's arguments must fit that string's
    // placeholders in whichever module is passed.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return MessageBoxA(owner, text, caption, flags);
}

const char* SelectHelpFile() {
    if (g_HelpFile[0] != '\0')
        return g_HelpFile;
    // Stored first, so the early return below still answers a usable name.
    snprintf(g_HelpFile, sizeof(g_HelpFile), "%s", APPLET_HELP_FILE);
    char folder[MAX_PATH] = "";
    UINT n = GetSystemDirectoryA(folder, sizeof(folder));
    if (n == 0 || n >= sizeof(folder))
        return g_HelpFile;
    char local[MAX_PATH] = "";
    // The precision of 5 keeps "QN" and the three-character code and drops ".HLP".
    snprintf(local, sizeof(local), "%.5sNLS.HLP", APPLET_HELP_FILE);
    char path[2 * MAX_PATH] = "";
    snprintf(path, sizeof(path), "%s\\%s", folder, local);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path, &found);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        snprintf(g_HelpFile, sizeof(g_HelpFile), "%s", local);
    }
    return g_HelpFile;
}

int ShowAppletHelp(HWND window, DWORD topic) {
    WinHelpA(window, SelectHelpFile(), HELP_CONTEXT, topic);
    return 1;
}

void ShowControlHelp(HWND control, const DWORD* table) {
    WinHelpA(control, SelectHelpFile(), HELP_WM_HELP, reinterpret_cast<ULONG_PTR>(table));
}

int DialogWarning(HWND owner, UINT textId, UINT captionId) {
    return ResourceMessageBox(ResourceInstance(), textId, owner, captionId,
                              MB_ICONWARNING | MB_SETFOREGROUND);
}

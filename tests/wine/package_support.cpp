/*
 * Gives the check programs one set of helpers over two hosts, chosen by _WIN32. Windows builds
 * find modules already in place and take screenshots from the desktop; the other build rewrites
 * the machine's settings and copies modules into its system folder. There UseRequestedWindows
 * closes and reopens the machine. The scratch folder and registry helpers are common to both
 * builds and use plain Windows and C runtime calls. ScratchFolder changes the process-wide current
 * directory, so nested instances must end in reverse order.
 */
#include "package_support.h"

#include "png_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <direct.h>
#include <io.h>

#ifndef _WIN32
#include "machine/machine.h"
#include "win32/kernel32/paths.h"

#include <filesystem>
#include <fstream>
#endif

namespace qxwine {
namespace {

const WindowsVersion VERSIONS[] = {
    {"winxp", VER_PLATFORM_WIN32_NT, 5, 1, 2600, "Service Pack 3"},
    {"win2k", VER_PLATFORM_WIN32_NT, 5, 0, 2195, "Service Pack 4"},
    {"nt40", VER_PLATFORM_WIN32_NT, 4, 0, 1381, "Service Pack 6a"},
    {"win2003", VER_PLATFORM_WIN32_NT, 5, 2, 3790, "Service Pack 2"},
    {"vista", VER_PLATFORM_WIN32_NT, 6, 0, 6002, "Service Pack 2"},
    {"win98", VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0x040A08AE, " A "},
    {"win95", VER_PLATFORM_WIN32_WINDOWS, 4, 0, 0x040003B6, ""},
};

// An unset variable and one set to nothing both come back as "", so callers test only for empty.
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

} // namespace

// The match is exact and case-sensitive: "win98" is found, "Win98" gives null. The pointer refers
// to the static table, so callers never free it.
const WindowsVersion* RequestedWindows() {
    std::string name = Env("QX_WINDOWS");
    if (name.empty()) {
        name = "winxp";
    }
    for (const WindowsVersion& v : VERSIONS) {
        if (name == v.name) {
            return &v;
        }
    }
    return nullptr;
}

#ifdef _WIN32

void UseRequestedWindows() {}

bool InstallPackageModule(const char*) {
    return true;
}

bool InstallTestModule(const char*) {
    return true;
}

// Copies the window's rectangle from the screen DC, so anything overlapping the window appears
// too. A rectangle without area returns false before any GDI object exists.
bool Screenshot(HWND w, const std::string& file) {
    RECT r{};
    GetWindowRect(w, &r);
    int width = r.right - r.left, height = r.bottom - r.top;
    if (width <= 0 || height <= 0)
        return false;
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    // A negative height makes the bitmap top-down, the row order WriteRgbPng expects; a positive
    // one would turn the picture upside down.
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (bmp && bits) {
        HGDIOBJ old = SelectObject(mem, bmp);
        ok = BitBlt(mem, 0, 0, width, height, screen, r.left, r.top, SRCCOPY);
        // GDI may batch the blit, so it is flushed before the bitmap memory is read directly.
        GdiFlush();
        std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
        const uint8_t* p = static_cast<const uint8_t*>(bits);
        // Pixels are four bytes in blue, green, red, unused order, so rows have no padding and one
        // index covers the image. Bytes 10 20 30 00 become 30 20 10.
        for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
            rgb[i * 3] = p[i * 4 + 2];
            rgb[i * 3 + 1] = p[i * 4 + 1];
            rgb[i * 3 + 2] = p[i * 4];
        }
        ok = ok && qxwine::WriteRgbPng(file, width, height, rgb);
        // The bitmap has to leave the DC before it can be deleted.
        SelectObject(mem, old);
        DeleteObject(bmp);
    }
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    return ok;
}

#else

// Copies a built file into the system folder of the machine's Windows version.
static bool InstallIntoSystemFolder(const std::filesystem::path& built, const char* file) {
    namespace fs = std::filesystem;
    qxhost::MachineEnsureOpen();
    std::string system;
    qxhost::WindowsToHostPath(qxhost::SystemDirectory(), &system);
    std::error_code ec;
    fs::create_directories(system, ec);
    // Overwriting lets a repeated run replace the earlier copy. This call also resets ec, so a
    // folder that could not be created shows up as a failed copy.
    fs::copy_file(built, fs::path(system) / file, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        std::fprintf(stderr, "cannot install %s: %s\n", built.c_str(), ec.message().c_str());
    }
    return !ec;
}

bool InstallTestModule(const char* file) {
    return InstallIntoSystemFolder(std::filesystem::path(Env("QX_TEST_MODULE_DIR")) / file, file);
}

// An unknown version name leaves the machine and its settings untouched. Otherwise the machine is
// closed, its settings file replaced whole, and the machine opened again on the same folder.
void UseRequestedWindows() {
    const WindowsVersion* v = RequestedWindows();
    if (!v) {
        return;
    }
    std::string dir = qxhost::MachineDefaultDir();
    qxhost::MachineClose();
    std::filesystem::create_directories(dir);
    std::ofstream ini(dir + "/machine.ini", std::ios::trunc);
    // The mask drops the version from the high word of a 9x build: 0x040A08AE is written as 2222,
    // while 2600 stays 2600.
    ini << "[windows]\nplatform = " << v->platform << "\nmajor = " << v->major
        << "\nminor = " << v->minor << "\nbuild = " << (v->build & 0xFFFF) << "\ncsd = " << v->csd
        << "\n";
    // Closing flushes the stream, so the settings are on disk before the machine opens.
    ini.close();
    std::string error;
    if (!qxhost::MachineOpen(dir, &error)) {
        std::fprintf(stderr, "cannot open the machine %s: %s\n", dir.c_str(), error.c_str());
    }
}

bool InstallPackageModule(const char* file) {
    return InstallIntoSystemFolder(std::filesystem::path(Env("QX_BUILD_DIR")) / "package" / file,
                                   file);
}

#endif

// The copy comes first because a bare name leaves the search to the loader, which looks in the
// system folder.
HMODULE LoadPackageModule(const char* file) {
    InstallPackageModule(file);
    return LoadLibraryA(file);
}

// Files go through the C runtime as the package's own do: on our host its calls map Windows
// paths into the machine folder.
ScratchFolder::ScratchFolder(const char* name) {
    char previous[MAX_PATH] = {};
    GetCurrentDirectoryA(sizeof previous, previous);
    previous_ = previous;
    path_ = std::string("C:\\qxcheck\\") + name;
    // _mkdir makes one level at a time, so the parent goes first. An existing folder makes it fail
    // harmlessly.
    _mkdir("C:\\qxcheck");
    _unlink((path_ + "\\qxlog.txt").c_str()); // left by an earlier run
    _mkdir(path_.c_str());
    SetCurrentDirectoryA(path_.c_str());
}

// Steps out first, since Windows does not remove a process's current directory; the log goes
// before _rmdir, which takes only empty folders.
ScratchFolder::~ScratchFolder() {
    SetCurrentDirectoryA(previous_.c_str());
    _unlink((path_ + "\\qxlog.txt").c_str());
    _rmdir(path_.c_str());
}

// Binary mode keeps CR LF pairs as stored. A missing file and an empty one both give "", and
// Exists tells them apart.
std::string ScratchFolder::Read(const char* file) const {
    std::string out;
    FILE* f = std::fopen((path_ + "\\" + file).c_str(), "rb");
    if (!f) {
        return out;
    }
    char buf[4096];
    size_t got = 0;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, got);
    }
    std::fclose(f);
    return out;
}

bool ScratchFolder::Exists(const char* file) const {
    return _access((path_ + "\\" + file).c_str(), 0) == 0;
}

bool ScratchFolder::Write(const char* file, const std::string& bytes) const {
    FILE* f = std::fopen((path_ + "\\" + file).c_str(), "wb");
    if (!f) {
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose runs first, so the file is closed even after a short write, and a failed final flush
    // counts as failure.
    return std::fclose(f) == 0 && ok;
}

// RegDeleteKeyA refuses a key that has subkeys, so children go first. A missing key ends the call
// quietly.
void DeleteTree(const char* path) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        return;
    }
    char name[260];
    // Index 0 is asked for every time because deleting a subkey moves the others down: with A and
    // B, B becomes first once A is gone.
    for (;;) {
        // The call overwrites size with the name's length, so it is reset to the full buffer on
        // each pass.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        DeleteTree((std::string(path) + "\\" + name).c_str());
    }
    RegCloseKey(key);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, path);
}

} // namespace qxwine

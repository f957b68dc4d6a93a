// Windows paths onto the machine folder, and the calls that hand out Windows folders.
#include "paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

#include "machine/machine.h"

namespace qxhost {

std::string WindowsDirectory() {
    return MachineWindowsFolder();
}

std::string SystemDirectory() {
    return MachineSystemFolder();
}

} // namespace qxhost

namespace qxhost {
namespace {

std::mutex g_currentLock;
std::string g_current = "C:\\";
bool g_currentDecided = false; // until the process first asks or sets it

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Components of an absolute or relative path, with Win32's trimming of trailing dots and
// blanks ("file." is "file"); "." and ".." are kept for the caller to resolve.
std::vector<std::string> Split(const std::string& path, size_t from) {
    std::vector<std::string> parts;
    std::string part;
    auto flush = [&] {
        if (part != "." && part != "..") {
            while (!part.empty() && (part.back() == '.' || part.back() == ' '))
                part.pop_back();
        }
        if (!part.empty())
            parts.push_back(part);
        part.clear();
    };
    for (size_t i = from; i < path.size(); ++i) {
        if (IsSeparator(path[i]))
            flush();
        else
            part += path[i];
    }
    flush();
    return parts;
}

// Resolves "." and ".." onto `stack`; ".." at the root stays at the root, as on Windows.
void Push(std::vector<std::string>* stack, const std::vector<std::string>& parts) {
    for (const std::string& p : parts) {
        if (p == ".")
            continue;
        if (p == "..") {
            if (!stack->empty())
                stack->pop_back();
            continue;
        }
        stack->push_back(p);
    }
}

std::string Join(const std::vector<std::string>& parts) {
    std::string out = "C:";
    for (const std::string& p : parts)
        out += "\\" + p;
    if (parts.empty())
        out += "\\";
    return out;
}

// The entry of `dir` whose name equals `name` ignoring case: the exact spelling when it
// exists, else the first match in name order, so that the choice does not depend on the
// order the file system lists in.
bool FindNoCase(const std::string& dir, const std::string& name, std::string* found) {
    struct stat st;
    if (::lstat((dir + "/" + name).c_str(), &st) == 0) {
        *found = name;
        return true;
    }
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    bool any = false;
    while (dirent* e = ::readdir(d)) {
        std::string entry = e->d_name;
        if (EqualNoCase(entry, name) && (!any || entry < *found)) {
            *found = entry;
            any = true;
        }
    }
    ::closedir(d);
    return any;
}

std::string MachineRoot() {
    std::error_code ec;
    std::filesystem::path root = std::filesystem::weakly_canonical(MachineDir(), ec);
    if (ec)
        root = std::filesystem::absolute(MachineDir()).lexically_normal();
    std::string text = root.string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

} // namespace

std::string FoldCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && FoldCase(a) == FoldCase(b);
}

bool FullWindowsPath(const std::string& path, std::string* full) {
    if (path.empty())
        return false;
    // UNC names, "\\?\" and "\\.\" device paths are not on the machine's drive.
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]))
        return false;
    std::vector<std::string> stack;
    size_t from = 0;
    bool relative = true;
    if (path.size() >= 2 && path[1] == ':') {
        if (path[0] != 'C' && path[0] != 'c')
            return false;
        from = 2;
        relative = !(path.size() > 2 && IsSeparator(path[2]));
    } else if (IsSeparator(path[0])) {
        relative = false;
    }
    if (relative)
        Push(&stack, Split(CurrentWindowsDirectory(), 2));
    Push(&stack, Split(path, from));
    *full = Join(stack);
    return true;
}

bool WindowsToHostPath(const std::string& path, std::string* hostPath) {
    std::string full;
    if (!FullWindowsPath(path, &full))
        return false;
    std::string host = MachineRoot();
    bool exists = true;
    for (const std::string& part : Split(full, 2)) {
        std::string onDisk;
        if (exists && FindNoCase(host, part, &onDisk)) {
            host += "/" + onDisk;
        } else {
            exists = false;
            host += "/" + part;
        }
    }
    *hostPath = host;
    return true;
}

bool HostToWindowsPath(const std::string& hostPath, std::string* windowsPath) {
    std::string root = MachineRoot();
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(hostPath, ec);
    if (ec)
        canonical = std::filesystem::absolute(hostPath).lexically_normal();
    std::string path = canonical.string();
    if (path.compare(0, root.size(), root) != 0)
        return false;
    if (path.size() > root.size() && path[root.size()] != '/')
        return false;
    std::vector<std::string> stack;
    Push(&stack, Split(path, root.size()));
    *windowsPath = Join(stack);
    return true;
}

// A process starts in the directory it was started in when that lies inside the machine folder
// (so a "qxlog.txt" made there is the one the trace looks for), else at the root.
std::string CurrentWindowsDirectory() {
    {
        std::lock_guard<std::mutex> lock(g_currentLock);
        if (g_currentDecided)
            return g_current;
    }
    std::error_code ec;
    const std::string started = std::filesystem::current_path(ec).string();
    std::string windows;
    if (ec || !HostToWindowsPath(started, &windows))
        windows = "C:\\";
    std::lock_guard<std::mutex> lock(g_currentLock);
    if (!g_currentDecided) {
        g_current = windows;
        g_currentDecided = true;
    }
    return g_current;
}

void ForgetCurrentWindowsDirectory() {
    std::lock_guard<std::mutex> lock(g_currentLock);
    g_current = "C:\\";
    g_currentDecided = false;
}

unsigned long SetCurrentWindowsDirectory(const std::string& path) {
    std::string full, host;
    if (!FullWindowsPath(path, &full) || !WindowsToHostPath(full, &host))
        return ERROR_PATH_NOT_FOUND;
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        std::string parent = std::filesystem::path(host).parent_path().string();
        return ::stat(parent.c_str(), &st) == 0 ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    }
    if (!S_ISDIR(st.st_mode))
        return ERROR_DIRECTORY;
    std::lock_guard<std::mutex> lock(g_currentLock);
    g_current = full;
    g_currentDecided = true;
    return ERROR_SUCCESS;
}

} // namespace qxhost

namespace {

// The Win32 rule for handing out a path: with room, copy it and answer its length; without,
// leave the buffer alone and answer the size needed including the terminator.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
    if (!buffer || size <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<DWORD>(text.size());
}

} // namespace

extern "C" DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
    return CopyOut(qxhost::CurrentWindowsDirectory(), lpBuffer, nBufferLength);
}

extern "C" BOOL WINAPI SetCurrentDirectoryA(LPCSTR lpPathName) {
    if (!lpPathName || !*lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    unsigned long error = qxhost::SetCurrentWindowsDirectory(lpPathName);
    if (error != ERROR_SUCCESS) {
        SetLastError(static_cast<DWORD>(error));
        return FALSE;
    }
    return TRUE;
}

extern "C" UINT WINAPI GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return CopyOut(qxhost::SystemDirectory(), lpBuffer, uSize);
}

extern "C" UINT WINAPI GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize) {
    return CopyOut(qxhost::WindowsDirectory(), lpBuffer, uSize);
}

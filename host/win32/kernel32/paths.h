// Windows paths of a hosted process. Drive C is the machine folder ("C:\" is the folder itself,
// so C:\Windows\System32 is DIR/Windows/System32). Backslashes and slashes both separate;
// relative paths start at the process's current directory (below). Each component
// is looked up case-insensitively against what exists, so a path spelled in any case reaches
// the one file; components that do not exist keep the case given, which is the case a file
// created through the path gets.
#pragma once
#include <string>

namespace qxhost {

// The absolute, normalised Windows form ("C:\Dir\File": "." and ".." resolved, never above the
// root, trailing dots and blanks of components dropped). False for what is not on drive C:
// another drive, a UNC or device path, an empty path.
bool FullWindowsPath(const std::string& path, std::string* full);

// The machine folder path that a Windows path names. False as for FullWindowsPath.
bool WindowsToHostPath(const std::string& path, std::string* hostPath);

// The Windows path of a file inside the machine folder; false for one outside it.
bool HostToWindowsPath(const std::string& hostPath, std::string* windowsPath);

// The process's current directory (no trailing backslash below the root). It starts as the
// directory the process was started in when that lies inside the machine folder, else "C:\".
std::string CurrentWindowsDirectory();

// Makes `path` the current directory. Returns 0 or a Win32 error code: ERROR_FILE_NOT_FOUND
// when it does not exist, ERROR_PATH_NOT_FOUND when a folder above it does not (or the path is
// not on drive C), ERROR_DIRECTORY when it is a file.
unsigned long SetCurrentWindowsDirectory(const std::string& path);
// Forgets the current directory, as a new process starts. For tests.
void ForgetCurrentWindowsDirectory();

// The Windows folders of the machine, as its Windows version lays them out (C:\WINNT on NT 4
// and 2000, C:\Windows\System on 95, 98 and Me).
std::string WindowsDirectory();
std::string SystemDirectory();

// ASCII case folding, the rule for file and module names.
std::string FoldCase(std::string text);
bool EqualNoCase(const std::string& a, const std::string& b);

} // namespace qxhost

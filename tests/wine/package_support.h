// What the package's check programs share, in both builds: the Windows version a run asks for,
// the built package's modules as a program loads them, and a scratch folder.
//
// Under Wine the stage (.ci/wine) sets the prefix to the version named by QX_WINDOWS and puts
// the package's modules into the system folder before a program runs; on our host the program
// writes that version into its machine's settings and copies the modules in itself.
#pragma once
#include <windows.h>

#include <string>

namespace qxwine {

// A Windows version as GetVersionExA reports it, with the name the stage and Wine give it.
struct WindowsVersion {
    const char* name;
    DWORD platform;
    DWORD major;
    DWORD minor;
    DWORD build; // as reported: the 9x family keeps major and minor in its high word
    const char* csd;
};

// The version this run asks for (QX_WINDOWS, default "winxp"); null for an unknown name.
const WindowsVersion* RequestedWindows();

// Our host: the machine's settings take the requested version. Wine: nothing to do; the check
// programs compare what GetVersionExA says with the request, so a prefix that was not set as
// asked fails loudly instead of testing the wrong system.
void UseRequestedWindows();

// A module of the built package in the system folder: on our host copied there from the build;
// under Wine the stage has put it there.
bool InstallPackageModule(const char* file);

// Loads a module of the built package as a program does, by its bare file name.
HMODULE LoadPackageModule(const char* file);

// A test module of the host's loader tests in the system folder: on our host copied there from
// the build (QX_TEST_MODULE_DIR); under Wine the stage has put it there.
bool InstallTestModule(const char* file);

// GetProcAddress's answer as the function it is.
template <typename Fn> Fn Proc(HMODULE module, LPCSTR name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// A fresh empty folder (a Windows path) that becomes the current folder while it lives.
class ScratchFolder {
public:
    explicit ScratchFolder(const char* name);
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::string& Path() const { return path_; }
    // A file in it: the whole content ("" when missing), whether it exists, and writing one.
    std::string Read(const char* file) const;
    bool Exists(const char* file) const;
    bool Write(const char* file, const std::string& bytes) const;

private:
    std::string path_;
    std::string previous_;
};

#ifdef _WIN32
// The window as it is on the screen, written as a PNG file (Windows programs only: our host's
// pictures come from its own renderer).
bool Screenshot(HWND window, const std::string& file);
#endif

// The registry tree under HKEY_LOCAL_MACHINE at `path`, removed (deepest first).
void DeleteTree(const char* path);

} // namespace qxwine

// Module loader: LoadLibraryA, GetProcAddress, FreeLibrary over the platform's dynamic loader.
//
// A module is an ELF shared object under its Windows file name. Its generated export table
// (QxHostExportTable) maps exported names and ordinals to symbols; QxHostDllMain points at its
// DllMain when it has one. Modules are opened RTLD_LOCAL, so two modules that compile in the
// same code keep separate state, and closed for real at the last FreeLibrary, so that loading
// again starts with fresh globals. The system libraries the package binds by name are served
// by the host itself. One recursive lock plays the part of the loader lock: DllMain runs under
// it and may load or free other modules.
#include "loader.h"
#include "resource.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "paths.h"

namespace {

// The layout gen_exports.py writes.
struct ExportEntry {
    const char* name;
    const char* symbol;
    unsigned short ordinal;
};
using EntryPoint = BOOL(WINAPI*)(HINSTANCE, DWORD, LPVOID);

struct Module {
    HMODULE handle = nullptr;
    void* dl = nullptr;
    const void* base = nullptr;
    std::string hostPath;
    std::string fileName; // folded
    unsigned refs = 0;
    bool detaching = false;
    const ExportEntry* exports = nullptr;
    unsigned exportCount = 0;
    bool hasTable = false;
    EntryPoint entry = nullptr;
};

// Libraries of the system that package code loads by name; the host's own exports stand in
// for them.
const char* const SYSTEM_LIBRARIES[] = {"advapi32.dll", "comctl32.dll", "hhctrl.ocx",
                                        "iphlpapi.dll", "kernel32.dll", "setupapi.dll",
                                        "shell32.dll",  "user32.dll",   "version.dll"};
constexpr size_t SYSTEM_COUNT = std::size(SYSTEM_LIBRARIES);
// Each system library has a handle of its own, the address of one of these bytes: distinct,
// stable, and never the base of a real image.
char g_systemImages[SYSTEM_COUNT];

struct LoaderState {
    std::recursive_mutex lock;
    std::vector<std::unique_ptr<Module>> modules;
    bool programReady = false;
    Module program;
    void* hostDl = nullptr;
    const void* hostBase = nullptr;
    // What a test made missing: a system library (no function) or one of its exports.
    int hiddenLibrary = -1;
    std::string hiddenFunction;
};

// Never destroyed: modules' destructors may still call in while the process exits.
LoaderState& State() {
    static LoaderState* state = new LoaderState;
    return *state;
}

const void* ImageBase(void* dl) {
    link_map* map = nullptr;
    if (dlinfo(dl, RTLD_DI_LINKMAP, &map) != 0 || !map)
        return nullptr;
    Dl_info info;
    if (!dladdr(map->l_ld, &info))
        return nullptr;
    return info.dli_fbase;
}

// dlsym also searches an object's dependencies; only what the object itself defines counts.
void* OwnSymbol(void* dl, const void* base, const char* name) {
    void* sym = dlsym(dl, name);
    if (!sym)
        return nullptr;
    Dl_info info;
    if (!dladdr(sym, &info) || info.dli_fbase != base)
        return nullptr;
    return sym;
}

Module& Program() {
    LoaderState& s = State();
    if (!s.programReady) {
        s.program.dl = dlopen(nullptr, RTLD_NOW);
        s.program.base = ImageBase(s.program.dl);
        s.program.handle = reinterpret_cast<HMODULE>(const_cast<void*>(s.program.base));
        char path[4096];
        ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
        if (n > 0) {
            s.program.hostPath.assign(path, static_cast<size_t>(n));
            s.program.fileName =
                qxhost::FoldCase(s.program.hostPath.substr(s.program.hostPath.rfind('/') + 1));
        }
        s.program.refs = 1;
        Dl_info info;
        if (dladdr(reinterpret_cast<void*>(&LoadLibraryA), &info)) {
            s.hostBase = info.dli_fbase;
            s.hostDl = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
        }
        s.programReady = true;
    }
    return s.program;
}

int SystemIndex(const std::string& folded) {
    for (size_t i = 0; i < SYSTEM_COUNT; ++i) {
        if (folded == SYSTEM_LIBRARIES[i])
            return static_cast<int>(i);
    }
    return -1;
}

HMODULE SystemHandle(int index) {
    return reinterpret_cast<HMODULE>(&g_systemImages[index]);
}

// The system library `index` as the machine has it: whole, or missing as a test asked.
bool SystemLibraryPresent(int index) {
    const LoaderState& s = State();
    return index != s.hiddenLibrary || !s.hiddenFunction.empty();
}

bool SystemExportPresent(int index, const char* name) {
    const LoaderState& s = State();
    return index != s.hiddenLibrary || s.hiddenFunction != name;
}

int SystemIndexOf(HMODULE h) {
    auto* p = reinterpret_cast<char*>(h);
    if (p >= g_systemImages && p < g_systemImages + SYSTEM_COUNT)
        return static_cast<int>(p - g_systemImages);
    return -1;
}

Module* FindByHandle(HMODULE h) {
    for (auto& m : State().modules) {
        if (m->handle == h)
            return m.get();
    }
    Module& program = Program();
    return h == program.handle ? &program : nullptr;
}

Module* FindByFileName(const std::string& folded) {
    for (auto& m : State().modules) {
        if (m->fileName == folded)
            return m.get();
    }
    Module& program = Program();
    return program.fileName == folded ? &program : nullptr;
}

Module* FindByHostPath(const std::string& hostPath) {
    for (auto& m : State().modules) {
        if (m->hostPath == hostPath)
            return m.get();
    }
    Module& program = Program();
    return program.hostPath == hostPath ? &program : nullptr;
}

std::string LastComponent(const std::string& path) {
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// ".dll" when the name has no extension; a trailing dot says "no extension" and goes.
std::string WithDefaultExtension(std::string name) {
    std::string last = LastComponent(name);
    if (last.empty())
        return name;
    if (last.back() == '.') {
        while (!name.empty() && name.back() == '.')
            name.pop_back();
        return name;
    }
    if (last.find('.') == std::string::npos)
        name += ".dll";
    return name;
}

bool IsRegularFile(const std::string& hostPath) {
    struct stat st;
    return ::stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool HasElfMagic(const std::string& hostPath) {
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    unsigned char magic[4] = {};
    ssize_t n = ::read(fd, magic, sizeof(magic));
    ::close(fd);
    return n == 4 && std::memcmp(magic,
                                 "\x7f"
                                 "ELF",
                                 4) == 0;
}

// The program's folder counts for the search only when the program lives in the machine.
bool ApplicationDirectory(std::string* dir) {
    std::string windowsPath;
    if (!qxhost::HostToWindowsPath(Program().hostPath, &windowsPath))
        return false;
    *dir = windowsPath.substr(0, windowsPath.rfind('\\'));
    return true;
}

HMODULE Fail(DWORD error) {
    SetLastError(error);
    return nullptr;
}

void Unload(Module* m) {
    LoaderState& s = State();
    auto it = std::find_if(s.modules.begin(), s.modules.end(),
                           [m](const std::unique_ptr<Module>& p) { return p.get() == m; });
    if (it == s.modules.end())
        return;
    std::unique_ptr<Module> gone = std::move(*it);
    s.modules.erase(it);
    qxhost::ForgetModuleResources(gone->handle);
    dlclose(gone->dl);
    // A module that stays mapped would hand its old globals to the next load.
    if (void* still = dlopen(gone->hostPath.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
        dlclose(still);
        std::fprintf(stderr, "loader: %s stayed mapped after its last FreeLibrary\n",
                     gone->hostPath.c_str());
    }
}

HMODULE LoadFile(const std::string& hostPath) {
    if (!IsRegularFile(hostPath))
        return Fail(ERROR_MOD_NOT_FOUND);
    if (!HasElfMagic(hostPath))
        return Fail(ERROR_BAD_EXE_FORMAT);
    dlerror();
    void* dl = dlopen(hostPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
        const char* why = dlerror();
        std::string text = why ? why : "";
        std::fprintf(stderr, "loader: cannot load %s: %s\n", hostPath.c_str(), text.c_str());
        if (text.find("cannot open shared object file") != std::string::npos)
            return Fail(ERROR_MOD_NOT_FOUND);
        if (text.find("undefined symbol") != std::string::npos)
            return Fail(ERROR_PROC_NOT_FOUND);
        return Fail(ERROR_BAD_EXE_FORMAT);
    }
    LoaderState& s = State();
    for (auto& m : s.modules) {
        if (m->dl == dl) { // the same file under another name
            dlclose(dl);
            ++m->refs;
            return m->handle;
        }
    }
    auto owned = std::make_unique<Module>();
    Module* m = owned.get();
    m->dl = dl;
    m->base = ImageBase(dl);
    m->handle = reinterpret_cast<HMODULE>(const_cast<void*>(m->base));
    m->hostPath = hostPath;
    m->fileName = qxhost::FoldCase(hostPath.substr(hostPath.rfind('/') + 1));
    m->refs = 1;
    m->exports = static_cast<const ExportEntry*>(OwnSymbol(dl, m->base, "QxHostExportTable"));
    auto* count = static_cast<const unsigned*>(OwnSymbol(dl, m->base, "QxHostExportCount"));
    m->hasTable = m->exports && count;
    m->exportCount = count ? *count : 0;
    if (auto* entry = static_cast<EntryPoint*>(OwnSymbol(dl, m->base, "QxHostDllMain")))
        m->entry = *entry;
    s.modules.push_back(std::move(owned));
    if (m->entry && !m->entry(m->handle, DLL_PROCESS_ATTACH, nullptr)) {
        // As on Windows: a refused attach is followed at once by the detach, then the unload.
        m->detaching = true;
        m->entry(m->handle, DLL_PROCESS_DETACH, nullptr);
        Unload(m);
        return Fail(ERROR_DLL_INIT_FAILED);
    }
    return m->handle;
}

FARPROC AsProc(void* sym) {
    return reinterpret_cast<FARPROC>(sym);
}

} // namespace

namespace qxhost {

bool ModuleHostPath(HMODULE module, std::string* hostPath) {
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    Module* m = module ? FindByHandle(module) : &Program();
    if (!m)
        return false;
    *hostPath = m->hostPath;
    return true;
}

HMODULE ModuleOfAddress(const void* address) {
    Dl_info info;
    if (!address || !dladdr(address, &info))
        return nullptr;
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    Module* m = FindByHandle(reinterpret_cast<HMODULE>(info.dli_fbase));
    return m ? m->handle : nullptr;
}

void LoaderHideSystemExport(const std::string& library, const std::string& function) {
    LoaderState& s = State();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    s.hiddenLibrary = library.empty() ? -1 : SystemIndex(FoldCase(library));
    s.hiddenFunction = function;
}

} // namespace qxhost

extern "C" HMODULE WINAPI LoadLibraryA(LPCSTR lpLibFileName) {
    if (!lpLibFileName)
        return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    std::string file = WithDefaultExtension(lpLibFileName);
    if (LastComponent(file).empty())
        return Fail(ERROR_MOD_NOT_FOUND);
    std::string hostPath;
    if (file.find_first_of("\\/:") == std::string::npos) {
        std::string folded = qxhost::FoldCase(file);
        if (Module* m = FindByFileName(folded)) {
            if (m != &Program())
                ++m->refs;
            return m->handle;
        }
        if (int index = SystemIndex(folded); index >= 0)
            return SystemLibraryPresent(index) ? SystemHandle(index) : Fail(ERROR_MOD_NOT_FOUND);
        std::vector<std::string> folders;
        std::string appDir;
        if (ApplicationDirectory(&appDir))
            folders.push_back(appDir);
        folders.push_back(qxhost::SystemDirectory());
        folders.push_back(qxhost::WindowsDirectory());
        folders.push_back(qxhost::CurrentWindowsDirectory());
        for (const std::string& folder : folders) {
            std::string candidate;
            if (qxhost::WindowsToHostPath(folder + "\\" + file, &candidate) &&
                IsRegularFile(candidate)) {
                hostPath = candidate;
                break;
            }
        }
        if (hostPath.empty())
            return Fail(ERROR_MOD_NOT_FOUND);
    } else {
        std::string full;
        if (!qxhost::FullWindowsPath(file, &full))
            return Fail(ERROR_MOD_NOT_FOUND);
        size_t cut = full.rfind('\\');
        int index = SystemIndex(qxhost::FoldCase(full.substr(cut + 1)));
        if (index >= 0 && qxhost::EqualNoCase(full.substr(0, cut), qxhost::SystemDirectory()))
            return SystemLibraryPresent(index) ? SystemHandle(index) : Fail(ERROR_MOD_NOT_FOUND);
        if (!qxhost::WindowsToHostPath(full, &hostPath))
            return Fail(ERROR_MOD_NOT_FOUND);
    }
    if (Module* m = FindByHostPath(hostPath)) {
        if (m != &Program())
            ++m->refs;
        return m->handle;
    }
    return LoadFile(hostPath);
}

extern "C" BOOL WINAPI FreeLibrary(HMODULE hLibModule) {
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    if (hLibModule && SystemIndexOf(hLibModule) >= 0)
        return TRUE;
    Module* m = hLibModule ? FindByHandle(hLibModule) : nullptr;
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    if (m == &Program() || m->detaching)
        return TRUE;
    if (--m->refs > 0)
        return TRUE;
    m->detaching = true;
    if (m->entry)
        m->entry(m->handle, DLL_PROCESS_DETACH, nullptr);
    Unload(m);
    return TRUE;
}

extern "C" FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    bool byOrdinal = IS_INTRESOURCE(lpProcName);
    auto ordinal = static_cast<unsigned short>(reinterpret_cast<ULONG_PTR>(lpProcName));
    if (int index = hModule ? SystemIndexOf(hModule) : -1; index >= 0) {
        LoaderState& s = State();
        Program();
        if (!byOrdinal && s.hostDl && SystemExportPresent(index, lpProcName)) {
            if (void* sym = OwnSymbol(s.hostDl, s.hostBase, lpProcName))
                return AsProc(sym);
        }
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    Module* m = hModule ? FindByHandle(hModule) : &Program();
    if (!m) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    if (m->hasTable) {
        for (unsigned i = 0; i < m->exportCount; ++i) {
            const ExportEntry& e = m->exports[i];
            if (byOrdinal ? e.ordinal == ordinal : std::strcmp(e.name, lpProcName) == 0) {
                if (void* sym = OwnSymbol(m->dl, m->base, e.symbol))
                    return AsProc(sym);
                break;
            }
        }
    } else if (!byOrdinal) {
        if (void* sym = OwnSymbol(m->dl, m->base, lpProcName))
            return AsProc(sym);
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

extern "C" HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName) {
    std::lock_guard<std::recursive_mutex> guard(State().lock);
    if (!lpModuleName)
        return Program().handle;
    std::string file = WithDefaultExtension(lpModuleName);
    Module* m = nullptr;
    if (file.find_first_of("\\/:") == std::string::npos) {
        std::string folded = qxhost::FoldCase(file);
        if (int index = SystemIndex(folded); index >= 0)
            return SystemLibraryPresent(index) ? SystemHandle(index) : Fail(ERROR_MOD_NOT_FOUND);
        m = FindByFileName(folded);
    } else {
        std::string full, hostPath;
        if (qxhost::FullWindowsPath(file, &full)) {
            size_t cut = full.rfind('\\');
            int index = SystemIndex(qxhost::FoldCase(full.substr(cut + 1)));
            if (index >= 0 && qxhost::EqualNoCase(full.substr(0, cut), qxhost::SystemDirectory()))
                return SystemHandle(index);
            if (qxhost::WindowsToHostPath(full, &hostPath))
                m = FindByHostPath(hostPath);
        }
    }
    if (!m)
        return Fail(ERROR_MOD_NOT_FOUND);
    return m->handle;
}

extern "C" DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::string path;
    {
        std::lock_guard<std::recursive_mutex> guard(State().lock);
        if (int index = hModule ? SystemIndexOf(hModule) : -1; index >= 0) {
            path = qxhost::SystemDirectory() + "\\" + SYSTEM_LIBRARIES[index];
        } else {
            Module* m = hModule ? FindByHandle(hModule) : &Program();
            if (!m) {
                SetLastError(ERROR_MOD_NOT_FOUND);
                return 0;
            }
            // A program outside the machine (a test, a tool) has no Windows name: its own.
            if (!qxhost::HostToWindowsPath(m->hostPath, &path))
                path = m->hostPath;
        }
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Too small: the truncated name, terminated, and the buffer's size as the answer.
    size_t n = std::min<size_t>(path.size(), nSize - 1);
    std::memcpy(lpFilename, path.data(), n);
    lpFilename[n] = '\0';
    if (path.size() >= nSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    return static_cast<DWORD>(n);
}

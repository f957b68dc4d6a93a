// The configuration library as a program loads it, on the Windows version the run asks for:
// the system type and its text, what it answers with no adapter, its trace log, the profile
// store in the registry, and its refusals of bad arguments (result codes and condition texts).
#include <windows.h>

#include <cstring>
#include <ostream>
#include <string>

#include "package_support.h"
#include "qx_settings.h"
#include "qx_typed.h"
#include "qxcheck.h"

namespace {

using qxwine::Proc;

typedef int(WINAPI* IntGetFn)(int*);
typedef int(WINAPI* TextGetFn)(char*, unsigned*);
typedef int(WINAPI* NoArgFn)();
typedef int(__cdecl* LogFn)(const char*, ...);
typedef int(WINAPI* IntSetFn)(int);
typedef int(WINAPI* TextSetFn)(const char*, unsigned);
typedef int(WINAPI* HandleTextGetFn)(int, char*, unsigned*);

// The library loaded for one case and freed after it, so that each case starts with the
// library's globals fresh (the system type cache, the log state).
class Library {
public:
    Library() : module_(qxwine::LoadPackageModule(QX_LIBRARY_FILE)) {}
    ~Library() {
        if (module_) {
            FreeLibrary(module_);
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    explicit operator bool() const { return module_ != nullptr; }
    HMODULE Handle() const { return module_; }
    template <typename Fn> Fn Get(const char* name) const { return Proc<Fn>(module_, name); }
    // The condition text of the last export's return line, or "NORMAL RETURN".
    std::string LastCondition() const {
        char line[256] = {};
        unsigned size = sizeof line;
        if (Get<TextGetFn>("QXReturnStringGet")(line, &size) != 0) {
            return "(no return line)";
        }
        std::string text = line;
        size_t open = text.find("returned [");
        size_t close = text.find("] (", open);
        return open == std::string::npos || close == std::string::npos
                   ? text
                   : text.substr(open + 10, close - open - 10);
    }
    std::string GeneralError() const {
        char text[256] = {};
        unsigned size = sizeof text;
        Get<TextGetFn>("QXGeneralErrorStringGet")(text, &size);
        return text;
    }

private:
    HMODULE module_;
};

struct Expected {
    const char* windows;
    int type;
    const char* text;
    const char* noAdapter; // the channel's code when connecting finds nothing
};

// What the library makes of each version: 5.0 is 2000, any other NT above 4 the XP type (6.0
// too), and the 9x build number's low word only. With no adapter an NT system finds no card,
// while 9x finds no device at all: there the channel is the companion VxD, not installed.
#define NO_NIC "<uil_connect> low level error code [UIL_ERR_NO_NIC] (0x5, 5)"
#define NO_DRV "<uil_connect> low level error code [UIL_ERR_NO_DRV] (0x42, 66)"
const Expected EXPECTED[] = {
    {"winxp", 32, "WIN2001 Version 5.01 Service Pack 3 Build 2600", NO_NIC},
    {"win2k", 8, "WIN2000 Version 5.00 Service Pack 4 Build 2195", NO_NIC},
    {"nt40", 4, "WINNT Version 4.00 Service Pack 6a Build 1381", NO_NIC},
    {"win2003", 32, "WIN2001 Version 5.02 Service Pack 2 Build 3790", NO_NIC},
    {"vista", 8, "WIN2000 Version 6.00 Service Pack 2 Build 6002", NO_NIC},
    {"win98", 2, "WIN98 Version 4.10  A  Build 2222", NO_DRV},
    {"win95", 1, "WIN95 Version 4.00  Build 950", NO_DRV},
};

const Expected* ExpectedHere() {
    const qxwine::WindowsVersion* v = qxwine::RequestedWindows();
    for (const Expected& e : EXPECTED) {
        if (v && std::strcmp(v->name, e.windows) == 0) {
            return &e;
        }
    }
    return nullptr;
}

QXCASE(library, RunsOnTheWindowsItAskedFor) {
    qxwine::UseRequestedWindows();
    const qxwine::WindowsVersion* v = qxwine::RequestedWindows();
    REQUIRE(v != nullptr);
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    REQUIRE(GetVersionExA(&info));
    CHECK_EQ(info.dwPlatformId, v->platform);
    CHECK_EQ(info.dwMajorVersion, v->major);
    CHECK_EQ(info.dwMinorVersion, v->minor);
    CHECK_EQ(info.dwBuildNumber, v->build);
    CHECK_STREQ(info.szCSDVersion, v->csd);
}

QXCASE(library, SystemTypeAndText) {
    qxwine::UseRequestedWindows();
    const Expected* want = ExpectedHere();
    REQUIRE(want != nullptr);
    Library lib;
    REQUIRE(lib);
    int type = -1;
    CHECK_EQ(lib.Get<IntGetFn>("QXOSTypeGet")(&type), 0);
    CHECK_EQ(type, want->type);

    auto nameGet = lib.Get<TextGetFn>("QXOSTypeNameGet");
    char text[200];
    std::memset(text, 'x', sizeof text);
    unsigned size = 127;
    CHECK_EQ(nameGet(text, &size), 9004);
    CHECK_EQ(lib.LastCondition(), "*Size < 128");
    CHECK_EQ(text[0], 'x');
    size = 128;
    CHECK_EQ(nameGet(text, &size), 0);
    CHECK_STREQ(text, want->text);
    CHECK_EQ(size, std::strlen(want->text));
}

// No adapter is installed: connecting fails with the channel's code mapped to the general error,
// and a read that connects for itself answers that no data is available.
QXCASE(library, NoAdapter) {
    qxwine::UseRequestedWindows();
    const Expected* want = ExpectedHere();
    REQUIRE(want != nullptr);
    Library lib;
    REQUIRE(lib);
    CHECK_EQ(lib.Get<NoArgFn>("QXConnected")(), 9008);
    CHECK_EQ(lib.Get<NoArgFn>("QXConnect")(), 9000);
    CHECK_EQ(lib.GeneralError(), want->noAdapter);
    CHECK_EQ(lib.Get<NoArgFn>("QXConnected")(), 9008);
    CHECK_EQ(lib.Get<NoArgFn>("QXDisconnect")(), 9008);
    CHECK_EQ(lib.LastCondition(), "Connected == QX_NOT_CONNECTED");
    int channel = -1;
    CHECK_EQ(lib.Get<IntGetFn>("QXChannelGet")(&channel), 9005);
}

// The log goes to qxlog.txt in the current folder only when the file is there; text mode
// writes every line end as CR LF.
QXCASE(library, TraceLogOnlyIntoAFileThatIsThere) {
    qxwine::UseRequestedWindows();
    {
        qxwine::ScratchFolder here("nolog");
        Library lib;
        REQUIRE(lib);
        auto log = lib.Get<LogFn>("QXLog");
        CHECK_EQ(log("%s\n", "first"), -2);
        CHECK_EQ(log("%s\n", "second"), -1);
        int type = 0;
        lib.Get<IntGetFn>("QXOSTypeGet")(&type);
        CHECK_FALSE(here.Exists("qxlog.txt"));
    }
    qxwine::ScratchFolder here("log");
    REQUIRE(here.Write("qxlog.txt", ""));
    Library lib;
    REQUIRE(lib);
    CHECK_EQ(lib.Get<LogFn>("QXLog")("answer %d\n", 42), 0);
    int type = 0;
    CHECK_EQ(lib.Get<IntGetFn>("QXOSTypeGet")(&type), 0);
    std::string text = here.Read("qxlog.txt");
    const std::string head = "\r\n *** logfile opened *** \r\n"
                             ">>> CompilationMode = 0, 0/1 = ANSI/UNICODE, DAI COMPATIBILITY is "
                             "QX_COMPATIBILITY_UNCHECKED\r\nanswer 42\r\n";
    CHECK_EQ(text.substr(0, head.size()), head);
    CHECK_NE(text.find("\r\n>>> entering QXOSTypeGet ***\r\n"), std::string::npos) << text;
    CHECK_NE(text.find("<<< function <QXOSTypeGet> (line "), std::string::npos) << text;
    CHECK_EQ(text.find("\n\n"), std::string::npos) << "a bare line feed: " << text;
}

const char* const PROFILE_ROOT = "Software\\" QX_BRAND "\\Driver";

// A value as the registry holds it: its type and its bytes as text.
struct Stored {
    DWORD type = 0;
    std::string data;
    bool operator==(const Stored&) const = default;
};
Stored Read(const std::string& path, const char* name) {
    Stored v;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return v;
    }
    char buf[300] = {};
    DWORD size = sizeof buf;
    if (RegQueryValueExA(key, name, nullptr, &v.type, reinterpret_cast<BYTE*>(buf), &size) ==
        ERROR_SUCCESS) {
        v.data.assign(buf, size);
    }
    RegCloseKey(key);
    return v;
}
Stored Sz(const char* text) {
    return {REG_SZ, std::string(text, std::strlen(text) + 1)};
}
Stored Number(DWORD n, bool nt) {
    if (!nt) {
        return Sz(std::to_string(n).c_str());
    }
    return {REG_DWORD, std::string(reinterpret_cast<const char*>(&n), sizeof n)};
}
std::string TextField(const Library& lib, const char* getter) {
    char text[256] = {};
    unsigned size = sizeof text;
    int rc = lib.Get<TextGetFn>(getter)(text, &size);
    return rc == 0 ? std::string(text) : "(error " + std::to_string(rc) + ")";
}
std::ostream& operator<<(std::ostream& os, const Stored& v) {
    return os << "type " << v.type << " \"" << v.data << "\"";
}

// The profile store lands in the registry of the system the library runs on: a profile saved by
// handle and one saved by name, each read back by a freshly loaded library. Numbers are kept as
// REG_DWORD on the NT family and as decimal text on 9x.
QXCASE(library, ProfileStoreInTheRegistry) {
    qxwine::UseRequestedWindows();
    const Expected* want = ExpectedHere();
    REQUIRE(want != nullptr);
    const bool nt = (want->type & 0x3C) != 0;
    qxwine::DeleteTree("Software\\" QX_BRAND);
    int handle = 0;
    {
        Library lib;
        REQUIRE(lib);
        CHECK_EQ(lib.Get<NoArgFn>("QXInitializeProfiles")(), 0);
        int first = 0;
        CHECK_EQ(lib.Get<IntGetFn>("QXFirstProfileHandleGet")(&first), 0);
        CHECK_EQ(first, 1); // "Default", named in memory only
        CHECK_EQ(lib.Get<IntGetFn>("QXProfileIns")(&handle), 0);
        CHECK_EQ(handle, 2);
        CHECK_EQ(lib.Get<TextSetFn>("QXCurrentProfileNameSet")("Oficina", 7), 0);
        CHECK_EQ(lib.Get<TextSetFn>("QXCurrentProfileDesiredSSIDSet")("red-oficina", 11), 0);
        CHECK_EQ(lib.Get<IntSetFn>("QXCurrentProfileChannelSet")(6), 0);
        CHECK_EQ(lib.Get<NoArgFn>("QXCurrentProfileSet")(), 0);
        // And one by name, with other values in the record.
        CHECK_EQ(lib.Get<TextSetFn>("QXCurrentProfileDesiredSSIDSet")("red-casa", 8), 0);
        CHECK_EQ(lib.Get<IntSetFn>("QXCurrentProfileChannelSet")(11), 0);
        CHECK_EQ(lib.Get<TextSetFn>("QXCurrentProfileByNameSet")("Casa", 4), 0);
    }
    const std::string root = PROFILE_ROOT;
    CHECK_EQ(Read(root, "Config02"), Sz("Oficina"));
    CHECK_EQ(Read(root, "Cur_conf"), Number(1, true)); // always a REG_DWORD
    CHECK_EQ(Read(root + "\\Config02", "ConfigName"), Sz("Oficina"));
    CHECK_EQ(Read(root + "\\Config02", "DesiredSSID"), Sz("red-oficina"));
    CHECK_EQ(Read(root + "\\Config02", "OwnChannel"), Number(6, nt));
    CHECK_EQ(Read(root + "\\Config02", "RTSThreshold"), Number(2347, nt));
    CHECK_EQ(Read(root + "\\Casa", "DesiredSSID"), Sz("red-casa"));
    CHECK_EQ(Read(root + "\\Casa", "OwnChannel"), Number(11, nt));

    Library lib;
    REQUIRE(lib);
    CHECK_EQ(lib.Get<NoArgFn>("QXInitializeProfiles")(), 0);
    char name[256] = {};
    unsigned size = sizeof name;
    CHECK_EQ(lib.Get<HandleTextGetFn>("QXConfigNameGet")(handle, name, &size), 0);
    CHECK_STREQ(name, "Oficina");
    CHECK_EQ(lib.Get<IntSetFn>("QXCurrentProfileGet")(handle), 0);
    CHECK_EQ(TextField(lib, "QXCurrentProfileDesiredSSIDGet"), "red-oficina");
    int channel = 0;
    CHECK_EQ(lib.Get<IntGetFn>("QXCurrentProfileChannelGet")(&channel), 0);
    CHECK_EQ(channel, 6);

    CHECK_EQ(lib.Get<TextSetFn>("QXCurrentProfileByNameGet")("Casa", 4), 0);
    CHECK_EQ(TextField(lib, "QXCurrentProfileDesiredSSIDGet"), "red-casa");
    CHECK_EQ(lib.Get<IntGetFn>("QXCurrentProfileChannelGet")(&channel), 0);
    CHECK_EQ(channel, 11);
    // Enumerating names lists every subkey of the root, in the registry's order.
    std::string names;
    size = 33;
    for (int rc = lib.Get<TextGetFn>("QXFirstProfileByNameGet")(name, &size); rc == 0;
         rc = lib.Get<TextGetFn>("QXNextProfileByNameGet")(name, &size)) {
        names += std::string(names.empty() ? "" : ",") + name;
        size = 33;
    }
    CHECK_EQ(names, "Casa,Config02");
    CHECK_EQ(lib.Get<TextSetFn>("QXProfileByNameDel")("Casa", 4), 0);
    CHECK_EQ(lib.Get<TextSetFn>("QXProfileByNameDel")("Casa", 4), 9000);
    CHECK_EQ(Read(root + "\\Casa", "DesiredSSID"), Stored{});
    qxwine::DeleteTree("Software\\" QX_BRAND);
}

// Bad arguments are refused before anything else happens, each with its code and the text of
// the check that failed, as the return line names it.
enum Shape { NULL_INT, NULL_TEXT, NULL_SIZE, SMALL_SIZE, INT_ARG, TEXT_ARG, HANDLE_TEXT_NULL };
struct Refusal {
    const char* exportName;
    Shape shape;
    int number; // the size, handle or value passed
    int code;
    const char* condition;
};
const Refusal REFUSALS[] = {
    {"QXReturnStringGet", NULL_TEXT, 256, 9001, "Val == NULL"},
    {"QXGeneralErrorStringGet", NULL_SIZE, 0, 9001, "Size == NULL"},
    {"QXOSTypeGet", NULL_INT, 0, 9001, "Val == NULL"},
    {"QXOSTypeNameGet", NULL_SIZE, 0, 9001, "Size == NULL"},
    {"QXOSTypeNameGet", SMALL_SIZE, 127, 9004, "*Size < 128"},
    {"QXFirstProfileHandleGet", NULL_INT, 0, 9001, "Val == NULL"},
    {"QXProfileIns", NULL_INT, 0, 9001, "Val == NULL"},
    {"QXProfileDel", INT_ARG, 0, 9001, "!ValidHandle (Cur)"},
    {"QXProfileDel", INT_ARG, 100, 9001, "!ValidHandle (Cur)"},
    {"QXCurrentProfileGet", INT_ARG, 100, 9001, "!ValidHandle (Cur)"},
    {"QXConfigNameGet", HANDLE_TEXT_NULL, 1, 9001, "Val == NULL"},
    {"QXActiveProfileGet", NULL_INT, 0, 9001, "Val == NULL"},
    {"QXCurrentProfileNumberGet", NULL_INT, 0, 9001, "Val == NULL"},
    {"QXCurrentProfileChannelSet", INT_ARG, 15, 9001, "!INTERVAL (0, <=, Val, <=, 14)"},
    {"QXCurrentProfilePortTypeSet", INT_ARG, 0, 9001, "!INTERVAL (1, <=, Val, <=, 3)"},
    {"QXCurrentProfileNetworkTypeSet", INT_ARG, 8, 9001,
     "!INTERVAL (0, <=, Val, <, MAX_INFRASTRUCTURE)"},
    {"QXCurrentProfileDesiredSSIDGet", SMALL_SIZE, 255, 9001,
     "*Size < SIZEOF (recNetrovaInfo.szDesiredSSID)"},
    {"QXCurrentProfileOwnSSIDSet", TEXT_ARG, 257, 9001, "Size > SIZEOF (recNetrovaInfo.szOwnSSID)"},
    {"QXCurrentProfileNameSet", TEXT_ARG, 257, 9001, "Size > SIZEOF (recNetrovaInfo.szConfigName)"},
    {"QXFirstProfileByNameGet", SMALL_SIZE, 32, 9001, "*Size <= 32"},
    {"QXFirstProfileByNameGet", NULL_TEXT, 33, 9001, "Name == NULL"},
    {"QXCurrentProfileByNameSet", TEXT_ARG, 33, 9001, "Size > 32"},
    {"QXCurrentProfileByNameSet", TEXT_ARG, 0, 9006, "_tcslen (Name) == 0"},
    {"QXFirstPreferredProfileByNameSet", TEXT_ARG, 33, 9001, "Size > 32"},
    {"QXApplySet", INT_ARG, 2, 9001, "!INTERVAL (0, <=, Val, <=, 1)"},
};

int CallRefused(const Library& lib, const Refusal& r) {
    static char text[300];
    unsigned size = static_cast<unsigned>(r.number);
    int value = 0;
    switch (r.shape) {
    case NULL_INT:
        return lib.Get<IntGetFn>(r.exportName)(nullptr);
    case NULL_TEXT:
        return lib.Get<TextGetFn>(r.exportName)(nullptr, &size);
    case NULL_SIZE:
        return lib.Get<TextGetFn>(r.exportName)(text, nullptr);
    case SMALL_SIZE:
        std::memset(text, 'x', sizeof text);
        return lib.Get<TextGetFn>(r.exportName)(text, &size);
    case INT_ARG:
        return lib.Get<IntSetFn>(r.exportName)(r.number);
    case TEXT_ARG:
        std::memset(text, 'n', sizeof text);
        text[r.number] = 0;
        return lib.Get<TextSetFn>(r.exportName)(text, size);
    case HANDLE_TEXT_NULL:
        return lib.Get<HandleTextGetFn>(r.exportName)(r.number, nullptr, &size);
    }
    return value;
}

// A typed buffer of kind B with a wrong size, a wrong type and none at all.
template <typename B> void RefusesWrongBuffers(const Library& lib, const char* exportName) {
    CONTEXT(exportName);
    typedef int(WINAPI * BufferFn)(B*);
    auto fn = lib.Get<BufferFn>(exportName);
    REQUIRE(fn != nullptr);
    B b{};
    b.TS = TypedHeader<B>();
    b.TS.Size += 4;
    CHECK_EQ(fn(&b), 9001);
    CHECK_EQ(lib.LastCondition(), TypedKind<B>::SIZE_TEXT);
    b.TS = TypedHeader<B>();
    b.TS.Type = 14;
    CHECK_EQ(fn(&b), 9001);
    CHECK_EQ(lib.LastCondition(), TypedKind<B>::TYPE_TEXT);
    CHECK_EQ(fn(nullptr), 9001);
    CHECK_EQ(lib.LastCondition(), "Val == NULL");
}

QXCASE(library, BadArgumentsAreRefusedWithTheirConditions) {
    qxwine::UseRequestedWindows();
    Library lib;
    REQUIRE(lib);
    CHECK_EQ(lib.Get<NoArgFn>("QXInitializeProfiles")(), 0);
    for (const Refusal& r : REFUSALS) {
        CONTEXT(qxcheck::Str(r.exportName, " (", r.condition, ")"));
        REQUIRE(GetProcAddress(lib.Handle(), r.exportName) != nullptr);
        CHECK_EQ(CallRefused(lib, r), r.code);
        CHECK_EQ(lib.LastCondition(), r.condition);
    }
    RefusesWrongBuffers<CommunicationsQualityBuffer>(lib, "QXCommunicationsQualityGet");
    RefusesWrongBuffers<DriverInfoBuffer>(lib, "QXDriverInfoGet");
    RefusesWrongBuffers<TalliesBuffer>(lib, "QXTalliesGet");
    RefusesWrongBuffers<CurrentProfileInfoBuffer>(lib, "QXCurrentProfileInfoGet");
    qxwine::DeleteTree("Software\\" QX_BRAND);
}

} // namespace

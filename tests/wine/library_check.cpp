// The configuration library as a program loads it, on the Windows version the run asks for:
// the system type and its text, what it answers with no adapter, and its trace log.
#include <windows.h>

#include <cstring>
#include <string>

#include "package_support.h"
#include "qx_settings.h"
#include "qxcheck.h"

namespace {

using qxwine::Proc;

typedef int(WINAPI* IntGetFn)(int*);
typedef int(WINAPI* TextGetFn)(char*, unsigned*);
typedef int(WINAPI* NoArgFn)();
typedef int(__cdecl* LogFn)(const char*, ...);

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

} // namespace

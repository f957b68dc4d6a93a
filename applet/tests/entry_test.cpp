// The applet module as its callers load it from the system folder: CMConfigure's answers over
// the command words, with no adapter, a driver of another version and the applet's own, for a
// user with and without administrator rights; the messages shown and the version stamp. The
// Control Panel's messages and the installer's entry.
#include "applet_fixture.h"
#include "package_modules.h"

#include <cpl.h>

#include <string.h>

#include <filesystem>

#include "channel.h"
#include "applet_state.h"
#include "command.h"
#include "entries.h"
#include "desktop/desktop.h"
#include "instance.h"
#include "registry.h"
#include "win32/advapi32/registry.h"
#include "win32/advapi32/token.h"
#include "win32/advapi32/svc.h"

namespace {

using namespace applettest;

typedef DWORD(__cdecl* CMConfigureFn)(DWORD command);
typedef int(__cdecl* NetrovaConfigureFn)(int count, char** arguments, const char** status);

std::string VersionStamp() {
    char text[32];
    snprintf(text, sizeof(text), "sz:%d.%d.%d", QX_VARIANT, QX_DRIVER_VERSION_MAJOR,
             QX_DRIVER_VERSION_MINOR);
    return text;
}

class EntryTest : public LoadedAppletTest {
protected:
    // The applet from the machine's system folder, as the Client Manager loads it.
    void LoadApplet() {
        ASSERT_NE(LoadAppletModule(), nullptr);
        configure_ = reinterpret_cast<CMConfigureFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(applet_, "CMConfigure")));
        cpl_ = reinterpret_cast<APPLET_PROC>(
            reinterpret_cast<void (*)()>(GetProcAddress(applet_, "CPlApplet")));
        netrova_ = reinterpret_cast<NetrovaConfigureFn>(
            reinterpret_cast<void (*)()>(GetProcAddress(applet_, "NetrovaConfigure")));
        ASSERT_TRUE(configure_ && cpl_ && netrova_);
    }
    // A machine that never had the package: only the applet in the system folder.
    void CopyAppletOnly() {
        SetMachineIni(std::string("[windows]\n") + XP);
        std::filesystem::copy_file(std::string(QX_APPLET_TEST_PACKAGE) + "/" + QX_APPLET_FILE,
                                   qxtest::SystemFolderOf(Dir()) + "/" QX_APPLET_FILE,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // Every message box is recorded and answered `button`.
    static void AnswerBoxes(int button) {
        qxhost::DesktopSetUnansweredBox(
            [button](const std::string&, const std::string&, UINT) { return button; });
    }
    static std::vector<std::string> BoxTexts() {
        std::vector<std::string> texts;
        for (const auto& box : qxhost::DesktopMessageBoxes())
            texts.push_back(box.caption + ": " + box.text);
        return texts;
    }

    CMConfigureFn configure_ = nullptr;
    APPLET_PROC cpl_ = nullptr;
    NetrovaConfigureFn netrova_ = nullptr;
};

const std::string WRONG_DRIVER = "Error: The driver has the wrong version!\n\nPlease reinstall "
                                 "the driver.";
const std::string NO_RIGHTS = "Access error.: You do not have the privilages to perform this "
                              "function.\nPlease contact your network administrator.";

enum AdapterSetup { NO_ADAPTER, WRONG, RIGHT };

struct CommandCase {
    DWORD word;
    AdapterSetup setup;
    bool rights;
    DWORD answer;
    std::vector<std::string> boxes;
    bool stamped;           // the version stamp was written
    std::string configType; // the driver key's ConfigType afterwards ("" not checked)
    std::string driverEnable;
};

const std::vector<CommandCase>& CommandCases();

class CommandWordTest : public EntryTest, public testing::WithParamInterface<AdapterSetup> {};

TEST_P(CommandWordTest, AnswersMessagesAndStampPerRights) {
    const AdapterSetup setup = GetParam();
    if (setup == NO_ADAPTER) {
        CopyAppletOnly();
    } else {
        Install(1, XP);
        Plug(1);
        StoreProfile(1, "Home");
        StoreProfile(2, "Office");
        SetDword(DriverKey(1), "ConfigType", 1);
        if (setup == WRONG)
            SetText(DriverKey(1), "DriverMinor", "85");
    }
    LoadApplet();
    for (const CommandCase& c : CommandCases()) {
        if (c.setup != setup)
            continue;
        SCOPED_TRACE(testing::Message()
                     << std::hex << "word 0x" << c.word << " rights " << c.rights);
        DeleteValue(APPLET_PROFILE_ROOT, "version");
        qxhost::DesktopReset();
        AnswerBoxes(IDOK);
        qxhost::RegistrySetMachineWriteAccess(c.rights);
        EXPECT_EQ(configure_(c.word), c.answer);
        qxhost::RegistrySetMachineWriteAccess(true);
        EXPECT_EQ(BoxTexts(), c.boxes);
        EXPECT_EQ(Stored(APPLET_PROFILE_ROOT, "version"), c.stamped ? VersionStamp() : "");
        if (!c.configType.empty()) {
            EXPECT_EQ(Stored(DriverKey(1), "ConfigType"), c.configType);
        }
        if (!c.driverEnable.empty()) {
            EXPECT_EQ(Stored(DriverKey(1), "DriverEnable"), c.driverEnable);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Adapter, CommandWordTest, testing::Values(NO_ADAPTER, WRONG, RIGHT),
                         [](const testing::TestParamInfo<AdapterSetup>& info) {
                             return std::string(info.param == NO_ADAPTER ? "None"
                                                : info.param == WRONG    ? "OtherDriver"
                                                                         : "OwnDriver");
                         });

const std::vector<CommandCase>& CommandCases() {
    const DWORD variant = QX_VARIANT;
    static const std::vector<CommandCase> cases = {
        // Below 0x0100 and the interface range: no driver, no profile needed.
        {0x00FF, RIGHT, true, 0x8001, {}, false, "dword:1", ""},
        {0x00FF, NO_ADAPTER, true, 0x8001, {}, false, "", ""},
        {0x0100, NO_ADAPTER, true, 0x8002, {}, false, "", ""},
        {0x0400, RIGHT, false, 1, {}, false, "", ""},
        {0x0401, WRONG, true, 1, {}, false, "", ""},
        {0x0500, WRONG, true, variant, {}, false, "", ""},
        {0x0501, RIGHT, true, 7, {}, false, "", ""},
        {0x0502, RIGHT, true, 86, {}, false, "", ""},
        {0x0600, RIGHT, true, 1, {}, false, "", ""},
        {0x0700, RIGHT, true, 1, {}, false, "", ""},
        {0x0700, NO_ADAPTER, true, 0x8002, {}, false, "", ""},
        // Commands that reach the configuration: the driver check first.
        {0x0402, RIGHT, true, 0x8001, {}, true, "", ""},
        {0x0402, WRONG, true, 0x8005, {WRONG_DRIVER}, true, "", ""},
        {0x0202, WRONG, true, 0x8005, {WRONG_DRIVER}, true, "dword:1", ""},
        {0x0202, RIGHT, false, 0, {NO_RIGHTS}, false, "dword:1", ""},
        {0x0202, RIGHT, true, 0, {}, true, "dword:2", ""},
        {0x0263, RIGHT, true, 0x8004, {}, true, "dword:2", ""}, // an empty number
        {0x0264, RIGHT, true, 0x8004, {}, true, "dword:2", ""}, // not a number
        {0x0264, RIGHT, false, 0x8004, {}, false, "dword:2", ""},
        {0x0305, RIGHT, false, 0, {NO_RIGHTS}, false, "", "dword:1"},
        {0x0305, RIGHT, true, 0, {}, true, "", "dword:0"}, // any argument but 0: off
        {0x0300, RIGHT, true, 0, {}, true, "", "dword:1"},
        {0x0300, WRONG, true, 0x8005, {WRONG_DRIVER}, true, "", "sz:1"}, // as installed
    };
    return cases;
}

// A profile or radio command whose settings the driver did not take answers with the error bit,
// not as done: here another program holds the driver's one connection, so the applet finds the
// adapter but cannot attach to send the settings. Once the connection is free the same command
// is done.
TEST_F(EntryTest, ACommandTheDriverDidNotTakeAnswersTheErrorBit) {
    Install(1, XP);
    Plug(1);
    StoreProfile(1, "Home");
    StoreProfile(2, "Office");
    SetDword(DriverKey(1), "ConfigType", 1);
    LoadApplet();
    UilContext* held = nullptr;
    ASSERT_EQ(UilSessionOpen(DriverKey(1).c_str(), QX_PRODUCT_CODE, &held), UIL_SUCCESS);
    ASSERT_EQ(UilSessionAttach(held), UIL_SUCCESS);
    for (DWORD word : {0x0202u, 0x0305u, 0x0300u}) {
        SCOPED_TRACE(testing::Message() << std::hex << "word 0x" << word);
        qxhost::DesktopReset();
        AnswerBoxes(IDOK);
        EXPECT_EQ(configure_(word), static_cast<DWORD>(CM_ERROR));
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
    }
    UilSessionDetach(held);
    UilSessionClose(&held);
    EXPECT_EQ(configure_(0x0201), 0u);
    EXPECT_EQ(Stored(DriverKey(1), "ConfigType"), "dword:1");
}

// The rights probe opens the selected adapter's driver key with full access, making it when it
// is missing, and deletes the probe value; a user who may not write the machine's keys is
// flagged, and nothing is made or deleted for him.
TEST_F(EntryTest, TheRightsProbeOpensTheDriverKeyWithFullAccessMakingAMissingOne) {
    Install(1, XP);
    Plug(1);
    ASSERT_EQ(BuildAdapterList(APPLET_PROFILE_ROOT, QX_PRODUCT_CODE), 1);
    const std::string key = DriverKey(1);
    struct Case {
        const char* what;
        bool keyThere;
        bool rights;
        bool noRights;
        bool keyAfter;
    } cases[] = {
        {"the key with the probe value", true, true, false, true},
        {"no key", false, true, false, true},
        {"without rights, the key with the probe value", true, false, true, true},
        {"without rights, no key", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.keyThere)
            SetText(key, APPLET_PROBE_VALUE, "x");
        else
            RegDeleteKeyTree(HKEY_LOCAL_MACHINE, key.c_str());
        qxhost::RegistrySetMachineWriteAccess(c.rights);
        EXPECT_EQ(ProbeRegistryAccess(), c.noRights);
        qxhost::RegistrySetMachineWriteAccess(true);
        EXPECT_EQ(AppletNoRights(), c.noRights);
        EXPECT_EQ(KeyExists(key), c.keyAfter);
        EXPECT_EQ(Stored(key, APPLET_PROBE_VALUE), c.keyThere && !c.rights ? "sz:x" : "");
    }
    SetAppletNoRights(false);
}

// The Control Panel loads the applet only with an adapter, and not on Windows XP while its
// wireless service runs an adapter whose driver key has "APMode".
TEST_F(EntryTest, TheControlPanelShowsTheAppletUnlessWindowsManagesTheAdapter) {
    struct Case {
        const char* windows;
        bool apMode;
        DWORD service;
        LONG init;
    } cases[] = {
        {XP, true, SERVICE_RUNNING, 0},
        {XP, true, SERVICE_STOPPED, 1},
        {XP, false, SERVICE_RUNNING, 1},
        {W2000, true, SERVICE_RUNNING, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.windows) + (c.apMode ? " APMode" : "") + " service " +
                     std::to_string(c.service));
        Install(1, c.windows);
        if (!c.apMode)
            DeleteValue(DriverKey(1), "APMode");
        qxhost::SetMachineService(qxhost::WZC_SERVICE, c.service, SERVICE_AUTO_START);
        LoadApplet();
        EXPECT_EQ(cpl_(nullptr, CPL_INIT, 0, 0), c.init);
        EXPECT_EQ(cpl_(nullptr, CPL_GETCOUNT, 0, 0), 1);
        FreeLibrary(applet_);
        applet_ = nullptr;
    }
    CopyAppletOnly();
    LoadApplet();
    EXPECT_EQ(cpl_(nullptr, CPL_INIT, 0, 0), 0); // no adapter
}

TEST_F(EntryTest, TheControlPanelsRecordsAndTheInstallersEntry) {
    Install(1, XP);
    Plug(1);
    LoadApplet();
    NEWCPLINFOA info;
    memset(&info, 0x5A, sizeof(info));
    EXPECT_EQ(cpl_(nullptr, CPL_NEWINQUIRE, 0, reinterpret_cast<LPARAM>(&info)), 0);
    EXPECT_EQ(info.dwSize, sizeof(NEWCPLINFOA));
    EXPECT_EQ(info.dwFlags, 0u);
    EXPECT_EQ(info.dwHelpContext, 0u);
    EXPECT_EQ(info.lData, 2007);
    EXPECT_NE(info.hIcon, nullptr);
    EXPECT_STREQ(info.szName, ControlPanelTextsOf(QX_COMPONENT_ID).name);
    EXPECT_STREQ(info.szInfo, ControlPanelTextsOf(QX_COMPONENT_ID).info);
    // The build's texts by its component: the PC Card's and the USB adapter's.
    EXPECT_STREQ(ControlPanelTextsOf(48).name, QX_BRAND " PCCard Network");
    EXPECT_STREQ(ControlPanelTextsOf(48).info, "Configures your " QX_BRAND " PC Card");
    EXPECT_STREQ(ControlPanelTextsOf(51).name, QX_BRAND " USB Network");
    EXPECT_STREQ(ControlPanelTextsOf(51).info, "Configures your " QX_BRAND " USB adapter");
    EXPECT_STREQ(info.szHelpFile, "QN" QX_PRODUCT_CODE ".HLP");
    CPLINFO old;
    memset(&old, 0x5A, sizeof(old));
    EXPECT_EQ(cpl_(nullptr, CPL_INQUIRE, 0, reinterpret_cast<LPARAM>(&old)), 0);
    EXPECT_EQ(old.idIcon + old.idName + old.idInfo, 0);
    EXPECT_EQ(old.lData, 0);

    // The installer's entry: refused arguments, then an adapter whose driver key has no
    // "APMode" gets its profile applied without a dialog.
    const char* status = nullptr;
    char a[] = "a", empty[] = "";
    char* good[] = {a, a};
    char* bad[] = {a, empty};
    EXPECT_EQ(netrova_(1, good, &status), 0);
    EXPECT_STREQ(status, "STATUS_FAILED");
    EXPECT_EQ(netrova_(2, bad, &status), 0);
    EXPECT_STREQ(status, "STATUS_FAILED");
    // Every adapter's driver key has "APMode": the profile dialog, here cancelled.
    qxhost::DesktopAt(200'000'000, [] {
        qxhost::DesktopClickControl(FindWindowA(nullptr, "Add/Edit Configuration Profile"),
                                    IDCANCEL);
    });
    EXPECT_EQ(netrova_(2, good, &status), 1);
    EXPECT_STREQ(status, "STATUS_USERCANCEL");
    DeleteValue(DriverKey(1), "APMode");
    StoreProfile(1, "Home", {{"DesiredSSID", "Casa"}});
    SetDword(DriverKey(1), "ConfigType", 1);
    EXPECT_EQ(netrova_(2, good, &status), 1);
    EXPECT_STREQ(status, "STATUS_SUCCESSFUL");
    EXPECT_EQ(Stored(DriverKey(1), "DesiredSSID"), "sz:Casa");
    EXPECT_EQ(Stored(APPLET_PROFILE_ROOT, "version"), VersionStamp());
}

// The restart question after settings that need one: on the NT family only with the shutdown
// privilege enabled (an unopened token or a privilege the user does not hold gives the
// information message instead of the question); Yes writes the version stamp and asks the system
// to restart; on Windows 98 no privilege is needed. A restart the system refuses although the
// privilege was granted is said to have failed.
TEST_F(EntryTest, TheRestartIsAskedOnlyWithTheShutdownPrivilege) {
    const std::string refusing = std::string(XP) + "[shutdown]\nerror = 1115\n";
    struct Case {
        const char* what;
        const char* windows;
        qxhost::TokenRules token;
        int answer; // to the question; 0: only the information message, answered OK
        const char* message;
        bool restart;
        const char* failure = nullptr; // the message after a refused restart
    } cases[] = {
        {"Yes",
         XP,
         {true, true},
         IDYES,
         "You must restart your computer before the new settings will take effect.\n\n"
         "Do you want to restart your computer now?",
         true},
        {"No",
         XP,
         {true, true},
         IDNO,
         "You must restart your computer before the new settings will take effect.\n\n"
         "Do you want to restart your computer now?",
         false},
        {"no token",
         XP,
         {false, true},
         0,
         "You must restart your computer before the new settings will take effect.",
         false},
        {"no privilege",
         XP,
         {true, false},
         0,
         "You must restart your computer before the new settings will take effect.",
         false},
        {"Windows 98",
         W98,
         {false, false},
         IDYES,
         "You must restart your computer before the new settings will take effect.\n\n"
         "Do you want to restart your computer now?",
         true},
        {"refused",
         refusing.c_str(),
         {true, true},
         IDYES,
         "You must restart your computer before the new settings will take effect.\n\n"
         "Do you want to restart your computer now?",
         true,
         "The computer could not be restarted. Please restart it yourself for the new settings "
         "to take effect."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install(1, c.windows);
        Plug(1);
        LoadApplet();
        SetAppletInstance(applet_); // the texts of the built applet
        ASSERT_EQ(BuildAdapterList(APPLET_PROFILE_ROOT, QX_PRODUCT_CODE), 1);
        qxhost::SetProcessTokenRules(c.token);
        DeleteValue(APPLET_PROFILE_ROOT, "version");
        qxhost::DesktopAnswerMessageBox(c.answer != 0 ? c.answer : IDOK);
        if (c.failure != nullptr)
            qxhost::DesktopAnswerMessageBox(IDOK);
        AskRestart();
        std::vector<std::string> texts;
        for (const auto& box : qxhost::DesktopMessageBoxes())
            texts.push_back(box.text);
        std::vector<std::string> expected{c.message};
        if (c.failure != nullptr)
            expected.push_back(c.failure);
        EXPECT_EQ(texts, expected);
        const auto exits = qxhost::DesktopExitRequests();
        EXPECT_EQ(exits.size(), c.restart ? 1u : 0u);
        if (!exits.empty()) {
            EXPECT_EQ(exits[0].flags, static_cast<UINT>(EWX_REBOOT));
            EXPECT_EQ(exits[0].accepted, c.failure == nullptr);
        }
        EXPECT_EQ(Stored(APPLET_PROFILE_ROOT, "version"), c.restart ? VersionStamp() : "");
        SetAppletInstance(nullptr);
        qxhost::SetProcessTokenRules(qxhost::TokenRules{});
        TearDown();
        SetUp();
    }
}

// The configuration library's applet calls through the real applet in the system folder: the
// adapter count (one present adapter) and the dialog (opened, here cancelled, answering 0).
TEST_F(EntryTest, TheLibrarysAppletCallsReachTheRealApplet) {
    Install(1, W2000);
    Plug(1);
    char folder[MAX_PATH] = "";
    ASSERT_GT(GetSystemDirectoryA(folder, sizeof(folder)), 0u);
    HMODULE library = LoadLibraryA((std::string(folder) + "\\" + QX_LIBRARY_FILE).c_str());
    ASSERT_NE(library, nullptr);
    auto count = reinterpret_cast<int(WINAPI*)(int*)>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "QXCfgNoOfAdaptersGet")));
    auto dialog = reinterpret_cast<int(WINAPI*)()>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "QXCfgDialogGet")));
    ASSERT_TRUE(count && dialog);
    int adapters = -1;
    EXPECT_EQ(count(&adapters), QX_SUCCESS);
    EXPECT_EQ(adapters, 1);
    bool shown = false;
    qxhost::DesktopAt(200'000'000, [&shown] {
        HWND w = FindWindowA(nullptr, "Add/Edit Configuration Profile");
        shown = w != nullptr && GetDlgItem(w, 2140) != nullptr;
        qxhost::DesktopClickControl(w, IDCANCEL);
    });
    EXPECT_EQ(dialog(), 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(Stored(APPLET_PROFILE_ROOT, "version"), VersionStamp());

    // An applet file without CMConfigure (a module that exports nothing by that name), then no
    // applet file at all: neither call reaches a dialog or a count, and both say so.
    const std::string applet = qxtest::SystemFolderOf(Dir()) + "/" QX_APPLET_FILE;
    std::filesystem::copy_file(std::string(QX_APPLET_NLS_DIR) + "/none/" QX_APPLET_NLS_FILE, applet,
                               std::filesystem::copy_options::overwrite_existing);
    for (const char* what : {"without CMConfigure", "missing"}) {
        SCOPED_TRACE(what);
        adapters = -1;
        EXPECT_EQ(count(&adapters), QX_DATA_NOT_AVAILABLE);
        EXPECT_EQ(adapters, -1);
        EXPECT_EQ(dialog(), QX_DATA_NOT_AVAILABLE);
        std::filesystem::remove(applet);
    }
    EXPECT_EQ(FindWindowA(nullptr, "Add/Edit Configuration Profile"), nullptr);
    FreeLibrary(library);
}

} // namespace

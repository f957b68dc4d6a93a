// The applet of this build loaded for one command: its name, the command words and answers,
// the systems and service states that keep it unloaded, and where it is loaded from.
#include <filesystem>
#include <string>

#include "applet.h"
#include "connect_fixture.h"
#include "package_modules.h"
#include "qx_settings.h"
#include "win32/advapi32/svc.h"

namespace qxtest {
namespace {

namespace fs = std::filesystem;

constexpr char APPLET_KEY[] = "Software\\QxTest\\Applet";

class AppletTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, APPLET_KEY);
    }
    // Puts the test applet (or `module` in its place) into `folder` of the machine under the
    // derived file name.
    // The default is the system folder of the machine's Windows version.
    void Install(const std::string& folder = "", const char* module = QXT_TEST_APPLET) {
        fs::path dir =
            folder.empty() ? fs::path(qxtest::SystemFolderOf(Dir())) : fs::path(Dir()) / folder;
        fs::create_directories(dir);
        ASSERT_TRUE(fs::copy_file(module, dir / (std::string(QX_APPLET_NAME) + ".CPL"),
                                  fs::copy_options::overwrite_existing));
    }
    static void Answer(const char* name, DWORD value) {
        ASSERT_TRUE(RegWriteDwordValue(HKEY_LOCAL_MACHINE, APPLET_KEY, name, value));
    }
    static std::string Commands() {
        char text[512] = "";
        RegReadValue(HKEY_LOCAL_MACHINE, APPLET_KEY, "Commands", text, sizeof(text) - 1);
        return text;
    }
    static DWORD Count(const char* name) {
        DWORD value = 0;
        RegReadDwordValue(HKEY_LOCAL_MACHINE, APPLET_KEY, name, &value);
        return value;
    }
    void StopZeroConfig() {
        ASSERT_TRUE(qxhost::SetMachineService("WZCSVC", SERVICE_STOPPED, SERVICE_DISABLED));
    }
};

TEST_F(AppletTest, FileNameIsTheLibrarysWithN) {
    char name[40];
    ASSERT_TRUE(AppletFileName(name, sizeof(name)));
    std::string expected = QX_LIBRARY_NAME;
    expected[1] = 'N';
    EXPECT_EQ(std::string(name), expected + ".CPL");
    EXPECT_EQ(std::string(name), std::string(QX_APPLET_NAME) + ".CPL");
    EXPECT_FALSE(AppletFileName(name, expected.size() + 4)); // no room for the terminator
}

TEST_F(AppletTest, AdapterCountAsTheAppletAnswersIt) {
    Install();
    StopZeroConfig();
    struct Case {
        DWORD answer;
        int result;
        int count;
    } cases[] = {{1, QX_SUCCESS, 1}, {0, QX_SUCCESS, 0}, {0x8002, QX_DATA_NOT_AVAILABLE, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Answer("Answer0700", c.answer);
        int count = -1;
        EXPECT_EQ(QXCfgNoOfAdaptersGet(&count), c.result);
        EXPECT_EQ(count, c.count);
    }
    EXPECT_EQ(Commands(), "0700 0700 0700 ");
    // Loaded for each command and freed after it.
    EXPECT_EQ(Count("Loads"), 3u);
    EXPECT_EQ(Count("Unloads"), 3u);
    EXPECT_NE(Log().find("<CplFunction>"), std::string::npos);
    EXPECT_EQ(QXCfgNoOfAdaptersGet(nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "Val == NULL");
}

TEST_F(AppletTest, SystemsAndTheWirelessServiceDecideWhetherTheAppletIsAsked) {
    Install();
    Answer("Answer", 2);
    struct Case {
        int platform, major, minor;
        bool serviceRuns;
        int result;
    } cases[] = {
        {1, 4, 10, false, QX_DATA_NOT_AVAILABLE}, // Windows 98: never the applet
        {1, 4, 0, false, QX_DATA_NOT_AVAILABLE},  // Windows 95
        {2, 5, 1, true, QX_DATA_NOT_AVAILABLE},   // XP while Windows configures the adapter
        {2, 5, 1, false, QX_SUCCESS},
        {2, 5, 0, false, QX_SUCCESS}, // Windows 2000
        {2, 4, 0, false, QX_SUCCESS}, // NT 4
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.platform * 100 + c.major * 10 + c.minor);
        UseWindows(c.platform, c.major, c.minor);
        OSTypeResetForTest();
        Install(); // into this version's system folder
        if (c.major == 5 && c.minor == 1) {
            ASSERT_TRUE(qxhost::SetMachineService(
                "WZCSVC", c.serviceRuns ? SERVICE_RUNNING : SERVICE_STOPPED, SERVICE_AUTO_START));
        }
        RegDeleteNamedValue(HKEY_LOCAL_MACHINE, APPLET_KEY, "Commands");
        int count = -1;
        EXPECT_EQ(QXCfgNoOfAdaptersGet(&count), c.result);
        EXPECT_EQ(Commands(), c.result == QX_SUCCESS ? "0700 " : "");
    }
}

TEST_F(AppletTest, DialogReturnsTheAppletsAnswer) {
    Install();
    StopZeroConfig();
    Answer("Answer0100", 0);
    EXPECT_EQ(QXCfgDialogGet(), 0);
    Answer("Answer0100", 0x8002);
    EXPECT_EQ(QXCfgDialogGet(), QX_DATA_NOT_AVAILABLE);
    Answer("Answer0100", 5); // any answer without the failure bit comes back as it is
    EXPECT_EQ(QXCfgDialogGet(), 5);
    EXPECT_EQ(Commands(), "0100 0100 0100 ");
}

// An applet file without the command export is loaded, found wanting and freed again: both
// exports answer that the data are not available.
TEST_F(AppletTest, AnAppletWithoutItsCommandExportIsNotAvailable) {
    Install("Windows/System32", QXT_BARE_APPLET);
    StopZeroConfig();
    int count = -1;
    EXPECT_EQ(QXCfgNoOfAdaptersGet(&count), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(count, -1);
    EXPECT_EQ(QXCfgDialogGet(), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(Count("Loads"), 2u);
    EXPECT_EQ(Count("Unloads"), 2u);
    EXPECT_EQ(Commands(), "");
    EXPECT_NE(Log().find("answer & CM_ERROR"), std::string::npos);
}

TEST_F(AppletTest, TheAppletIsLoadedFromTheSystemFolderOnly) {
    StopZeroConfig();
    // Missing altogether, or only in the current folder or the Windows folder, where a
    // search by bare name would also look.
    int count = -1;
    EXPECT_EQ(QXCfgNoOfAdaptersGet(&count), QX_DATA_NOT_AVAILABLE);
    EXPECT_NE(Log().find("[hCPLDll == NULL]"), std::string::npos);
    EXPECT_EQ(QXCfgDialogGet(), QX_DATA_NOT_AVAILABLE);
    Install(".");
    Install("Windows");
    EXPECT_EQ(QXCfgNoOfAdaptersGet(&count), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(Count("Loads"), 0u);
    Install();
    Answer("Answer0700", 1);
    EXPECT_EQ(QXCfgNoOfAdaptersGet(&count), QX_SUCCESS);
    EXPECT_EQ(Count("Loads"), 1u);
}

} // namespace
} // namespace qxtest

// The tray menu as the person sees it when they right-click the icon, and its commands reaching
// the library and the applet. The profile store is stood in for where its size or content must
// be one the real store cannot hold.
#include "app_fixture.h"
#include "package_modules.h"
#include "stand_ins.h"

#include "desktop/desktop.h"
#include "pnp/pnp.h"
#include "win32/iphlpapi/iphlp.h"
#include "win32/kernel32/loader.h"
#include "core/oem_settings.h"
#include "resource.h"
#include "tray/applet_call.h"
#include "tray/tray_dlg.h"
#include "tray/xp_wireless.h"

#include "qx_settings.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstring>
#include <filesystem>

namespace {

using namespace cmtest;

constexpr char APPLET_KEY[] = "Software\\QxTest\\Applet";

class TrayMenu : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        g_profiles = {};
        InstallTestApplet();
        SetAppletAnswer("Answer0400", 1);
        SetAppletAnswer("Answer0401", 1);
    }
    // The test applet in place of the package's, speaking command interface 1.
    void InstallTestApplet() {
        std::filesystem::copy_file(CM_TEST_APPLET,
                                   qxtest::SystemFolderOf(Dir()) + "/" + QX_APPLET_NAME + ".CPL",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void InstallAgain() override {
        AppTest::InstallAgain();
        InstallTestApplet();
    }
    static void SetAppletAnswer(const char* name, DWORD value) {
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, APPLET_KEY, 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
        RegCloseKey(key);
    }
    static std::string AppletCommands() {
        char text[512] = "";
        DWORD size = sizeof text - 1, type = 0;
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, APPLET_KEY, 0, KEY_QUERY_VALUE, &key) !=
            ERROR_SUCCESS)
            return "";
        RegQueryValueExA(key, "Commands", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(key);
        return text;
    }
    // Right-clicks the icon at `ms`, choosing `command` (0: dismissing the menu).
    void RightClickAt(unsigned ms, UINT command) {
        At(ms, [command] {
            qxhost::DesktopChooseMenuItem(command);
            qxhost::TrayIconClick(TheTrayDlg()->m_hWnd, 0, WM_RBUTTONUP);
        });
    }
    static std::vector<std::string> MenuLines(size_t index = 0) {
        const auto menus = qxhost::DesktopMenus();
        return index < menus.size() ? menus[index].lines : std::vector<std::string>{};
    }
};

// The popup's lines from its item `first` on, up to the next line at its own level.
std::vector<std::string> Submenu(const std::vector<std::string>& lines, const std::string& first) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& line : lines) {
        if (in && line.rfind("  ", 0) != 0)
            break;
        if (in)
            out.push_back(line.substr(2));
        if (line.rfind(first, 0) == 0)
            in = true;
    }
    return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0)
            return true;
    return false;
}

// The menu in the situations that change it, one snapshot each.
TEST_F(TrayMenu, TheMenuFollowsTheProfilesTheRadioAndWindows) {
    const std::string PROFILES = W("&Perfil de configuración >");
    const std::string EDIT = "&Agregar/Editar perfil (32818)";
    struct Case {
        const char* what;
        int profiles, active; // -1 profiles: the real store
        bool radioOff, windows2000, noLibrary;
        std::vector<std::string> profileLines;
        std::string radioItem;
        std::string zeroConfigItem; // "" for none
    } cases[] = {
        {"no library",
         -1,
         0,
         false,
         false,
         true,
         {W("Vacío (0, grayed)"), "----", EDIT},
         "&Inhabilitar radio (32817, grayed)",
         ""},
        {"no profiles",
         0,
         0,
         false,
         false,
         false,
         {W("Vacío (0, grayed)"), "----", EDIT},
         "&Inhabilitar radio (32817)",
         W("Activar configuración &cero (32824)")},
        {"the active one marked",
         3,
         2,
         false,
         false,
         false,
         {"Perfil 1 (32901)", "(o) Perfil 2 (32902)", "Perfil 3 (32903)", "----", EDIT},
         "&Inhabilitar radio (32817)",
         ""},
        {"an unknown active number marks the first",
         2,
         7,
         false,
         false,
         false,
         {"(o) Perfil 1 (32901)", "Perfil 2 (32902)", "----", EDIT},
         "&Inhabilitar radio (32817)",
         ""},
        {"radio off",
         1,
         1,
         true,
         false,
         false,
         {"(o) Perfil 1 (32901)", "----", EDIT},
         "Habilitar &radio (32816)",
         ""},
        {"Windows 2000",
         1,
         1,
         false,
         true,
         false,
         {"(o) Perfil 1 (32901)", "----", EDIT},
         "&Inhabilitar radio (32817)",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qxhost::DesktopReset();
        qxhost::ResetShellRecords();
        if (c.windows2000) {
            SetMachineIni("[windows]\nplatform = 2\nmajor = 5\nminor = 0\nbuild = 2195\n"
                          "csd = Service Pack 4\n");
            InstallAgain();
        }
        if (c.noLibrary)
            std::filesystem::remove(qxtest::SystemFolderOf(Dir()) + "/" QX_LIBRARY_FILE);
        else
            ASSERT_TRUE(InstallAs(QX_LIBRARY_FILE, QX_LIBRARY_FILE));
        ASSERT_TRUE(PlugAdapter());
        const int profiles = c.profiles, active = c.active;
        const bool radioOff = c.radioOff;
        At(300, [profiles, active, radioOff] {
            if (profiles >= 0)
                StandInProfiles(profiles, active);
            if (radioOff)
                CM_CALL(QXRadioStatusSet, 0);
        });
        if (radioOff) // on again before the program ends: the switch is kept in the registry
            At(1900, [] { CM_CALL(QXRadioStatusSet, 1); });
        RightClickAt(1500, 0);
        EXPECT_EQ(Run("", 2000), 0);
        UnplugAdapter();
        const std::vector<std::string> lines = MenuLines();
        EXPECT_EQ(Submenu(lines, PROFILES), c.profileLines);
        EXPECT_TRUE(Has(lines, c.radioItem)) << c.radioItem;
        if (::testing::Test::HasFailure())
            for (const std::string& line : lines)
                std::printf("    %s\n", line.c_str());
        const bool xp = !c.windows2000;
        EXPECT_EQ(Has(lines, W("Activar configuración &cero")) ||
                      Has(lines, W("Desactivar configuración &cero")),
                  xp && !c.noLibrary);
        if (!c.zeroConfigItem.empty()) {
            EXPECT_TRUE(Has(lines, c.zeroConfigItem));
        }
        // The shipped switches: no certification item, the startup item while no shortcut.
        EXPECT_FALSE(Has(lines, "&Certificado"));
        EXPECT_TRUE(Has(lines, "Agr&egar al iniciar (32776)"));
        EXPECT_TRUE(Has(lines, "&Iniciar Client Manager (32797)"));
    }
}

// The real store holds 99 profiles at most; a library may list more: the first 100 are taken.
TEST_F(TrayMenu, OnlyTheFirstHundredProfilesAreListed) {
    CTrayDlg tray;
    CardStatus().libraryFileName = QX_LIBRARY_FILE;
    CardStatus().apiLibraryStatus = PROBE_USABLE;
    StandInProfiles(120, 120);
    tray.BuildProfileList();
    ASSERT_EQ(tray.Profiles().size(), 100u);
    EXPECT_EQ(tray.Profiles().back().commandId, 33000u);
    EXPECT_EQ(tray.ActiveProfilePosition(), 0); // profile 120 is not listed
}

// What the commands reach: the applet for a profile and the configuration dialog, the library
// for the radio; an applet of another command interface gets no command at all.
TEST_F(TrayMenu, CommandsReachTheAppletAndTheLibrary) {
    ASSERT_TRUE(PlugAdapter());
    At(300, [] { StandInProfiles(3, 1); });
    RightClickAt(1500, 32902);
    RightClickAt(2500, ID_TRAY_PROFILES);
    RightClickAt(3500, ID_TRAY_RADIO_OFF);
    std::string tipAfterRadioOff;
    At(5000, [&] { tipAfterRadioOff = Tip(); });
    EXPECT_EQ(Run("", 5500), 0);
    // Each call asks for the applet's interface range first. (Windows XP managed the adapter
    // at the first tick, so the adapter count was not asked.)
    EXPECT_EQ(AppletCommands(), "0400 0401 0202 0400 0401 0100 ");
    EXPECT_EQ(tipAfterRadioOff, TipOf("La tarjeta se ha inhabilitado."));
    ASSERT_EQ(ApiConnect(-1), QX_NOT_CONNECTED); // the program let the library go
}

// The package's own applet takes the profile the person chose in the menu: its driver key and
// profile root name it the active one afterwards.
TEST_F(TrayMenu, AProfileChosenInTheMenuIsActivatedByTheRealApplet) {
    SetMachineIni("[windows]\nplatform = 2\nmajor = 5\nminor = 0\nbuild = 2195\n"
                  "csd = Service Pack 4\n");
    InstallAgain();
    ASSERT_TRUE(InstallAs(QX_APPLET_FILE, std::string(QX_APPLET_NAME) + ".CPL"));
    ASSERT_TRUE(PlugAdapter());
    const std::string root = "Software\\" QX_BRAND "\\Driver";
    for (int n : {1, 2}) {
        const std::string name = n == 1 ? "Casa" : "Oficina";
        char value[16];
        std::snprintf(value, sizeof value, "Config%02d", n);
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (root + "\\" + value).c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, "ConfigName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                       static_cast<DWORD>(name.size() + 1));
        RegCloseKey(key);
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, root.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                       static_cast<DWORD>(name.size() + 1));
        RegCloseKey(key);
    }
    RightClickAt(2500, ID_PROFILE_FIRST + 2);
    EXPECT_EQ(Run("", 6000), 0);
    DWORD active = 0, size = sizeof active;
    HKEY driverKey;
    ASSERT_EQ(
        RegOpenKeyExA(HKEY_LOCAL_MACHINE, qxhost::PnpDriverKey(1).c_str(), 0, KEY_READ, &driverKey),
        ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExA(driverKey, "ConfigType", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&active), &size),
              ERROR_SUCCESS);
    RegCloseKey(driverKey);
    EXPECT_EQ(active, 2u);
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

// The applet files tried for the driver's name: the name with "N" for its second character and
// ".CPL", then its first 7 characters (a shorter name whole) with the build letters.
TEST_F(TrayMenu, TheAppletIsLookedForUnderTheDriversName) {
    struct Case {
        const char* driver;
        std::vector<std::string> names;
    } const cases[] = {
        {"QXZEB51",
         {"QNZEB51.CPL", "QNZEB51D.CPL", "QNZEB51C.CPL", "QNZEB51B.CPL", "QNZEB51A.CPL",
          "QNZEB51.CPL"}},
        {"QXZE", {"QNZE.CPL", "QNZED.CPL", "QNZEC.CPL", "QNZEB.CPL", "QNZEA.CPL", "QNZE.CPL"}},
        {"QXZEB51X9",
         {"QNZEB51X9.CPL", "QNZEB51D.CPL", "QNZEB51C.CPL", "QNZEB51B.CPL", "QNZEB51A.CPL",
          "QNZEB51.CPL"}},
    };
    for (const Case& c : cases) {
        CardStatus().driverName = c.driver;
        std::string error;
        EXPECT_EQ(AppletCandidates(&error), c.names) << c.driver;
    }
    // A short name's applet of another build is found and called.
    const std::string system = qxtest::SystemFolderOf(Dir()) + "/";
    std::filesystem::rename(system + QX_APPLET_NAME + ".CPL", system + "QNZEB.CPL");
    SetAppletAnswer("Answer0700", 3);
    CardStatus().driverName = "QXZE";
    EXPECT_EQ(CallControlPanelApplet(CM_COMMAND_NO_OF_ADAPTERS), 3u);
    EXPECT_EQ(AppletCommands(), "0400 0401 0700 ");
    EXPECT_EQ(Boxes(), std::vector<std::string>{});
}

// Every failed call shows the applet's name, marked "- Incompatible" once its file loaded,
// whatever the applet answered: 0x8002, among others, is both "no adapter" and "the dialog is
// open already" (in another program's process). Without a file the name is shown alone.
TEST_F(TrayMenu, EveryFailedAppletCallShowsTheAppletsNameMarkedIncompatible) {
    const std::string marked =
        "Error al abrir la miniaplicación del panel de control : QNZEB51.CPL- Incompatible";
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, DWORD>> answers;
        const char* commands;
        std::string box;
    } const cases[] = {
        {"another interface", {{"Answer0400", 2}, {"Answer0401", 3}}, "0400 0401 ", marked},
        {"interface answered with an error", {{"Answer0401", 0x8001}}, "0400 0401 ", marked},
        {"no adapter", {{"Answer0400", 0x8002}}, "0400 ", marked},
        {"no adapter or its dialog open", {{"Answer0100", 0x8002}}, "0400 0401 0100 ", marked},
        {"driver check", {{"Answer0100", 0x8005}}, "0400 0401 0100 ", marked},
        {"command refused", {{"Answer0100", 0x8001}}, "0400 0401 0100 ", marked},
        {"no applet file",
         {},
         "",
         "Error al abrir la miniaplicación del panel de control : "
         "QNZEB51.CPL"},
    };
    ASSERT_TRUE(PlugAdapter());
    const std::string system = qxtest::SystemFolderOf(Dir()) + "/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HKEY key;
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, APPLET_KEY, 0, KEY_ALL_ACCESS, &key),
                  ERROR_SUCCESS);
        for (const char* name : {"Commands", "Answer0100"})
            RegDeleteValueA(key, name);
        RegCloseKey(key);
        SetAppletAnswer("Answer0400", 1);
        SetAppletAnswer("Answer0401", 1);
        for (const auto& [name, value] : c.answers)
            SetAppletAnswer(name, value);
        if (c.commands[0] == '\0') // the package's applet as installed and the test's
            for (const std::string& name :
                 {std::string(QX_APPLET_FILE), std::string(QX_APPLET_NAME) + ".CPL"})
                std::filesystem::remove(system + name);
        steps_.clear();
        At(300, [] { StandInProfiles(1, 1); });
        RightClickAt(1500, ID_TRAY_PROFILES);
        qxhost::DesktopAnswerMessageBox(IDOK);
        const size_t before = qxhost::DesktopMessageBoxes().size();
        EXPECT_EQ(Run("", 2500), 0);
        EXPECT_EQ(AppletCommands(), c.commands);
        const auto boxes = qxhost::DesktopMessageBoxes();
        ASSERT_EQ(boxes.size(), before + 1);
        EXPECT_EQ(boxes.back().text, W(c.box.c_str()));
        EXPECT_EQ(boxes.back().icon, "error");
    }
}

// The applet call leaves the tray timer armed with 1000 ms even when it found it stopped:
// the configuration opened while the system prepares to suspend (which stopped the timer)
// brings the ticks back a second after the call.
TEST_F(TrayMenu, TheAppletCallArmsTheTrayTimerWhateverItFound) {
    ASSERT_TRUE(PlugAdapter());
    qxhost::DesktopPowerEvent(PBT_APMQUERYSUSPEND, 0, 1'500'000'000);
    int atCall = 0, after = 0;
    At(300, [] { StandInProfiles(1, 1); });
    At(2400, [&] { atCall = TheTrayDlg()->TickCount(); });
    RightClickAt(2500, ID_TRAY_PROFILES);
    At(4700, [&] { after = TheTrayDlg()->TickCount(); });
    EXPECT_EQ(Run("", 5000), 0);
    EXPECT_EQ(AppletCommands(), "0400 0401 0100 ");
    EXPECT_EQ(after, atCall + 2);
}

// Switching Windows' zero configuration off activates the active profile again; with no active
// profile nothing is sent (0x0200 - 1 would open the applet's dialog).
TEST_F(TrayMenu, ZeroConfigurationOffWithoutAnActiveProfileSendsNothing) {
    ASSERT_TRUE(PlugAdapter());
    At(300, [] {
        g_profiles.active = -1;
        BindApiForTest(API_QXActiveProfileNumberGet, Proc(FakeActive));
    });
    RightClickAt(1500, ID_ZEROCONF_OFF);
    EXPECT_EQ(Run("", 2500), 0);
    EXPECT_EQ(AppletCommands().find("01FF"), std::string::npos) << AppletCommands();
}

} // namespace

namespace {

// "/d": exactly one tick, whose icon shows the adapter, then the configuration dialog through
// the applet, and the program ends by itself.
TEST_F(TrayMenu, ConfigureAndQuitRunsOneTick) {
    ASSERT_TRUE(PlugAdapter());
    SetMachineIni("[windows]\nplatform = 2\nmajor = 5\nminor = 0\nbuild = 2195\n"
                  "csd = Service Pack 4\n[adapter]\nplugged = 1\n");
    InstallAgain();
    EXPECT_EQ(Run("/d", 60'000), 0);
    // Windows 2000: the adapter count is asked on the first tick as well.
    EXPECT_EQ(AppletCommands(), "0400 0401 0700 0400 0401 0100 ");
    size_t adds = 0;
    for (const qxhost::TrayEvent& e : qxhost::TrayHistory())
        adds += e.action == NIM_ADD ? 1 : 0;
    EXPECT_EQ(adds, 1u);
}

// The adapter count is asked once, on the first tick that finds a library and a driver, and a
// count above one is told once.
TEST_F(TrayMenu, TheAdapterCountIsAskedOnce) {
    SetMachineIni("[windows]\nplatform = 2\nmajor = 5\nminor = 0\nbuild = 2195\n"
                  "csd = Service Pack 4\n");
    InstallAgain();
    ASSERT_TRUE(PlugAdapter());
    SetAppletAnswer("Answer0700", 2);
    qxhost::DesktopAnswerMessageBox(IDOK);
    EXPECT_EQ(Run("", 14'000), 0);
    EXPECT_EQ(AppletCommands(), "0400 0401 0700 ");
    const auto boxes = qxhost::DesktopMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              W("Hay varias tarjetas inalámbricas.\nSe utilizará la primera tarjeta activa."));
}

// A library chosen while it could not reach the driver is searched for again on the
// maintenance ticks only (1, 7, 13, ...): plugged in after the first, the adapter is the
// library's again from the seventh on.
TEST_F(TrayMenu, TheLibraryIsSearchedAgainEverySixthTick) {
    int atFirst = -1, beforeSeventh = -1, afterSeventh = -1;
    At(500, [&] { atFirst = CardStatus().apiLibraryStatus; });
    At(1500, [this] { ASSERT_TRUE(PlugAdapter()); });
    At(6050, [&] { beforeSeventh = CardStatus().apiLibraryStatus; });
    At(7500, [&] { afterSeventh = CardStatus().apiLibraryStatus; });
    EXPECT_EQ(Run("", 8000), 0);
    EXPECT_EQ(atFirst, PROBE_NO_CONNECTION);
    EXPECT_EQ(beforeSeventh, PROBE_NO_CONNECTION);
    EXPECT_EQ(afterSeventh, PROBE_USABLE);
}

} // namespace

namespace {

// The startup shortcut's link, as the shell reads it back: its target and arguments, or "".
std::string StartupLink(const std::string& windowsPath) {
    std::string text;
    ::CoInitialize(nullptr);
    IShellLinkA* link = nullptr;
    if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IShellLinkA, reinterpret_cast<void**>(&link)))) {
        IPersistFile* file = nullptr;
        link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
        WCHAR wide[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, windowsPath.c_str(), -1, wide, MAX_PATH);
        if (SUCCEEDED(file->Load(wide, STGM_READ))) {
            char part[MAX_PATH] = "";
            link->GetPath(part, sizeof part, nullptr, 0);
            text = std::string(part) + " | ";
            link->GetArguments(part, sizeof part);
            text += part;
        }
        file->Release();
        link->Release();
    }
    ::CoUninitialize();
    return text;
}

// "Agr&egar al iniciar" writes the shortcut into the startup folder the settings name, with the
// program's folder as its argument; while the shortcut is there the menu does not offer
// it, and once it is gone the item is back. Without the setting, or with a folder that does not
// exist, nothing is written and the item stays.
TEST_F(TrayMenu, TheStartupShortcutIsWrittenAndTheMenuFollowsIt) {
    const std::string ITEM = "Agr&egar al iniciar (32776)";
    struct Case {
        const char* what;
        const char* folder; // the "StartupFolder" setting, nullptr for none
        bool created;
    } cases[] = {
        {"startup folder", "C:\\Inicio", true},
        {"no setting", nullptr, false},
        {"missing folder", "C:\\No existe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::create_directories(Dir() + "/Inicio");
        HKEY key;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, Oem().registryKey.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        if (c.folder != nullptr)
            RegSetValueExA(key, "StartupFolder", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.folder),
                           static_cast<DWORD>(std::strlen(c.folder) + 1));
        else
            RegDeleteValueA(key, "StartupFolder");
        RegCloseKey(key);
        const std::string link = std::string(c.folder != nullptr ? c.folder : "C:\\Inicio") + "\\" +
                                 Oem().brand + " " + Oem().title + ".lnk";
        std::string written, writtenAgain;
        steps_.clear();
        RightClickAt(1500, ID_TRAY_STARTUP);
        At(1600, [&] { written = StartupLink(link); });
        RightClickAt(2500, 0);
        At(2600, [&] {
            writtenAgain = StartupLink(link);
            std::filesystem::remove(Dir() + "/Inicio/" + Oem().brand + " " + Oem().title + ".lnk");
        });
        RightClickAt(3500, 0);
        const size_t before = qxhost::DesktopMenus().size();
        EXPECT_EQ(Run("", 4000), 0);
        const auto menus = qxhost::DesktopMenus();
        ASSERT_EQ(menus.size(), before + 3);
        EXPECT_TRUE(Has(menus[before].lines, ITEM));
        EXPECT_EQ(Has(menus[before + 1].lines, ITEM), !c.created);
        EXPECT_TRUE(Has(menus[before + 2].lines, ITEM));
        if (!c.created) {
            EXPECT_EQ(written, "");
            continue;
        }
        // The target is the program in its folder, and the folder, as it is, the argument.
        const size_t bar = written.find(" | ");
        ASSERT_NE(bar, std::string::npos) << written;
        const std::string target = written.substr(0, bar), argument = written.substr(bar + 3);
        const std::string folder = target.substr(0, target.find_last_of("\\/") + 1);
        EXPECT_EQ(target, folder + ProgramName() + ".exe");
        EXPECT_EQ(argument, folder);
        EXPECT_EQ(writtenAgain, written);
    }
}

} // namespace

namespace {

qxhost::IpAdapter NetAdapter(const char* name, const char* description, DWORD index) {
    qxhost::IpAdapter a;
    a.name = name;
    a.description = description;
    a.index = index;
    return a;
}

// On Windows XP with Windows managing the adapter, the configuration command opens Windows' own
// wireless properties of the adapter's connection: found first by the resource module's adapter
// descriptions (case as written), then by the adapter-name keywords in any case; an adapter
// without a name is never chosen. No connection found, or the shell refusing, shows the
// explanation instead. A resource module without the description table leaves only the
// keywords; a system without the IP Helper library lists no adapter. The applet is never asked.
TEST_F(TrayMenu, ConfigurationOnWindowsXpOpensTheConnectionsWirelessProperties) {
    const std::string FOLDER = XP_CONNECTIONS_FOLDER;
    struct Case {
        const char* what;
        std::vector<qxhost::IpAdapter> adapters;
        UINT_PTR shellAnswer;
        std::string opened; // the shell's file, "" for none
        bool explained;
        const char* module = nullptr; // the program's resource module, null for the package's
        bool noIpHelper = false;      // the system without its IP Helper library
    } cases[] = {
        {"by description",
         {NetAdapter("{WIRED}", "Tarjeta Ethernet", 1),
          NetAdapter("", "Velto Wireless USB adapter", 2),
          NetAdapter("{USB}", "Velto Wireless USB adapter #2", 3)},
         42,
         FOLDER + "::{USB}",
         false},
        {"by keyword",
         {NetAdapter("{WIRED}", "Tarjeta Ethernet", 1),
          NetAdapter("{UPPER}", "VELTO WIRELESS USB ADAPTER", 2)},
         42,
         FOLDER + "::{UPPER}",
         false},
        {"description before keyword",
         {NetAdapter("{UPPER}", "VELTO WIRELESS USB ADAPTER", 1),
          NetAdapter("{USB}", "Velto Wireless USB adapter", 2)},
         42,
         FOLDER + "::{USB}",
         false},
        {"no connection", {NetAdapter("{WIRED}", "Tarjeta Ethernet", 1)}, 42, "", true},
        {"shell refuses",
         {NetAdapter("{USB}", "Velto Wireless USB adapter", 1)},
         SE_ERR_ACCESSDENIED,
         FOLDER + "::{USB}",
         true},
        {"no description table",
         {NetAdapter("{UPPER}", "VELTO WIRELESS USB ADAPTER", 1),
          NetAdapter("{USB}", "Velto Wireless USB adapter", 2)},
         42,
         FOLDER + "::{UPPER}",
         false,
         CM_VERSIONS_DIR "/nodesc/" QX_CMRES_FILE},
        {"no IP Helper",
         {NetAdapter("{USB}", "Velto Wireless USB adapter", 1)},
         42,
         "",
         true,
         nullptr,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InstallResources(c.module != nullptr ? std::string(c.module)
                                             : qxtest::SystemFolderOf(Dir()) + "/" + QX_CMRES_FILE);
        qxhost::LoaderHideSystemExport(c.noIpHelper ? "iphlpapi.dll" : "", "");
        qxhost::DesktopReset();
        qxhost::ResetShellRecords();
        const UINT_PTR answer = c.shellAnswer;
        qxhost::SetShellAnswer([answer](const qxhost::ShellRequest&) { return answer; });
        qxhost::IpConfigSetAdapters(c.adapters);
        qxhost::DesktopAnswerMessageBox(IDOK);
        ASSERT_TRUE(PlugAdapter());
        steps_.clear();
        RightClickAt(1500, ID_TRAY_PROFILES);
        EXPECT_EQ(Run("", 2500), 0);
        UnplugAdapter();
        qxhost::SetShellAnswer(nullptr);
        const auto requests = qxhost::ShellRequests();
        if (c.opened.empty()) {
            EXPECT_TRUE(requests.empty());
        } else {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests[0].verb, "wzcproperties");
            EXPECT_EQ(requests[0].file, c.opened);
            EXPECT_EQ(requests[0].parameters, "");
            EXPECT_EQ(requests[0].show, SW_SHOWNORMAL);
        }
        const auto boxes = qxhost::DesktopMessageBoxes();
        ASSERT_EQ(boxes.size(), c.explained ? 1u : 0u);
        if (c.explained) {
            EXPECT_EQ(boxes[0].text.rfind(W("En los ordenadores que funcionen con el sistema "
                                            "operativo Windows XP, los parámetros de la "
                                            "configuración inalámbrica no se pueden cambiar "
                                            "mediante Client Manager."),
                                          0),
                      0u)
                << boxes[0].text;
        }
        EXPECT_EQ(AppletCommands(), "");
    }
}

TEST(XpWireless, KeywordsAreTheAdapterNamesLowerCasedAtMostNineteen) {
    std::string many;
    for (int i = 0; i < 25; ++i)
        many += "Name" + std::to_string(i) + ",";
    struct Case {
        std::string names;
        std::vector<std::string> keywords;
    } cases[] = {
        {"Velto Wireless PC Card,Velto USB", {"velto wireless pc card", "velto usb"}},
        {"", {}},
        {",A,,B,", {"a", "b"}}, // empty entries match nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(XpAdapterKeywords("zeb", c.names), c.keywords) << c.names;
    const std::vector<std::string> k = XpAdapterKeywords("zeb", many);
    ASSERT_EQ(k.size(), 19u);
    EXPECT_EQ(k.back(), "name18");
}

// The zero-configuration commands switch Windows' service through the library: off, then the
// active profile is activated again through the applet and the menu offers to switch it on;
// on, and the menu offers to switch it off again.
TEST_F(TrayMenu, ZeroConfigurationCommandsSwitchWindowsService) {
    ASSERT_TRUE(PlugAdapter());
    At(300, [] {
        g_profiles.active = 2;
        BindApiForTest(API_QXActiveProfileNumberGet, Proc(FakeActive));
    });
    RightClickAt(1500, ID_ZEROCONF_OFF);
    RightClickAt(2500, ID_ZEROCONF_ON);
    RightClickAt(3500, 0);
    const size_t before = qxhost::DesktopMenus().size();
    EXPECT_EQ(Run("", 4000), 0);
    const auto menus = qxhost::DesktopMenus();
    ASSERT_EQ(menus.size(), before + 3);
    EXPECT_TRUE(Has(menus[before].lines, W("Desactivar configuración &cero (32823)")));
    EXPECT_TRUE(Has(menus[before + 1].lines, W("Activar configuración &cero (32824)")));
    EXPECT_TRUE(Has(menus[before + 2].lines, W("Desactivar configuración &cero (32823)")));
    // The active profile, activated again through the applet, once.
    EXPECT_EQ(AppletCommands(), "0400 0401 0202 ");
}

} // namespace

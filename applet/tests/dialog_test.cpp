// The profile dialog and the wizard as a person meets them through the applet's entry: what the
// dialog shows for the store, where it opens, what Add and Cancel leave, the wizard's pages per
// system and network type, and pictures of every dialog and page in the build folder.
#include "dialog_fixture.h"
#include "package_modules.h"

#include <cpl.h>
#include <prsht.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "desktop/desktop.h"
#include "adapters.h"
#include "air.h"
#include "desktop/picture.h"
#include "window_place.h"
#include "wizard/sequence.h"
#include "edits.h"
#include "tests/wizard_windows.h"
#include "import.h"
#include "os.h"
#include "res/resource.h"
#include "resources.h"
#include "win32/comctl32/controls.h"
#include "win32/iphlpapi/iphlp.h"
#include "win32/shell32/shell_records.h"

namespace {

using namespace applettest;

// An empty store: one profile "Default", Delete disabled; the about box from the system menu.
TEST_F(DialogTest, AnEmptyStoreShowsDefaultWithDeleteDisabled) {
    Install(1, XP);
    Plug(1);
    CMConfigureFn configure = LoadApplet();
    ASSERT_NE(configure, nullptr);
    std::vector<std::string> items;
    bool deleteEnabled = true;
    std::string about;
    qxhost::DesktopAt(200 * MS, [&] {
        HWND dialog = Window(DIALOG_TITLE);
        ASSERT_NE(dialog, nullptr);
        items = ComboItems(dialog, IDC_PROFILE_COMBO);
        deleteEnabled = IsWindowEnabled(GetDlgItem(dialog, IDC_PROFILE_DELETE));
        Picture(dialog, "profile_dialog");
        PostMessageA(dialog, WM_SYSCOMMAND, IDM_ABOUT, 0);
    });
    qxhost::DesktopAt(400 * MS, [&] {
        HWND box = Window("About");
        ASSERT_NE(box, nullptr);
        char text[100] = "";
        GetDlgItemTextA(box, IDC_ABOUT_TEXT, text, sizeof(text));
        about = text;
        Picture(box, "about");
    });
    qxhost::DesktopAt(500 * MS, [] { qxhost::DesktopClickControl(Window("About"), IDOK); });
    qxhost::DesktopAt(700 * MS,
                      [] { qxhost::DesktopClickControl(Window(DIALOG_TITLE), IDCANCEL); });
    EXPECT_EQ(configure(0x0100), 0u);
    EXPECT_EQ(items, std::vector<std::string>{"Default"});
    EXPECT_FALSE(deleteEnabled);
    char expected[100];
    snprintf(expected, sizeof(expected), "QN%s%d%s.CPL Variant %d, Version %d.%02d",
             QX_PRODUCT_CODE, QX_COMPONENT_ID, QX_VARIANT_SUFFIX, QX_VARIANT,
             QX_DRIVER_VERSION_MAJOR, QX_DRIVER_VERSION_MINOR);
    EXPECT_EQ(about, expected);
    EXPECT_EQ(Stored(ProfileKey(1), "ConfigName"), "sz:Default");
}

// A saved position off the screen centres the dialog; Cancel saves where it was.
TEST_F(DialogTest, AnOffScreenPositionCentresTheDialog) {
    Install(1, XP);
    Plug(1);
    StoreProfile(1, "Casa");
    SetDword(APPLET_PROFILE_ROOT, "X_POS", 5000);
    SetDword(APPLET_PROFILE_ROOT, "Y_POS", 10);
    CMConfigureFn configure = LoadApplet();
    RECT at{}, desk{};
    qxhost::DesktopAt(200 * MS, [&] {
        HWND dialog = Window(DIALOG_TITLE);
        ASSERT_NE(dialog, nullptr);
        GetWindowRect(dialog, &at);
        desk = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        qxhost::DesktopClickControl(dialog, IDCANCEL);
    });
    EXPECT_EQ(configure(0x0100), 0u);
    const LONG w = at.right - at.left, h = at.bottom - at.top;
    EXPECT_EQ(at.left, (desk.right - desk.left - w) / 2);
    EXPECT_EQ(at.top, (desk.bottom - desk.top - h) / 2);
    EXPECT_EQ(Stored(APPLET_PROFILE_ROOT, "X_POS"), "dword:" + std::to_string(at.left));
}

// Add opens the wizard on a new number; cancelling it leaves no profile and the previous one
// current. A picture of each page the wizard shows on Windows 2000 for a base station profile.
TEST_F(DialogTest, AddThenCancelLeavesNoProfile) {
    Install(1, W2000);
    Plug(1);
    StoreProfile(1, "Casa");
    SetDword(DriverKey(1), "ConfigType", 1);
    CMConfigureFn configure = LoadApplet();
    // Posted as a click is: the wizard's loop runs inside the button's handler.
    qxhost::DesktopAt(200 * MS,
                      [] { PostMessageA(Window(DIALOG_TITLE), WM_COMMAND, IDC_PROFILE_ADD, 0); });
    const char* pages[] = {"page_select_profile", "page_network_name", "page_encryption",
                           "page_power"};
    for (int i = 0; i < 4; ++i) {
        qxhost::DesktopAt((400 + 200 * i) * MS, [i, &pages] {
            HWND wizard = nullptr;
            for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
                if (IsWindowVisible(w) && GetDlgItem(w, IDD_PROPSHEET_NEXT) != nullptr)
                    wizard = w;
            ASSERT_NE(wizard, nullptr);
            Picture(wizard, pages[i]);
            if (i < 3)
                PropSheet_PressButton(wizard, PSBTN_NEXT);
        });
    }
    qxhost::DesktopAt(1500 * MS, [] {
        for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
            if (IsWindowVisible(w) && GetDlgItem(w, IDD_PROPSHEET_NEXT) != nullptr)
                PropSheet_PressButton(w, PSBTN_CANCEL);
    });
    std::vector<std::string> items;
    qxhost::DesktopAt(1700 * MS, [&] {
        HWND dialog = Window(DIALOG_TITLE);
        items = ComboItems(dialog, IDC_PROFILE_COMBO);
        qxhost::DesktopClickControl(dialog, IDCANCEL);
    });
    qxhost::DesktopSetUnansweredBox([](const std::string& caption, const std::string& text, UINT) {
        ADD_FAILURE() << caption << ": " << text;
        return IDOK;
    });
    EXPECT_EQ(configure(0x0100), 0u);
    EXPECT_EQ(items, std::vector<std::string>{"Casa"});
    EXPECT_FALSE(KeyExists(ProfileKey(2)));
    EXPECT_EQ(Stored(APPLET_PROFILE_ROOT, "Config02"), "");
    EXPECT_EQ(Stored(DriverKey(1), "ConfigType"), "dword:1");
}

// What the wizard stores, by how it ends: a rename reaches the store only on Finish (Cancel
// keeps the old name), a profile of network type 3 keeps its type through the pages, and a new
// profile of the first type (base station) given a network name gets no key made from that name
// (encryption off, keys empty): only a residential gateway's is keyed from its name.
TEST_F(DialogTest, TheWizardStoresARenameOnFinishKeepsTypeThreeAndMakesNoKeyFromTheName) {
    struct Case {
        const char* what;
        int button;        // IDC_PROFILE_EDIT or IDC_PROFILE_ADD
        const char* typed; // into the name field, replacing what it holds
        const char* ssid;  // typed into the network name field, replacing it (null: left)
        bool finish;       // else Cancel on the first page after the name
        int number;        // the profile looked at afterwards
        std::string name, type;
        bool keyless; // the stored profile's keys are empty and off
    } const cases[] = {
        {"rename cancelled", IDC_PROFILE_EDIT, "Hogar", nullptr, false, 1, "sz:Casa", "dword:3",
         false},
        {"rename finished", IDC_PROFILE_EDIT, "Hogar", nullptr, true, 1, "sz:Hogar", "dword:3",
         false},
        {"new with a network name", IDC_PROFILE_ADD, "Nueva", "Oficina", true, 2, "sz:Nueva", "",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Install(1, XP);
        Plug(1);
        StoreProfile(1, "Casa", {{"NetworkType", "dword:3"}, {"OwnSSID", "Casa"}});
        SetDword(DriverKey(1), "ConfigType", 1);
        CMConfigureFn configure = LoadApplet();
        const Case* cc = &c;
        qxhost::DesktopAt(200 * MS, [cc] {
            PostMessageA(Window(DIALOG_TITLE), WM_COMMAND, static_cast<WPARAM>(cc->button), 0);
        });
        qxhost::DesktopAt(500 * MS, [] { qxhost::DesktopFocusControl(Wizard(), IDC_NAME_EDIT); });
        qxhost::DesktopType(std::string(12, '\b') + c.typed, 510 * MS);
        qxhost::DesktopAt(700 * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_NEXT); });
        if (c.ssid != nullptr) {
            qxhost::DesktopAt(900 * MS,
                              [] { qxhost::DesktopFocusControl(Wizard(), IDC_SSID_EDIT); });
            qxhost::DesktopType(std::string(12, '\b') + c.ssid, 910 * MS);
        }
        // On to the last page, then Finish, or Cancel at once.
        for (int step = 0; step < 6; ++step)
            qxhost::DesktopAt((1100 + 300 * step) * MS, [cc] {
                HWND wizard = Wizard();
                if (wizard == nullptr)
                    return;
                HWND next = GetDlgItem(wizard, IDD_PROPSHEET_NEXT);
                if (!cc->finish)
                    PropSheet_PressButton(wizard, PSBTN_CANCEL);
                else if (IsWindowVisible(next) && IsWindowEnabled(next))
                    PropSheet_PressButton(wizard, PSBTN_NEXT);
                else
                    PropSheet_PressButton(wizard, PSBTN_FINISH);
            });
        bool wizardGone = false;
        qxhost::DesktopAt(3500 * MS, [&] {
            wizardGone = Wizard() == nullptr;
            if (Wizard() != nullptr) // a wizard left open fails the case instead of hanging it
                PropSheet_PressButton(Wizard(), PSBTN_CANCEL);
        });
        qxhost::DesktopAt(3800 * MS,
                          [] { qxhost::DesktopClickControl(TheProfileDialog(), IDCANCEL); });
        AnswerEveryBox();
        EXPECT_EQ(configure(0x0100), 0u);
        EXPECT_TRUE(wizardGone);
        EXPECT_EQ(Stored(ProfileKey(c.number), "ConfigName"), c.name);
        if (!c.type.empty()) {
            EXPECT_EQ(Stored(ProfileKey(c.number), "NetworkType"), c.type);
        }
        if (c.keyless) {
            EXPECT_EQ(Stored(ProfileKey(c.number), "DesiredSSID"), "sz:Oficina");
            KeyRecord keys{};
            std::string text = Stored(ProfileKey(c.number), "Encryption");
            ASSERT_GT(text.size(), 3u);
            ASSERT_EQ(KeyTextDecode(text.substr(3).c_str(), &keys), KEY_TEXT_OK);
            EXPECT_EQ(keys.Enabled, 0);
            for (int i = 0; i < MAX_NUM_KEYS; ++i)
                EXPECT_EQ(keys.Keys[i].Count, 0) << "key " << i;
        }
        EXPECT_TRUE(qxhost::DesktopMessageBoxes().empty());
        TearDown();
        SetUp();
    }
}

// A second double click while the dialog is open (the Control Panel's loop runs inside the
// dialog's) brings the open dialog to the front and leaves the adapter list the dialog works
// on: its OK still applies the chosen profile to the driver.
APPLET_PROC g_Cpl = nullptr;
LONG g_NestedAnswer = -1;
void CALLBACK NestedDoubleClick(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    g_NestedAnswer = g_Cpl(nullptr, CPL_DBLCLK, 0, 0);
}

TEST_F(DialogTest, ADoubleClickInsideTheOpenDialogKeepsItsAdapterList) {
    Install(1, W2000);
    Plug(1);
    StoreProfile(1, "Casa");
    StoreProfile(2, "Oficina", {{"DesiredSSID", "Oficina"}});
    SetDword(DriverKey(1), "ConfigType", 1);
    LoadApplet();
    g_Cpl = reinterpret_cast<APPLET_PROC>(
        reinterpret_cast<void (*)()>(GetProcAddress(applet_, "CPlApplet")));
    ASSERT_NE(g_Cpl, nullptr);
    ASSERT_NE(SetTimer(nullptr, 0, 300, NestedDoubleClick), 0u);
    qxhost::DesktopAt(600 * MS, [] {
        HWND dialog = Window(DIALOG_TITLE);
        HWND combo = GetDlgItem(dialog, IDC_PROFILE_COMBO);
        SendMessageA(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>("Oficina"));
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_PROFILE_COMBO, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo));
        qxhost::DesktopClickControl(dialog, IDOK);
    });
    qxhost::DesktopSetUnansweredBox([](const std::string& caption, const std::string& text, UINT) {
        ADD_FAILURE() << caption << ": " << text;
        return IDOK;
    });
    EXPECT_EQ(g_Cpl(nullptr, CPL_DBLCLK, 0, 0), 0);
    EXPECT_EQ(g_NestedAnswer, 0);
    EXPECT_EQ(Stored(DriverKey(1), "ConfigType"), "dword:2");
    EXPECT_EQ(Stored(DriverKey(1), "DesiredSSID"), "sz:Oficina");
}

// The Client Manager's or the library's CMConfigure 0x0100 while the dialog is open (from a
// timer of its own loop): the command has the active window, the open dialog, for its owner, so
// a second profile dialog opens over the first, owned by it; cancelled, it answers 0, and the
// first one's OK still applies the profile chosen in it.
CMConfigureFn g_Configure = nullptr;
DWORD g_NestedConfigure = 0xFFFF;
void CALLBACK NestedConfigure(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    g_NestedConfigure = g_Configure(0x0100);
}

TEST_F(DialogTest, ConfigureWhileTheDialogIsOpenOpensASecondOneOverIt) {
    Install(1, W2000);
    Plug(1);
    StoreProfile(1, "Casa");
    StoreProfile(2, "Oficina", {{"DesiredSSID", "Oficina"}});
    SetDword(DriverKey(1), "ConfigType", 1);
    g_Configure = LoadApplet();
    ASSERT_NE(SetTimer(nullptr, 0, 300, NestedConfigure), 0u);
    int dialogs = 0;
    bool ownedByTheFirst = false;
    qxhost::DesktopAt(600 * MS, [&] {
        std::vector<HWND> open;
        for (HWND w = GetTopWindow(nullptr); w != nullptr; w = GetWindow(w, GW_HWNDNEXT))
            if (GetDlgItem(w, IDC_PROFILE_COMBO) != nullptr && IsWindowVisible(w))
                open.push_back(w);
        dialogs = static_cast<int>(open.size());
        if (open.size() == 2) {
            ownedByTheFirst = GetWindow(open[0], GW_OWNER) == open[1];
            qxhost::DesktopClickControl(open[0], IDCANCEL);
        }
    });
    qxhost::DesktopAt(900 * MS, [] {
        HWND dialog = TheProfileDialog();
        HWND combo = GetDlgItem(dialog, IDC_PROFILE_COMBO);
        SendMessageA(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                     reinterpret_cast<LPARAM>("Oficina"));
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_PROFILE_COMBO, CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo));
        qxhost::DesktopClickControl(dialog, IDOK);
    });
    qxhost::DesktopSetUnansweredBox([](const std::string& caption, const std::string& text, UINT) {
        ADD_FAILURE() << caption << ": " << text;
        return IDOK;
    });
    EXPECT_EQ(configure_(0x0100), 0u);
    EXPECT_EQ(dialogs, 2);
    EXPECT_TRUE(ownedByTheFirst);
    EXPECT_EQ(g_NestedConfigure, 0u);
    EXPECT_EQ(TheProfileDialog(), nullptr);
    EXPECT_EQ(Stored(DriverKey(1), "ConfigType"), "dword:2");
    EXPECT_EQ(Stored(DriverKey(1), "DesiredSSID"), "sz:Oficina");
}

// An installer's import asking for Silent suppresses the dialog of the double click whose list
// build imported it, and only that one: the next build finds no import key and the dialog shows
// again. The Control Panel's CPL_INIT builds the list first, so it is CPL_INIT that imports,
// and both double clicks after it show the dialog.
TEST_F(DialogTest, ASilentImportSuppressesOnlyTheDialogOfTheEntryThatImportedIt) {
    Install(1, W2000);
    Plug(1);
    auto writeImport = [] {
        SetText(IMPORT_KEY, "Profile_01", "Instalado");
        SetText(std::string(IMPORT_KEY) + "\\Instalado", "Network_Name", "Casa");
        SetDword(IMPORT_KEY, "Silent", 1);
    };
    writeImport();
    LoadApplet();
    auto cpl = reinterpret_cast<APPLET_PROC>(
        reinterpret_cast<void (*)()>(GetProcAddress(applet_, "CPlApplet")));
    ASSERT_NE(cpl, nullptr);
    // Whether a double click opened the dialog (cancelled at once when it did).
    auto doubleClickOpens = [&cpl] {
        bool opened = false;
        qxhost::DesktopAt(300 * MS, [&opened] {
            HWND dialog = Window(DIALOG_TITLE);
            opened = dialog != nullptr;
            if (dialog != nullptr)
                qxhost::DesktopClickControl(dialog, IDCANCEL);
        });
        EXPECT_EQ(cpl(nullptr, CPL_DBLCLK, 0, 0), 0);
        Sleep(500);
        return opened;
    };
    EXPECT_FALSE(doubleClickOpens());
    EXPECT_FALSE(KeyExists(IMPORT_KEY));
    EXPECT_EQ(Stored(ProfileKey(1), "ConfigName"), "sz:Instalado");
    EXPECT_TRUE(doubleClickOpens());

    writeImport();
    EXPECT_NE(cpl(nullptr, CPL_INIT, 0, 0), 0);
    EXPECT_FALSE(KeyExists(IMPORT_KEY));
    EXPECT_TRUE(doubleClickOpens());
    EXPECT_TRUE(doubleClickOpens());
}

// A person adds a profile: names it, chooses the network from a scan of the air, enters a WEP
// key, finishes and presses OK; the card leaves the strongest network for the chosen one.
TEST_F(DialogTest, ANewProfileFromAScanIsAppliedAndTheCardJoinsItsNetwork) {
    Install(1, XP);
    const std::shared_ptr<qxsim::Air> air = PlugIntoTwoNetworks();
    StoreProfile(1, "Default", {{"DesiredSSID", "ANY"}});
    SetDword(DriverKey(1), "ConfigType", 1);
    CMConfigureFn configure = LoadApplet();
    bool scanEnabled = false;
    std::vector<std::string> heard, profiles;
    qxhost::DesktopAt(200 * MS,
                      [] { PostMessageA(Window(DIALOG_TITLE), WM_COMMAND, IDC_PROFILE_ADD, 0); });
    // Typed: the new profile's "Default" taken back, the name typed.
    qxhost::DesktopAt(500 * MS, [] { qxhost::DesktopFocusControl(Wizard(), IDC_NAME_EDIT); });
    qxhost::DesktopType("\b\b\b\b\b\b\bHogar", 510 * MS);
    qxhost::DesktopAt(600 * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_NEXT); });
    qxhost::DesktopAt(5000 * MS, [&] {
        HWND page = PageWith(IDC_SCAN_BUTTON);
        ASSERT_NE(page, nullptr);
        scanEnabled = IsWindowEnabled(GetDlgItem(page, IDC_SCAN_BUTTON));
        PostMessageA(page, WM_COMMAND, MAKEWPARAM(IDC_SCAN_BUTTON, BN_CLICKED), 0);
    });
    qxhost::DesktopAt(15000 * MS, [&] {
        HWND scan = Window("Scan for Network Names");
        ASSERT_NE(scan, nullptr);
        HWND box = GetDlgItem(scan, IDC_SCAN_LIST);
        const int n = static_cast<int>(SendMessageA(box, LB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char text[64] = "";
            SendMessageA(box, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text));
            heard.push_back(text);
        }
        Picture(scan, "scan_dialog_heard");
        // The person clicks "Casa" in the list, then OK.
        qxhost::ControlChoose(
            box, static_cast<int>(SendMessageA(box, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                               reinterpret_cast<LPARAM>("Casa"))));
        qxhost::DesktopClickControl(scan, IDOK);
    });
    qxhost::DesktopAt(15500 * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_NEXT); });
    qxhost::DesktopAt(16000 * MS, [] {
        qxhost::DesktopClickControl(Wizard(), IDC_SECURITY_CHECK);
        qxhost::DesktopFocusControl(Wizard(), IDC_KEY1_EDIT);
    });
    qxhost::DesktopType("Clave", 16010 * MS);
    qxhost::DesktopAt(16100 * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_NEXT); });
    qxhost::DesktopAt(16500 * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_FINISH); });
    qxhost::DesktopAt(17000 * MS, [&] {
        HWND dialog = Window(DIALOG_TITLE);
        profiles = ComboItems(dialog, IDC_PROFILE_COMBO);
        qxhost::DesktopClickControl(dialog, IDOK);
    });
    qxhost::DesktopSetUnansweredBox([](const std::string& caption, const std::string& text, UINT) {
        ADD_FAILURE() << caption << ": " << text;
        return IDOK;
    });
    qxhost::DesktopAt(4900 * MS, [&] { EXPECT_EQ(air->LinkedStation(Card(1)), 0); });
    EXPECT_EQ(configure(0x0100), 0u);
    Sleep(2000);
    EXPECT_TRUE(scanEnabled);
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (std::vector<std::string>{"Casa", "Oficina"}));
    EXPECT_EQ(profiles, (std::vector<std::string>{"Default", "Hogar"}));
    EXPECT_EQ(Stored(ProfileKey(2), "ConfigName"), "sz:Hogar");
    EXPECT_EQ(Stored(DriverKey(1), "DesiredSSID"), "sz:Casa");
    EXPECT_EQ(Stored(DriverKey(1), "ConfigType"), "dword:2");
    KeyRecord keys{};
    std::string text = Stored(ProfileKey(2), "Encryption");
    ASSERT_EQ(KeyTextDecode(text.substr(3).c_str(), &keys), KEY_TEXT_OK);
    EXPECT_EQ(keys.Enabled, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(keys.Keys[0].Bytes), keys.Keys[0].Count),
              "Clave");
    EXPECT_EQ(air->LinkedStation(Card(1)), 1);
}

// Windows 98: the wizard goes on to the TCP/IP page; a new profile for the air's "Casa" asking
// for a renewal is finished and applied with OK, the card joins "Casa" and the machine's IP
// Helper renews the card's address once, in the renewal dialog.
TEST_F(DialogTest, OnWindows98ANewProfileRenewsTheAddressOnceTheCardJoins) {
    Install(1, W98);
    const std::shared_ptr<qxsim::Air> air = PlugIntoTwoNetworks();
    StoreProfile(1, "Default", {{"DesiredSSID", "Oficina"}});
    SetDword(DriverKey(1), "ConfigType", 1);
    const char* id = "{5A3C1E20-7B44-4D1F-9E0A-2B6C8D4F1A37}";
    SetText(DriverKey(1), "NetCfgInstanceId", id); // the card as the IP configuration names it
    qxhost::IpAdapter card;
    card.name = id;
    card.description = "Wireless adapter";
    card.index = 7;
    card.dhcpServer = "192.168.7.1";
    card.offerAddress = "192.168.7.33";
    qxhost::IpConfigSetAdapters({card});
    LoadApplet();
    bool renewShown = false;
    qxhost::DesktopAt(200 * MS,
                      [] { PostMessageA(Window(DIALOG_TITLE), WM_COMMAND, IDC_PROFILE_ADD, 0); });
    qxhost::DesktopAt(400 * MS, [] { qxhost::DesktopFocusControl(Wizard(), IDC_NAME_EDIT); });
    qxhost::DesktopType("\b\b\b\b\b\b\bHogar", 410 * MS);
    qxhost::DesktopAt(500 * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_NEXT); });
    qxhost::DesktopAt(700 * MS, [] { qxhost::DesktopFocusControl(Wizard(), IDC_SSID_EDIT); });
    qxhost::DesktopType("Casa", 710 * MS);
    for (int i = 0; i < 3; ++i) // on to the encryption, power and TCP/IP pages
        qxhost::DesktopAt((800 + 100 * i) * MS,
                          [] { PropSheet_PressButton(Wizard(), PSBTN_NEXT); });
    qxhost::DesktopAt(1200 * MS, [] {
        qxhost::DesktopClickControl(Wizard(), IDC_RENEW_CHECK);
        PropSheet_PressButton(Wizard(), PSBTN_FINISH);
    });
    qxhost::DesktopAt(1500 * MS, [] {
        PostMessageA(TheProfileDialog(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    qxhost::DesktopAt(2500 * MS, [&renewShown] { renewShown = FindWindowA(nullptr, "TCP/IP"); });
    qxhost::DesktopSetUnansweredBox([](const std::string& caption, const std::string& text, UINT) {
        ADD_FAILURE() << caption << ": " << text;
        return IDOK;
    });
    EXPECT_EQ(configure_(0x0100), 0u);
    EXPECT_TRUE(renewShown);
    EXPECT_EQ(Stored(ProfileKey(2), "ConfigName"), "sz:Hogar");
    EXPECT_EQ(Stored(ProfileKey(2), "TCPIPBehavior"), "sz:1"); // the store keeps numbers as text
    EXPECT_EQ(Stored(DriverKey(1), "DesiredSSID"), "sz:Casa");
    EXPECT_EQ(air->LinkedStation(Card(1)), 1);
    const std::vector<qxhost::IpAdapter> after = qxhost::IpConfigAdapters();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].releases, 1);
    EXPECT_EQ(after[0].renewals, 1);
    EXPECT_EQ(after[0].address, "192.168.7.33");
    EXPECT_TRUE(qxhost::ShellRequests().empty()); // not Me: no tool after the IP Helper
}

// What a person types that no profile can hold: each refused with its message and the wizard
// kept on the page; the cancelled wizard leaves the store as it was.
TEST_F(DialogTest, NamesAndKeysNoProfileCanHoldAreRefused) {
    Install(1, XP);
    Plug(1);
    StoreProfile(1, "Casa");
    SetDword(DriverKey(1), "ConfigType", 1);
    LoadApplet();
    struct KeyCase {
        bool hex;
        const char* key1;
        int txKey;
        const char* message;
    };
    static const KeyCase cases[] = {
        {false, "abcd", 0, "Use 5 printable characters (or 13 with 128-Bit encryption card)"},
        {false, "abcdefghijklmn", 0,
         "Use 5 printable characters (or 13 with 128-Bit encryption card)"},
        {false, "Cl\xE9ve", 0, "Use 5 printable characters (or 13 with 128-Bit encryption card)"},
        {true, "0123456789AB", 0, "Use 10 hex digits (or 26 with 128-Bit encryption card)"},
        {true, "01234567XY", 0, "Use 10 hex digits (or 26 with 128-Bit encryption card)"},
        {false, "", 0, "Enter a key or disable Data Security"},
        {false, "Clave", 1, "You can only select a specified Encryption key."},
    };
    std::vector<std::string> stayed;
    qxhost::DesktopAt(200 * MS,
                      [] { PostMessageA(Window(DIALOG_TITLE), WM_COMMAND, IDC_PROFILE_ADD, 0); });
    // One step at a time: a pressed button acts when the wizard's loop takes the message.
    qxhost::DesktopAt(500 * MS, [] {
        SetDlgItemTextA(PageWith(IDC_NAME_EDIT), IDC_NAME_EDIT, "");
        PropSheet_PressButton(Wizard(), PSBTN_NEXT);
    });
    qxhost::DesktopAt(600 * MS, [&] {
        HWND page = PageWith(IDC_NAME_EDIT);
        if (page != nullptr)
            stayed.push_back("name");
        SetDlgItemTextA(page, IDC_NAME_EDIT, "Nuevo");
        PropSheet_PressButton(Wizard(), PSBTN_NEXT);
    });
    qxhost::DesktopAt(700 * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_NEXT); });
    qxhost::DesktopAt(800 * MS, [] {
        SendDlgItemMessageA(PageWith(IDC_KEY1_EDIT), IDC_SECURITY_CHECK, BM_CLICK, 0, 0);
    });
    uint64_t at = 900;
    for (const KeyCase& c : cases) {
        qxhost::DesktopAt(at * MS, [&c] {
            HWND page = PageWith(IDC_KEY1_EDIT);
            SendDlgItemMessageA(page, c.hex ? IDC_HEX_RADIO : IDC_ALPHA_RADIO, BM_CLICK, 0, 0);
            SendDlgItemMessageA(page, IDC_TX_KEY_COMBO, CB_SETCURSEL, c.txKey, 0);
            SetDlgItemTextA(page, IDC_KEY1_EDIT, c.key1);
            PropSheet_PressButton(Wizard(), PSBTN_NEXT);
        });
        qxhost::DesktopAt((at + 50) * MS, [&stayed, &c] {
            if (PageWith(IDC_KEY1_EDIT) != nullptr)
                stayed.push_back(c.key1);
        });
        at += 100;
    }
    qxhost::DesktopAt(at * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_CANCEL); });
    qxhost::DesktopAt((at + 200) * MS,
                      [] { qxhost::DesktopClickControl(Window(DIALOG_TITLE), IDCANCEL); });
    AnswerEveryBox();
    EXPECT_EQ(configure_(0x0100), 0u);
    std::vector<std::string> texts,
        expectedTexts = {"Enter a profile name with a maximum of 32 printable characters."};
    for (const KeyCase& c : cases)
        expectedTexts.push_back(c.message);
    for (const auto& box : qxhost::DesktopMessageBoxes())
        texts.push_back(box.text);
    EXPECT_EQ(texts, expectedTexts);
    std::vector<std::string> expectedStayed = {"name"};
    for (const KeyCase& c : cases)
        expectedStayed.push_back(c.key1);
    EXPECT_EQ(stayed, expectedStayed);
    EXPECT_FALSE(KeyExists(ProfileKey(2)));
    EXPECT_EQ(Stored(APPLET_PROFILE_ROOT, "Config02"), "");
}

// A person types into the key fields with the keyboard. A stored key's stars give way to the
// first character typed; in hexadecimal mode a character that is no hexadecimal digit beeps and
// changes nothing (backspace passes); a field typed into, left and clicked into again starts
// anew with the next key; an untouched field keeps its stored key.
TEST_F(DialogTest, TheKeyFieldsTakeWhatIsTyped) {
    Install(1, XP);
    Plug(1);
    KeyRecord stored = KeyRecordEmpty();
    stored.Enabled = 1;
    ASSERT_EQ(KeyRecordSetKey(&stored, 0, false, "Clave", 5), KEY_FORM_OK);
    ASSERT_EQ(KeyRecordSetKey(&stored, 1, false, "Otra1", 5), KEY_FORM_OK);
    char text[KEY_TEXT_LENGTH + 1] = "";
    ASSERT_EQ(KeyTextEncode(stored, text, sizeof(text)), KEY_TEXT_LENGTH);
    StoreProfile(1, "Casa", {{"DesiredSSID", "Casa"}, {"Encryption", text}});
    SetDword(DriverKey(1), "ConfigType", 1);
    LoadApplet();
    std::vector<std::string> fields;
    auto read = [&fields](int id) {
        char t[64] = "";
        GetDlgItemTextA(PageWith(IDC_KEY1_EDIT), id, t, sizeof(t));
        fields.push_back(t);
    };
    qxhost::DesktopAt(200 * MS,
                      [] { PostMessageA(Window(DIALOG_TITLE), WM_COMMAND, IDC_PROFILE_EDIT, 0); });
    qxhost::DesktopAt(400 * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_NEXT); });
    qxhost::DesktopAt(600 * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_NEXT); });
    qxhost::DesktopAt(800 * MS, [] {
        HWND page = PageWith(IDC_KEY1_EDIT);
        qxhost::ControlClick(GetDlgItem(page, IDC_HEX_RADIO));
        qxhost::DesktopFocusControl(page, IDC_KEY1_EDIT);
    });
    qxhost::DesktopType("0a1b2c3d4G5", 900 * MS); // over the stars; G beeps
    qxhost::DesktopAt(1000 * MS, [&] {
        read(IDC_KEY1_EDIT);
        qxhost::DesktopFocusControl(PageWith(IDC_KEY1_EDIT), IDC_KEY3_EDIT);
    });
    qxhost::DesktopType("ab", 1100 * MS);
    qxhost::DesktopPressKey(VK_TAB, 1200 * MS); // on to key 4
    qxhost::DesktopType("12x\b\b", 1300 * MS);  // x beeps, backspace empties it
    qxhost::DesktopAt(1400 * MS,
                      [] { qxhost::DesktopFocusControl(PageWith(IDC_KEY1_EDIT), IDC_KEY3_EDIT); });
    qxhost::DesktopType("ffeeddccbb", 1500 * MS); // the first key empties the earlier "ab"
    qxhost::DesktopAt(1600 * MS, [&] {
        for (int id : {IDC_KEY2_EDIT, IDC_KEY3_EDIT, IDC_KEY4_EDIT})
            read(id);
        PropSheet_PressButton(Wizard(), PSBTN_NEXT);
    });
    qxhost::DesktopAt(1800 * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_FINISH); });
    qxhost::DesktopAt(2000 * MS,
                      [] { qxhost::DesktopClickControl(Window(DIALOG_TITLE), IDCANCEL); });
    qxhost::DesktopSetUnansweredBox([](const std::string& caption, const std::string& text, UINT) {
        ADD_FAILURE() << caption << ": " << text;
        return IDOK;
    });
    const size_t beeps = qxhost::DesktopBeeps().size();
    EXPECT_EQ(configure_(0x0100), 0u);
    EXPECT_EQ(fields,
              (std::vector<std::string>{"0a1b2c3d45", std::string(35, '*'), "ffeeddccbb", ""}));
    EXPECT_EQ(qxhost::DesktopBeeps().size() - beeps, 2u);
    KeyRecord keys{};
    const std::string saved = Stored(ProfileKey(1), "Encryption");
    ASSERT_EQ(KeyTextDecode(saved.substr(3).c_str(), &keys), KEY_TEXT_OK);
    auto key = [&keys](int slot) {
        return std::string(reinterpret_cast<const char*>(keys.Keys[slot].Bytes),
                           keys.Keys[slot].Count);
    };
    EXPECT_EQ(key(0), "\x0a\x1b\x2c\x3d\x45");
    EXPECT_EQ(key(1), "Otra1");
    EXPECT_EQ(key(2), "\xff\xee\xdd\xcc\xbb");
    EXPECT_EQ(key(3), "");
}

// The network name field takes any character; with its hexadecimal filter on (no page of this
// applet turns it on) only hexadecimal digits and backspace pass.
TEST_F(DialogTest, TheNameFieldsFilterPassesHexDigitsOnly) {
    Install(1, XP);
    HWND edit =
        CreateWindowExA(0, "Edit", "", WS_POPUP, 0, 0, 100, 20, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    NameEdit name;
    name.Attach(edit);
    struct Case {
        bool filter;
        const char* typed;
        const char* expected;
        size_t beeps;
    } cases[] = {{false, "Red z!", "Red z!", 0}, {true, "0aFz!9\b", "0aF", 2}};
    for (const Case& c : cases) {
        SetWindowTextA(edit, "");
        name.SetHexFilter(c.filter);
        const size_t beeps = qxhost::DesktopBeeps().size();
        for (const char* ch = c.typed; *ch != '\0'; ++ch)
            SendMessageA(edit, WM_CHAR, static_cast<unsigned char>(*ch), 1);
        char text[32] = "";
        GetWindowTextA(edit, text, sizeof(text));
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(qxhost::DesktopBeeps().size() - beeps, c.beeps);
    }
    DestroyWindow(edit);
}

// The same refusals with the text typed by a script of the desktop, as a person types it: an
// emptied name; a name of 40 characters cut at the field's 32; in hexadecimal mode letters that
// are no hexadecimal digits beep and are dropped, and 8 or 12 digits are refused; in
// alphanumeric mode a key with a letter outside ASCII and one of 4 characters are refused.
// Enter presses Next, Escape cancels; the store keeps only what it had.
TEST_F(DialogTest, TypedNamesAndKeysAreRefusedWithTheirMessages) {
    Install(1, XP);
    Plug(1);
    StoreProfile(1, "Casa");
    SetDword(DriverKey(1), "ConfigType", 1);
    LoadApplet();
    const std::string w = "\"Add/Edit Configuration Profile\" ";
    std::string script = "focus " + w + "1105 after 500ms\n";
    for (int i = 0; i < 7; ++i) // "Default" away
        script += "key back after " + std::to_string(510 + i) + "ms\n";
    script += "key enter after 600ms\n"
              "focus " +
              w +
              "1105 after 690ms\n"
              "type \"Nombre de perfil muy largo que no cabe\" after 700ms\n"
              "key enter after 800ms\n"
              "key enter after 900ms\n"
              "click " +
              w +
              "2112 after 1000ms\n"
              "click " +
              w +
              "2114 after 1010ms\n"
              "focus " +
              w +
              "2116 after 1020ms\n"
              "type \"01234567XY\" after 1030ms\n"
              "key enter after 1100ms\n"
              "focus " +
              w +
              "2116 after 1190ms\n"
              "type \"0123456789AB\" after 1200ms\n"
              "key enter after 1300ms\n"
              "click " +
              w +
              "2113 after 1390ms\n"
              "focus " +
              w +
              "2116 after 1400ms\n"
              "type \"Cl\xE9ve\" after 1410ms\n"
              "key enter after 1500ms\n"
              "focus " +
              w +
              "2116 after 1590ms\n"
              "type \"abcd\" after 1600ms\n"
              "key enter after 1700ms\n"
              "key escape after 1800ms\n"
              "click " +
              w + "2 after 2000ms\n";
    std::string error;
    ASSERT_TRUE(qxhost::DesktopRunScript(script, &error)) << error;
    qxhost::DesktopAt(200 * MS,
                      [] { PostMessageA(Window(DIALOG_TITLE), WM_COMMAND, IDC_PROFILE_ADD, 0); });
    std::string longName, hexTyped;
    qxhost::DesktopAt(750 * MS, [&longName] {
        char text[64] = "";
        GetDlgItemTextA(PageWith(IDC_NAME_EDIT), IDC_NAME_EDIT, text, sizeof(text));
        longName = text;
    });
    qxhost::DesktopAt(1050 * MS, [&hexTyped] {
        char text[64] = "";
        GetDlgItemTextA(PageWith(IDC_KEY1_EDIT), IDC_KEY1_EDIT, text, sizeof(text));
        hexTyped = text;
    });
    AnswerEveryBox();
    const size_t beeps = qxhost::DesktopBeeps().size();
    EXPECT_EQ(configure_(0x0100), 0u);
    EXPECT_EQ(longName, std::string("Nombre de perfil muy largo que no cabe").substr(0, 32));
    EXPECT_EQ(hexTyped, "01234567");
    EXPECT_EQ(qxhost::DesktopBeeps().size() - beeps, 2u);
    std::vector<std::string> texts;
    for (const auto& box : qxhost::DesktopMessageBoxes())
        texts.push_back(box.text);
    const std::string hex = "Use 10 hex digits (or 26 with 128-Bit encryption card)";
    const std::string text = "Use 5 printable characters (or 13 with 128-Bit encryption card)";
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Enter a profile name with a maximum of 32 printable characters.", hex,
                         hex, text, text}));
    EXPECT_FALSE(KeyExists(ProfileKey(2)));
    EXPECT_EQ(Stored(APPLET_PROFILE_ROOT, "Config02"), "");
    EXPECT_EQ(Stored(ProfileKey(1), "ConfigName"), "sz:Casa");
}

// The Help button reaches the help file: the local language's when the system folder has it,
// else the applet's own.
class HelpFileTest : public DialogTest, public testing::WithParamInterface<bool> {};

TEST_P(HelpFileTest, TheHelpButtonOpensTheProfileDialogsTopic) {
    const bool local = GetParam();
    Install(1, W2000);
    Plug(1);
    if (local)
        std::ofstream(qxtest::SystemFolderOf(Dir()) + "/QN" QX_PRODUCT_CODE "NLS.HLP") << "help";
    LoadApplet();
    const size_t earlier = qxhost::HelpRequests().size();
    qxhost::DesktopAt(200 * MS, [] {
        qxhost::DesktopClickControl(Window(DIALOG_TITLE), IDC_HELP_BUTTON);
        qxhost::DesktopClickControl(Window(DIALOG_TITLE), IDCANCEL);
    });
    EXPECT_EQ(configure_(0x0100), 0u);
    std::vector<std::string> asked;
    const auto requests = qxhost::HelpRequests();
    for (size_t i = earlier; i < requests.size(); ++i) {
        const auto& r = requests[i];
        asked.push_back(r.api + " " + r.file + " " + std::to_string(r.command) + " " +
                        std::to_string(r.data));
    }
    const std::string file = local ? "QN" QX_PRODUCT_CODE "NLS.HLP" : "QN" QX_PRODUCT_CODE ".HLP";
    // One click, one request.
    EXPECT_EQ(asked, std::vector<std::string>{"WinHelp " + file + " 1 113"});
    EXPECT_EQ(HelpContext(1207, 2131), 0x84B70853u);
}

INSTANTIATE_TEST_SUITE_P(Local, HelpFileTest, testing::Bool());

// F1 on a control asks the help viewer for that control's context (the dialog's control table,
// with the control's window); the wizard's Help button asks for its page's topic. One request
// each.
TEST_F(DialogTest, F1OnAControlAsksForItsContext) {
    Install(1, XP);
    Plug(1);
    StoreProfile(1, "Casa");
    SetDword(DriverKey(1), "ConfigType", 1);
    LoadApplet();
    HWND combo = nullptr, key = nullptr;
    qxhost::DesktopAt(200 * MS, [&combo] {
        combo = GetDlgItem(Window(DIALOG_TITLE), IDC_PROFILE_COMBO);
        qxhost::DesktopFocusControl(Window(DIALOG_TITLE), IDC_PROFILE_COMBO);
    });
    qxhost::DesktopPressKey(VK_F1, 300 * MS);
    qxhost::DesktopAt(400 * MS,
                      [] { PostMessageA(Window(DIALOG_TITLE), WM_COMMAND, IDC_PROFILE_EDIT, 0); });
    qxhost::DesktopAt(600 * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_NEXT); });
    qxhost::DesktopAt(800 * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_NEXT); });
    qxhost::DesktopAt(1000 * MS, [&key] {
        HWND page = PageWith(IDC_KEY1_EDIT);
        SendDlgItemMessageA(page, IDC_SECURITY_CHECK, BM_CLICK, 0, 0);
        key = GetDlgItem(page, IDC_KEY2_EDIT);
        qxhost::DesktopFocusControl(page, IDC_KEY2_EDIT);
    });
    qxhost::DesktopPressKey(VK_F1, 1100 * MS);
    qxhost::DesktopAt(1200 * MS, [] { qxhost::DesktopClickControl(Wizard(), IDHELP); });
    qxhost::DesktopAt(1300 * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_CANCEL); });
    qxhost::DesktopAt(1500 * MS,
                      [] { qxhost::DesktopClickControl(Window(DIALOG_TITLE), IDCANCEL); });
    const size_t earlier = qxhost::HelpRequests().size();
    EXPECT_EQ(configure_(0x0100), 0u);
    const auto all = qxhost::HelpRequests();
    const std::vector<qxhost::HelpRequest> requests(all.begin() + static_cast<long>(earlier),
                                                    all.end());
    ASSERT_EQ(requests.size(), 3u);
    // The context a control table gives a control, or 0 when the table lacks it.
    auto contextIn = [](const qxhost::HelpRequest& r, DWORD id) -> DWORD {
        const DWORD* table = reinterpret_cast<const DWORD*>(r.data);
        for (int i = 0; i < 64 && table[i] != 0; i += 2)
            if (table[i] == id)
                return table[i + 1];
        return 0;
    };
    EXPECT_EQ(requests[0].owner, combo);
    EXPECT_EQ(requests[0].command, static_cast<UINT>(HELP_WM_HELP));
    EXPECT_EQ(contextIn(requests[0], IDC_PROFILE_COMBO), 0x84B0085Cu); // 0x8000 + 1200, 2140
    EXPECT_EQ(requests[1].owner, key);
    EXPECT_EQ(requests[1].command, static_cast<UINT>(HELP_WM_HELP));
    EXPECT_EQ(contextIn(requests[1], IDC_KEY2_EDIT),
              HelpContext(IDD_ENCRYPTION_PAGE, IDC_KEY2_EDIT));
    EXPECT_EQ(requests[2].command, static_cast<UINT>(HELP_CONTEXT));
    EXPECT_EQ(requests[2].data, 112u);
    for (const auto& r : requests)
        EXPECT_EQ(r.file, "QN" QX_PRODUCT_CODE ".HLP");
}

// The wizard's frame: Help in the hidden Cancel button's place, every page inside the frame,
// the frame inside the desktop and of the size found first when it opens again; the profile
// dialog, moved past the desktop's edge meanwhile, back inside after the wizard.
TEST_F(DialogTest, TheWizardFrameHoldsItsPagesWithHelpInCancelsPlace) {
    Install(1, XP);
    Plug(1);
    StoreProfile(1, "Casa");
    SetDword(DriverKey(1), "ConfigType", 1);
    LoadApplet();
    struct Seen {
        RECT frame{}, help{}, cancel{}, client{};
        bool cancelHidden = false;
        std::vector<RECT> pages;
    };
    Seen seen[2];
    RECT dialogAfter{};
    auto look = [](Seen* out) {
        HWND wizard = Wizard();
        ASSERT_NE(wizard, nullptr);
        GetWindowRect(wizard, &out->frame);
        GetWindowRect(GetDlgItem(wizard, IDHELP), &out->help);
        GetWindowRect(GetDlgItem(wizard, IDCANCEL), &out->cancel);
        out->cancelHidden = !IsWindowVisible(GetDlgItem(wizard, IDCANCEL));
        GetClientRect(wizard, &out->client);
        MapWindowPoints(wizard, nullptr, reinterpret_cast<POINT*>(&out->client), 2);
    };
    auto nextPage = [](Seen* out) {
        RECT page{};
        GetWindowRect(PropSheet_GetCurrentPageHwnd(Wizard()), &page);
        out->pages.push_back(page);
        PropSheet_PressButton(Wizard(), PSBTN_NEXT);
    };
    for (int run = 0; run < 2; ++run) {
        const uint64_t at = 200 + 1000 * static_cast<uint64_t>(run);
        qxhost::DesktopAt(
            at * MS, [] { PostMessageA(Window(DIALOG_TITLE), WM_COMMAND, IDC_PROFILE_EDIT, 0); });
        qxhost::DesktopAt((at + 200) * MS, [&, run] {
            look(&seen[run]);
            if (run == 1) // the dialog under the wizard goes past the desktop's right edge
                SetWindowPos(TheProfileDialog(), nullptr, 2000, 50, 0, 0,
                             SWP_NOSIZE | SWP_NOZORDER);
        });
        for (int page = 0; page < 4; ++page)
            qxhost::DesktopAt((at + 300 + 100 * page) * MS, [&, run] { nextPage(&seen[run]); });
        qxhost::DesktopAt((at + 800) * MS, [] { PropSheet_PressButton(Wizard(), PSBTN_CANCEL); });
    }
    qxhost::DesktopAt(2100 * MS, [&] {
        GetWindowRect(TheProfileDialog(), &dialogAfter);
        qxhost::DesktopClickControl(TheProfileDialog(), IDCANCEL);
    });
    EXPECT_EQ(configure_(0x0100), 0u);
    const RECT desk{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    auto inside = [](const RECT& in, const RECT& out) {
        return in.left >= out.left && in.top >= out.top && in.right <= out.right &&
               in.bottom <= out.bottom;
    };
    for (const Seen& s : seen) {
        EXPECT_TRUE(s.cancelHidden);
        EXPECT_EQ(s.help.left, s.cancel.left);
        EXPECT_EQ(s.help.top, s.cancel.top);
        EXPECT_TRUE(inside(s.frame, desk));
        EXPECT_TRUE(inside(s.help, s.client));
        ASSERT_EQ(s.pages.size(), 4u); // 2009, 1201, 1203, 1204 on XP for a base station
        for (const RECT& page : s.pages)
            EXPECT_TRUE(inside(page, s.client));
    }
    EXPECT_EQ(seen[1].frame.right - seen[1].frame.left, seen[0].frame.right - seen[0].frame.left);
    EXPECT_EQ(seen[1].frame.bottom - seen[1].frame.top, seen[0].frame.bottom - seen[0].frame.top);
    EXPECT_TRUE(inside(dialogAfter, desk));
    const LONG w = dialogAfter.right - dialogAfter.left;
    EXPECT_EQ(dialogAfter.left, (desk.right - w) / 2);
}

// A window placed at a position: kept there when it fits the desktop, else centred on it.
TEST_F(DialogTest, WindowsPastTheDesktopsEdgesAreCentred) {
    Install(1, XP);
    HWND w = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr,
                             nullptr);
    ASSERT_NE(w, nullptr);
    const LONG cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    const POINT centre{(cx - 300) / 2, (cy - 200) / 2};
    struct Case {
        LONG x, y;
        POINT expected;
    } cases[] = {
        {10, 20, {10, 20}},     {cx - 300, cy - 200, {cx - 300, cy - 200}},
        {cx - 299, 20, centre}, {10, cy - 199, centre},
        {-1, 20, centre},       {10, -5, centre},
    };
    for (const Case& c : cases) {
        PlaceInsideDesktop(w, c.x, c.y);
        RECT r;
        GetWindowRect(w, &r);
        EXPECT_EQ(r.left, c.expected.x) << c.x << "," << c.y;
        EXPECT_EQ(r.top, c.expected.y) << c.x << "," << c.y;
    }
    DestroyWindow(w);
}

// A resource module of another language beside the applet: one of product version 7.85 supplies
// the dialogs to an applet of 7.86; one of 7.84, or one without a version resource, is refused
// and the applet's own resources serve.
class ResourceModuleTest : public DialogTest,
                           public testing::WithParamInterface<std::pair<const char*, bool>> {};

TEST_P(ResourceModuleTest, OnlyAMatchingVersionSuppliesTheDialogs) {
    const auto [version, used] = GetParam();
    Install(1, XP);
    Plug(1);
    std::filesystem::copy_file(std::string(QX_APPLET_NLS_DIR) + "/" + version + "/" +
                                   QX_APPLET_NLS_FILE,
                               qxtest::SystemFolderOf(Dir()) + "/" QX_APPLET_NLS_FILE);
    LoadApplet();
    std::string caption, help;
    qxhost::DesktopAt(200 * MS, [&] {
        HWND dialog = TheProfileDialog();
        ASSERT_NE(dialog, nullptr);
        char text[128] = "";
        GetWindowTextA(dialog, text, sizeof(text));
        caption = text;
        GetDlgItemTextA(dialog, IDC_PROFILE_HELP_TEXT, text, sizeof(text));
        help = text;
        qxhost::DesktopClickControl(dialog, IDCANCEL);
    });
    EXPECT_EQ(configure_(0x0100), 0u);
    EXPECT_EQ(caption, used ? "Agregar o editar un perfil" : DIALOG_TITLE);
    EXPECT_EQ(help.rfind(used ? "Elija el perfil" : "Choose the profile", 0), 0u) << help;
}

INSTANTIATE_TEST_SUITE_P(Versions, ResourceModuleTest,
                         testing::Values(std::pair{"785", true}, std::pair{"784", false},
                                         std::pair{"none", false}));

TEST(ResourceModule, ProductVersionsMatchWithOddMinorsRaised) {
    struct Case {
        DWORD resource, applet;
        bool match;
    } cases[] = {
        {MAKELONG(85, 7), MAKELONG(86, 7), true},  {MAKELONG(86, 7), MAKELONG(86, 7), true},
        {MAKELONG(84, 7), MAKELONG(86, 7), false}, {MAKELONG(87, 7), MAKELONG(86, 7), false},
        {MAKELONG(86, 6), MAKELONG(86, 7), false}, {MAKELONG(85, 7), MAKELONG(85, 7), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProductVersionsMatch(c.resource, c.applet), c.match)
            << HIWORD(c.resource) << "." << LOWORD(c.resource);
    char name[16];
    ASSERT_TRUE(ResourceModuleName(name, sizeof(name)));
    EXPECT_STREQ(name, "QN" QX_PRODUCT_CODE "NLS.DLL");
    EXPECT_FALSE(ResourceModuleName(name, 12));
}

// The skip table and the buttons per system, network type and bus.
TEST(WizardPages, SequenceAndButtonsPerSystemTypeAndBus) {
    struct Case {
        int os;
        DWORD type;
        DWORD softex;
        DWORD bus;
        std::string expected; // shown pages with their last button: N next, F finish
    } cases[] = {
        {OS_WIN2001, 0, 0, 0, "2009N 1201N 1203N 1204F 2013F"},
        {OS_WIN2001, 2, 0, 0, "2009N 1201N 1203F 2013F"},
        {OS_WIN2000, 6, 0, 0, "2009N 1201N 1203F 2013F"},
        {OS_WIN98, 2, 0, 0, "2009N 1201N 1203N 2013F"},
        {OS_WIN98, 1, 0, 0, "2009N 1201N 1203N 1204N 2013F"},
        {OS_WINNT, 0, 0, 0, "2009N 1201N 1203N 1204N 2013N 1207F"},
        {OS_WINNT, 0, 0, ADAPTER_BUS_PCI, "2009N 1201N 1203N 1204N 2013F 1207F"}, // TCP/IP ends
        {OS_WINNT, 0, 1, 0, "2009N 1201N 1203N 1204N 2013F"},
        {OS_WIN2001, 4, 0, 0, "2009N 2013F"},
    };
    for (const Case& c : cases) {
        AppletProfile r{};
        r.NetworkType = c.type;
        r.SoftexPcmcia = c.softex;
        std::string shown;
        for (int i = 0; i < WIZARD_PAGE_COUNT; ++i) {
            if (!WizardPageShown(i, r, c.os))
                continue;
            DWORD b = WizardPageButtons(i, r, c.os, c.bus);
            shown += (shown.empty() ? "" : " ") + std::to_string(WizardPageDialogs[i]) +
                     ((b & PSWIZB_FINISH) ? "F" : "N");
        }
        EXPECT_EQ(shown, c.expected) << "os " << c.os << " type " << c.type;
    }
}

} // namespace

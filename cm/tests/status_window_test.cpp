// The network status window: opened by a left click on the tray icon in the running program,
// its filled-in status text, big icon and animation, its saved position, its profile combo
// (a choice applies once, a cancelled one reverts), and the animation's frames per mode.
#include "app_fixture.h"
#include "package_modules.h"
#include "diag/connection_anim.h"
#include "diag/diag_engine.h"
#include "diag/diagnostics_sheet.h"
#include "diag_records.h"
#include "stand_ins.h"
#include "tray/network_status_dlg.h"
#include "core/text_functions.h"
#include "tray/version_info_dlg.h"
#include "tray/tray_dlg.h"

#include "core/api_binding.h"
#include "user32/user.h"
#include "desktop/desktop.h"
#include "desktop/picture.h"
#include "core/oem_settings.h"
#include "qx_settings.h"
#include "core/registry_settings.h"
#include "resource.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

namespace {

using namespace cmtest;

// Writes the window's picture as a PNG under CM_PICTURES_DIR, making the folder first because
// writing the file needs it to be there. A failed write is reported with its reason through
// EXPECT, so the step that asked for the picture still runs its remaining lines.
void SavePicture(HWND window, const char* name) {
    std::filesystem::create_directories(CM_PICTURES_DIR);
    std::string error;
    EXPECT_TRUE(qxhost::WritePng(qxhost::DesktopWindowPicture(window),
                                 std::string(CM_PICTURES_DIR) + "/" + name, &error))
        << error;
}

// Reads a control's text into a buffer that starts out empty, so a control that does not exist
// gives "" and not leftover bytes. GetDlgItemTextA cuts what does not fit: at most 511 characters
// come back, plus the terminator.
std::string Text(HWND dialog, int id) {
    char text[512] = "";
    ::GetDlgItemTextA(dialog, id, text, sizeof text);
    return text;
}

// Screen coordinates, the same ones SetWindowPos takes for a top-level window and the saved
// position is compared with. A handle that is no window leaves the rectangle at zero.
RECT WindowRect(HWND w) {
    RECT r{};
    ::GetWindowRect(w, &r);
    return r;
}

// 0xDEAD stands for a value that is not there. A position that was not saved therefore shows up as
// 57005 in a failure and cannot be taken for a stored 0.
DWORD ReadSetting(const char* name) {
    return RegReadDwordOr(Oem().registryKey.c_str(), name, 0xDEADu);
}

// Creates the key if needed and writes one DWORD under it. With a null `name` just the key is made
// and `value` is ignored. The ASSERT leaves this helper alone when it fails; the caller goes on,
// with the failure recorded.
void SetKeyValue(const char* path, const char* name, DWORD value) {
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    if (name != nullptr)
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                       sizeof value);
    RegCloseKey(key);
}

// Fixture for the tests that run the whole program. A test queues its steps with At, then calls
// Run, which carries them out at their times; results are kept in locals the steps capture by
// reference and are mostly checked after Run returns. An ASSERT inside a step ends that step, not
// the test, so the checks after Run still execute on the locals' starting values.
class StatusWindowInProgram : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // The program's key, as setup leaves it.
        SetKeyValue(Oem().registryKey.c_str(), nullptr, 0);
    }
    // The tray window is looked up inside the step, when the click happens, because while the test
    // is still queuing steps the program is not running yet.
    void LeftClickAt(unsigned ms) {
        At(ms, [] { qxhost::TrayIconClick(TheTrayDlg()->m_hWnd, 0, WM_LBUTTONUP); });
    }
};

// Two clicks with a close between them. The window opened at 1.5 s is examined, moved to 140,90
// and minimised at 5 s; it has to be closed by 6 s, and the click at 6.5 s has to open it at
// 140,90 again. The same two numbers are then expected in the registry, which shows that the
// position went through the settings.
TEST_F(StatusWindowInProgram, ALeftClickOpensItAndMinimisingClosesItWhereItStood) {
    air_->Add(NamedOffice(OFFICE));
    ASSERT_TRUE(PlugAdapter());
    LeftClickAt(1500);
    HWND first = nullptr;
    std::string text;
    bool bigIconShown = false;
    int animatedMiddle = 0;
    At(5000, [&] {
        first = StatusWindow().m_hWnd;
        ASSERT_NE(first, nullptr);
        text = Text(first, STATUS_TEXT);
        bigIconShown = ::IsWindowVisible(::GetDlgItem(first, STATUS_BIG_ICON)) != FALSE;
        // Index 1 is the middle picture. 3016 is its idle frame, so the later check for 3017 or
        // more holds if the animation stands on a moving frame at this moment.
        animatedMiddle = StatusWindow().Animation().Shown()[1];
        SavePicture(first, "network_status.png");
        ::SetWindowPos(first, nullptr, 140, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        ::ShowWindow(first, SW_MINIMIZE);
    });
    bool closed = false, closedFlag = false;
    At(6000, [&] {
        closed = !StatusWindow().IsOpen();
        closedFlag = CardStatus().statusWindowClosed;
    });
    LeftClickAt(6500);
    RECT reopened{};
    At(8000, [&] {
        ASSERT_TRUE(StatusWindow().IsOpen());
        reopened = WindowRect(StatusWindow().m_hWnd);
    });
    EXPECT_EQ(Run("", 9000), 0);
    EXPECT_NE(text.find("Oficina"), std::string::npos) << text;
    // A percent sign left in the text would mean a placeholder such as %N had not been replaced.
    EXPECT_EQ(text.find('%'), std::string::npos) << text;
    EXPECT_TRUE(bigIconShown);
    EXPECT_GE(animatedMiddle, 3017);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(closedFlag);
    EXPECT_EQ(reopened.left, 140);
    EXPECT_EQ(reopened.top, 90);
    EXPECT_EQ(ReadSetting("Pos_x"), 140u);
    EXPECT_EQ(ReadSetting("Pos_y"), 90u);
}

// The link test item ("&Prueba de enlace") is offered in a peer-to-peer network, and with a base
// station once its name is known. The name query tells the menu, open or not, when it starts
// for a new base station (whose name is not known yet) and when the station's answer brings the
// name.
TEST_F(StatusWindowInProgram, TheLinkTestItemFollowsTheNameQuery) {
    // The values 3 (peer to peer) and, further down, 1 (infrastructure) are the two port types
    // this test switches between. The driver's values are written before the adapter is plugged
    // in. The length 5 given for "casa" counts its terminator.
    const DWORD adHoc = 3;
    ASSERT_TRUE(SetDriverValue("PortType", REG_DWORD, &adHoc, sizeof adHoc));
    ASSERT_TRUE(SetDriverValue("DesiredSSID", REG_SZ, "casa", 5));
    qxsim::Station peer;
    peer.kind = qxsim::StationKind::Peer;
    peer.ssid = "casa";
    peer.mac = {0x02, 0x50, 0x00, 0x00, 0x00, 0x01};
    peer.channel = 3;
    peer.levels = {{0, 0x68, 0x1C}};
    air_->Add(peer);
    qxsim::Station office = NamedOffice(OFFICE);
    // The base station gets the peer's network name, so that the change of port type alone moves
    // the card from the peer to the station; the desired name stays "casa".
    office.ssid = "casa";
    air_->Add(office);
    ASSERT_TRUE(PlugAdapter());
    // The starting values are chosen to fail: if a look does not take place, the connection stays
    // -1 and `nameKnown` stays true, which the checks for the new station reject. `offered` alone
    // would not tell, since false is also an expected result.
    struct Seen {
        int connection = -1;
        bool nameKnown = true, offered = false;
    };
    // Reads the item as the program left it, without sending WM_INITMENUPOPUP first. That is the
    // point of the test: a refresh here would hide a missing update from the name query.
    // GetMenuState answers -1 for an item that is not in the menu, and that counts as not offered.
    auto look = [](Seen* seen) {
        seen->connection = CardStatus().connectionState;
        seen->nameKnown = DiagState().nameKnown;
        const UINT state =
            ::GetMenuState(::GetMenu(StatusWindow().m_hWnd), ID_STATUS_LINK_TEST, MF_BYCOMMAND);
        seen->offered = state != static_cast<UINT>(-1) && (state & MF_GRAYED) == 0;
    };
    Seen peerToPeer, newStation, answered;
    // The person opens "A&vanzado" in the peer-to-peer network.
    At(3000, [] {
        // The 2 appears twice because the message carries both the popup's handle and its position
        // in the menu bar. The high word of the last parameter stays 0, which marks it as not
        // being the system menu.
        HWND w = StatusWindow().m_hWnd;
        ::SendMessageA(w, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(::GetSubMenu(::GetMenu(w), 2)),
                       2);
    });
    At(5000, [&] { look(&peerToPeer); });
    // To infrastructure, with the base station's answers lost at first.
    At(5500, [this] {
        // Loss goes to 100 percent before the port type changes, so the name query for the new
        // station starts but gets no answer. ASSERT guards the connection, while the calls after
        // it use EXPECT so that ApiDisconnect is still reached when one of them fails.
        air_->Faults().lossPercent = 100;
        ASSERT_EQ(ApiConnect(CardStatus().selectedAdapterId), QX_SUCCESS);
        EXPECT_EQ(CM_CALL(QXPortTypeSet, 1), QX_SUCCESS);
        EXPECT_EQ(CM_CALL(QXApply), QX_SUCCESS);
        ApiDisconnect();
    });
    At(9000, [&] { look(&newStation); });
    // The look at 9 s falls before this, while replies are lost; the one at 20 s leaves eight
    // seconds for a query to get through.
    At(12'000, [this] { air_->Faults().lossPercent = 0; });
    At(20'000, [&] { look(&answered); });
    // Started with "/m" the program opens the status window by itself, so no click on the tray
    // icon is queued.
    EXPECT_EQ(Run("/m", 21'000), 0);
    EXPECT_EQ(peerToPeer.connection, CONN_PEER_TO_PEER);
    EXPECT_TRUE(peerToPeer.offered);
    EXPECT_EQ(newStation.connection, CONN_ASSOCIATED);
    EXPECT_FALSE(newStation.nameKnown);
    EXPECT_FALSE(newStation.offered);
    EXPECT_TRUE(answered.nameKnown);
    EXPECT_TRUE(answered.offered);
}

// Finds the first top-level window whose caption contains `part`, or null if there is none. The
// callback stops the enumeration by returning FALSE and hands its find back through `search`.
// Captions are compared up to 159 characters, and an empty `part` would match the first window
// met.
HWND WindowWithCaption(const std::string& part) {
    struct Search {
        const std::string* part;
        HWND found;
    } search{&part, nullptr};
    ::EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            char caption[160] = "";
            ::GetWindowTextA(w, caption, sizeof caption);
            if (std::strstr(caption, s->part->c_str()) == nullptr)
                return TRUE;
            s->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// "Diagnósticos de tarjeta" in the window's menu runs the diagnostics sheet modally over it;
// its check runs under the tray's ticks, and closing it returns to the window.
TEST_F(StatusWindowInProgram, ItsDiagnosticsCommandRunsTheSheet) {
    air_->Add(NamedOffice(OFFICE));
    ASSERT_TRUE(PlugAdapter());
    LeftClickAt(1000);
    At(2000, [] {
        // The command is posted, not sent: the sheet is modal, so a sent message would not return
        // until the sheet closed, and this step would hold up the later one that is to close it.
        ASSERT_TRUE(StatusWindow().IsOpen());
        ::PostMessageA(StatusWindow().m_hWnd, WM_COMMAND, ID_STATUS_DIAGNOSTICS, 0);
    });
    std::string driver, utilityFirmware;
    HWND sheet = nullptr, owner = nullptr, status = nullptr;
    At(4500, [&] {
        // Taken in the same step as the sheet's owner, so that the comparison after Run is between
        // handles of windows open at the same time. The page's texts are also read before the
        // cancel is posted, because the page goes away with the sheet.
        status = StatusWindow().m_hWnd;
        sheet = WindowWithCaption(W("- Diagnósticos de tarjeta"));
        ASSERT_NE(sheet, nullptr);
        owner = ::GetWindow(sheet, GW_OWNER);
        const HWND page = PropSheet_GetCurrentPageHwnd(sheet);
        driver = Text(page, DIAG_DRIVER);
        utilityFirmware = Text(page, DIAG_UTILITY_FIRMWARE);
        ::PostMessageA(sheet, WM_COMMAND, IDCANCEL, 0);
    });
    bool gone = false, statusOpen = false;
    At(5500, [&] {
        gone = WindowWithCaption(W("- Diagnósticos de tarjeta")) == nullptr;
        statusOpen = StatusWindow().IsOpen();
    });
    EXPECT_EQ(Run("", 6000), 0);
    EXPECT_EQ(driver, "Aceptar");
    EXPECT_EQ(utilityFirmware, "Aceptar");
    EXPECT_EQ(owner, status);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(statusOpen);
}

// "&Supervisión en el lugar" is the window's command as its menu gives it: the menu grays the
// item while the monitor is not allowed (no card here), and the command runs the sheet whoever
// sends it, as the window's other tools do.
TEST_F(StatusWindowInProgram, ItsSiteMonitorCommandRunsTheSheetTheMenuGrays) {
    // No adapter is plugged in, which is what makes the monitor not allowed. The popup message is
    // sent first because the graying is done when the menu opens, and the state is read after it.
    // Graying blocks a choice from the menu, not a WM_COMMAND that is posted straight to the
    // window, so the sheet is still expected.
    bool grayed = false;
    HWND sheet = nullptr;
    At(2000, [&] {
        ASSERT_TRUE(StatusWindow().IsOpen());
        HWND w = StatusWindow().m_hWnd;
        ::SendMessageA(w, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(::GetSubMenu(::GetMenu(w), 2)),
                       2);
        grayed =
            (::GetMenuState(::GetMenu(w), ID_STATUS_SITE_MONITOR, MF_BYCOMMAND) & MF_GRAYED) != 0;
        ::PostMessageA(w, WM_COMMAND, ID_STATUS_SITE_MONITOR, 0);
    });
    At(4000, [&] {
        // The sheet is modal, so it is cancelled here for Run to finish normally. The check that
        // it was found comes after Run and does not depend on the cancel.
        sheet = WindowWithCaption(W("Supervisión"));
        if (sheet != nullptr)
            ::PostMessageA(sheet, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(Run("/m", 5000), 0);
    EXPECT_FALSE(CardStatus().siteMonitorAllowed);
    EXPECT_TRUE(grayed);
    EXPECT_NE(sheet, nullptr);
}

// Compares decoded pixels, since two handles can hold the same picture. An icon that cannot be
// read makes the answer false, so a "not the same" result proves something only for icons known to
// be readable; the big icon test matches each level from 4 up with its expected picture before it
// compares neighbours.
bool SamePicture(HICON a, HICON b) {
    qxhost::IconImage x, y;
    return qxhost::GetIconImage(a, &x) && qxhost::GetIconImage(b, &y) && x.width == y.width &&
           x.pixels == y.pixels;
}

// The big icon by the level: hidden with its label below 4; 4 and 5 share one picture.
TEST_F(StatusWindowInProgram, TheBigIconFollowsTheLevelAndHidesBelowFour) {
    ASSERT_TRUE(PlugAdapter());
    LeftClickAt(1000);
    struct Seen {
        bool shown, labelShown;
        HICON icon, expected;
    };
    // Indexed by level. Positions 4 and 5 both hold 3005, which is why the last loop of the test
    // looks for differences from level 5 on: 5 against 6, up to 8 against 9. The entries for
    // levels 0 to 3 are loaded but not compared, as the icon is hidden there.
    const int pictures[10] = {3001, 3002, 3003, 3004, 3005, 3005, 3006, 3007, 3008, 3009};
    std::vector<Seen> seen;
    At(2500, [&] {
        ASSERT_TRUE(StatusWindow().IsOpen());
        HWND w = StatusWindow().m_hWnd;
        // The loop overwrites the level the program itself works with, so the original is kept and
        // put back at the end of the step. RefreshStatus brings the controls in line with the new
        // level before they are read.
        const int saved = CardStatus().iconLevel;
        for (int level = 0; level <= 9; ++level) {
            CardStatus().iconLevel = level;
            StatusWindow().RefreshStatus();
            seen.push_back({::IsWindowVisible(::GetDlgItem(w, STATUS_BIG_ICON)) != FALSE,
                            ::IsWindowVisible(::GetDlgItem(w, STATUS_BIG_ICON_LABEL)) != FALSE,
                            reinterpret_cast<HICON>(
                                ::SendDlgItemMessageA(w, STATUS_BIG_ICON, STM_GETICON, 0, 0)),
                            ::LoadIconA(QxGetResourceHandle(), MAKEINTRESOURCEA(pictures[level]))});
        }
        CardStatus().iconLevel = saved;
    });
    EXPECT_EQ(Run("", 3000), 0);
    // Must be an ASSERT: if the step ended early because the window was not open, `seen` is empty
    // and the indexing below would run past its end.
    ASSERT_EQ(seen.size(), 10u);
    for (int level = 0; level <= 9; ++level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(seen[level].shown, level >= 4);
        EXPECT_EQ(seen[level].labelShown, level >= 4);
        if (level >= 4) {
            EXPECT_TRUE(SamePicture(seen[level].icon, seen[level].expected));
        }
    }
    EXPECT_TRUE(SamePicture(seen[4].icon, seen[5].icon));
    for (int level = 5; level < 9; ++level)
        EXPECT_FALSE(SamePicture(seen[level].icon, seen[level + 1].icon)) << level;
}

// The saved position is taken as it is stored, also partly off the screen (signed, a window
// dragged past an edge); one where the window would lie wholly outside the work area (saved on
// a larger screen) is brought back onto it, at the edge it went past.
TEST_F(StatusWindowInProgram, ASavedPositionIsTakenUnlessTheWindowWouldBeOffTheScreen) {
    // The expected edges are taken from the work area and not from fixed numbers, so the test
    // follows the size of the desktop it runs on.
    RECT work{};
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    enum Place { AS_STORED, LEFT_TOP, RIGHT_BOTTOM };
    struct Case {
        const char* what;
        DWORD x, y;
        Place place;
    };
    // The registry holds the position as an unsigned DWORD, and the window has to read it as
    // signed: 0xFFFFFF00 is -256 and 0xFFFFFFF0 is -16. With work.right - 40 a strip 40 pixels
    // wide stays in view, so that position is kept. At 0x7FFFFFFF adding the window's width no
    // longer fits a signed 32-bit number, so it also tries the arithmetic of the check.
    const Case cases[] = {
        {"past the right edge", static_cast<DWORD>(work.right - 40), 30u, AS_STORED},
        {"past the left and top edges", 0xFFFFFF00u, 0xFFFFFFF0u, AS_STORED},
        {"above and left of the screen", static_cast<DWORD>(-5000), static_cast<DWORD>(-3000),
         LEFT_TOP},
        {"below and right of the screen", 100000u, 50000u, RIGHT_BOTTOM},
        {"at the largest position", 0x7FFFFFFFu, 0x7FFFFFFFu, RIGHT_BOTTOM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegWriteDword(Oem().registryKey.c_str(), "Pos_x", c.x);
        RegWriteDword(Oem().registryKey.c_str(), "Pos_y", c.y);
        // Each case begins with an empty list of steps. The steps queued below refer to this
        // case's own `r`, which is gone once the round is over.
        steps_.clear();
        LeftClickAt(1000);
        RECT r{};
        At(2000, [&] {
            ASSERT_TRUE(StatusWindow().IsOpen());
            r = WindowRect(StatusWindow().m_hWnd);
        });
        EXPECT_EQ(Run("", 2500), 0);
        // A corrected position is checked at the edge the window went past. For -5000,-3000 that
        // is its left and top, which must equal those of the work area; for 100000,50000 it is the
        // right and bottom, so the window's own size need not be known here.
        switch (c.place) {
        case AS_STORED:
            EXPECT_EQ(r.left, static_cast<LONG>(c.x));
            EXPECT_EQ(r.top, static_cast<LONG>(c.y));
            break;
        case LEFT_TOP:
            EXPECT_EQ(r.left, work.left);
            EXPECT_EQ(r.top, work.top);
            break;
        case RIGHT_BOTTOM:
            EXPECT_EQ(r.right, work.right);
            EXPECT_EQ(r.bottom, work.bottom);
            break;
        }
    }
}

// ---- the profile combo --------------------------------------------------------------------------

class ProfileCombo : public StatusWindowInProgram {
protected:
    // Prepares what a choice in the combo reaches: the test applet, copied into the system folder
    // under the name of the program's applet, and the two answers it finds in the registry.
    // `g_profiles` is a global that outlives a test, so it is emptied here and not inherited from
    // the test before.
    void SetUp() override {
        StatusWindowInProgram::SetUp();
        g_profiles = {};
        std::filesystem::copy_file(CM_TEST_APPLET,
                                   qxtest::SystemFolderOf(Dir()) + "/" + QX_APPLET_NAME + ".CPL",
                                   std::filesystem::copy_options::overwrite_existing);
        SetKeyValue("Software\\QxTest\\Applet", "Answer0400", 1);
        SetKeyValue("Software\\QxTest\\Applet", "Answer0401", 1);
    }
    // Sends the notification a combo box would send its parent, with the code in the high word and
    // the control's handle in the last parameter. The tests need this next to Choose, because
    // CB_SETCURSEL changes the selection without telling the parent.
    static void Notify(int code) {
        HWND w = StatusWindow().m_hWnd;
        ::SendMessageA(w, WM_COMMAND, MAKEWPARAM(STATUS_PROFILE_COMBO, code),
                       reinterpret_cast<LPARAM>(::GetDlgItem(w, STATUS_PROFILE_COMBO)));
    }
    static void Choose(int index) {
        ::SendDlgItemMessageA(StatusWindow().m_hWnd, STATUS_PROFILE_COMBO, CB_SETCURSEL,
                              static_cast<WPARAM>(index), 0);
    }
    static int Selected() {
        return static_cast<int>(
            ::SendDlgItemMessageA(StatusWindow().m_hWnd, STATUS_PROFILE_COMBO, CB_GETCURSEL, 0, 0));
    }
    static int Items() {
        return static_cast<int>(
            ::SendDlgItemMessageA(StatusWindow().m_hWnd, STATUS_PROFILE_COMBO, CB_GETCOUNT, 0, 0));
    }
    // Reads the applet's record of the commands it was given. The record grows through a test, so
    // a step is judged by what it adds to the text read before. One byte of the buffer is held
    // back from the size and the buffer starts as zeros, so the text ends properly even if the
    // stored value has no terminator. A missing key or value gives "".
    static std::string AppletCommands() {
        char text[512] = "";
        DWORD size = sizeof text - 1, type = 0;
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\QxTest\\Applet", 0, KEY_QUERY_VALUE,
                          &key) != ERROR_SUCCESS)
            return "";
        RegQueryValueExA(key, "Commands", nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        RegCloseKey(key);
        return text;
    }
};

// Plays the notifications of three ways to leave the combo and reads the applet's record after
// each. An applied choice adds three groups, the last of them naming the profile: 0203 after index
// 2, 0202 after index 1. A cancelled one adds nothing.
TEST_F(ProfileCombo, AChoiceAppliesOnceAndACancelledOneKeepsTheActiveProfile) {
    ASSERT_TRUE(PlugAdapter());
    At(300, [] { StandInProfiles(3, 1); });
    LeftClickAt(1500);
    int items = 0, selectedAtOpen = -1, selectedAfterCancel = -1, itemsAtZero = -1;
    bool enabledAtZero = true;
    std::string afterKeyboard, afterMouse, afterCancel;
    At(3000, [&] {
        ASSERT_TRUE(StatusWindow().IsOpen());
        CardStatus().profilesAllowed = true;
        StatusWindow().FillProfileCombo(3);
        items = Items();
        selectedAtOpen = Selected();
        // The keyboard without opening the list: applies at once.
        Choose(2);
        // The list was not opened, so no CBN_CLOSEUP will follow; this notification alone has to
        // apply the choice.
        Notify(CBN_SELENDOK);
        afterKeyboard = AppletCommands();
        // Opened, chosen and closed: applies once, at the close.
        Notify(CBN_DROPDOWN);
        Choose(1);
        Notify(CBN_SELCHANGE);
        Notify(CBN_SELENDOK);
        // Both the end of the selection and the close of the list arrive for one choice. The
        // record may grow by a single "0400 0401 0202 ", which fails if each of the two
        // notifications applies it.
        Notify(CBN_CLOSEUP);
        afterMouse = AppletCommands();
        // Opened and left with Escape: the active profile is selected again.
        Notify(CBN_DROPDOWN);
        Choose(2);
        Notify(CBN_SELENDCANCEL);
        Notify(CBN_CLOSEUP);
        afterCancel = AppletCommands();
        selectedAfterCancel = Selected();
        // The profiles gone: nothing left to choose.
        g_profiles.count = 0;
        StatusWindow().FillProfileCombo(0);
        itemsAtZero = Items();
        enabledAtZero =
            ::IsWindowEnabled(::GetDlgItem(StatusWindow().m_hWnd, STATUS_PROFILE_COMBO));
    });
    EXPECT_EQ(Run("", 4000), 0);
    EXPECT_EQ(items, 3);
    EXPECT_EQ(selectedAtOpen, 0);
    EXPECT_EQ(afterKeyboard, "0400 0401 0203 ");
    EXPECT_EQ(afterMouse, "0400 0401 0203 0400 0401 0202 ");
    EXPECT_EQ(afterCancel, afterMouse);
    EXPECT_EQ(selectedAfterCancel, 0);
    EXPECT_EQ(itemsAtZero, 0);
    EXPECT_FALSE(enabledAtZero);
}

// ---- the menus in each situation -------------------------------------------------------------

int WINAPI ZeroConfigRunning(int* status) {
    *status = 2; // Windows manages the adapter
    return QX_SUCCESS;
}

// The status window's menu bar, each menu as its opening leaves it, and the tray menu.
std::vector<std::string> WindowMenuLines() {
    // Sends each menu of the bar the message it gets on opening, so that the program updates its
    // items, and then takes the text of the whole bar. Without the messages the lines would show
    // the state left by an earlier update.
    HWND w = StatusWindow().m_hWnd;
    HMENU bar = ::GetMenu(w);
    for (int i = 0; i < ::GetMenuItemCount(bar); ++i)
        ::SendMessageA(w, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(::GetSubMenu(bar, i)), i);
    return qxhost::DesktopMenuText(bar);
}

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool HasLineContaining(const std::vector<std::string>& lines, const std::string& part) {
    for (const std::string& line : lines)
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// The lines below a popup's line, up to the next line at its level.
std::vector<std::string> Below(const std::vector<std::string>& lines, const std::string& popup) {
    // Collects the lines indented deeper than the popup's own and strips that indent plus 2. Below
    // "A&cciones >", the line "    Perfil 1 (32901)" becomes "  Perfil 1 (32901)", so deeper
    // levels keep their relative indent. `popup` must match its line exactly, indent included; if
    // it is not found the result is empty. The popup's line itself is left out because `in` is set
    // after the line was handled.
    std::vector<std::string> out;
    const size_t indent = popup.find_first_not_of(' ');
    bool in = false;
    for (const std::string& line : lines) {
        if (in && line.find_first_not_of(' ') <= indent)
            break;
        if (in)
            out.push_back(line.substr(indent + 2));
        if (line == popup)
            in = true;
    }
    return out;
}

TEST_F(ProfileCombo, TheMenusFollowTheSystemZeroConfigurationTheRadioAndTheProfiles) {
    using Lines = std::vector<std::string>;
    // Menu lines as DesktopMenuText writes them, with the command's number in brackets. The window
    // and the tray have their own commands for the same action, such as 32821 and 32817 for
    // switching the radio off, so a line from one menu does not fit the other.
    const std::string RADIO_OFF = "Inhabilitar &radio (32821)",
                      RADIO_ON = "Habilitar &radio (32820)";
    const std::string ZC_ON = W("Activar configuración &cero (32824)");
    const std::string ZC_OFF = W("Desactivar configuración &cero (32823)");
    const std::string CLOSE = "&Cerrar ventana (32801)";
    const std::string EDIT = W("A&gregar/Editar perfil de configuración (32819)");
    const std::string SELECT = W("&Seleccionar perfil de configuración >");
    const std::string TRAY_EDIT = "&Agregar/Editar perfil (32818)";
    struct Case {
        const char* what;
        bool windows2000, zeroConfig, radioOff;
        int profiles, active;
        // The status window's "&Archivo" and "A&cciones" as they open, whether its profile
        // combo shows, the tray menu's profile popup, and lines the tray menu holds.
        Lines file, actions;
        bool comboShown;
        Lines trayProfiles, trayLines;
    } const cases[] = {
        {"XP, three profiles",
         false,
         false,
         false,
         3,
         2,
         {RADIO_OFF, ZC_ON, "----", CLOSE},
         {EDIT, SELECT, "  Perfil 1 (32901)", "  (o) Perfil 2 (32902)", "  Perfil 3 (32903)"},
         true,
         {"Perfil 1 (32901)", "(o) Perfil 2 (32902)", "Perfil 3 (32903)", "----", TRAY_EDIT},
         {ZC_ON, "&Inhabilitar radio (32817)"}},
        {"XP, Windows' zero configuration running",
         false,
         true,
         false,
         3,
         2,
         {RADIO_OFF, ZC_OFF, "----", CLOSE},
         {EDIT},
         false,
         {TRAY_EDIT},
         {ZC_OFF, "&Inhabilitar radio (32817)"}},
        {"XP, radio off",
         false,
         false,
         true,
         1,
         1,
         {RADIO_ON, ZC_ON, "----", CLOSE},
         {EDIT, SELECT, "  (o) Perfil 1 (32901)"},
         true,
         {"(o) Perfil 1 (32901)", "----", TRAY_EDIT},
         {ZC_ON, "Habilitar &radio (32816)"}},
        {"XP, no profiles",
         false,
         false,
         false,
         0,
         0,
         {RADIO_OFF, ZC_ON, "----", CLOSE},
         {EDIT, SELECT + " grayed", W("  Vacío (32810)")},
         true,
         {W("Vacío (0, grayed)"), "----", TRAY_EDIT},
         {ZC_ON}},
        {"Windows 2000",
         true,
         false,
         false,
         2,
         1,
         {RADIO_OFF, "----", CLOSE},
         {EDIT, SELECT, "  (o) Perfil 1 (32901)", "  Perfil 2 (32902)"},
         true,
         {"(o) Perfil 1 (32901)", "Perfil 2 (32902)", "----", TRAY_EDIT},
         {"&Inhabilitar radio (32817)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qxhost::DesktopReset();
        steps_.clear();
        // Nothing in the loop puts the machine back to Windows XP, so the Windows 2000 case has to
        // stay the last in the table; an XP case after it would run on the wrong system.
        if (c.windows2000) {
            SetMachineIni("[windows]\nplatform = 2\nmajor = 5\nminor = 0\nbuild = 2195\n"
                          "csd = Service Pack 4\n");
            InstallAgain();
        }
        ASSERT_TRUE(PlugAdapter());
        const Case* cc = &c;
        At(300, [cc] {
            StandInProfiles(cc->profiles, cc->active);
            if (cc->zeroConfig)
                BindApiForTest(API_QXZeroConfigStatusGet, Proc(ZeroConfigRunning));
            if (cc->radioOff)
                CM_CALL(QXRadioStatusSet, 0);
        });
        LeftClickAt(1000);
        Lines window;
        bool comboShown = false;
        At(2500, [&] {
            ASSERT_TRUE(StatusWindow().IsOpen());
            CardStatus().profilesAllowed = true;
            window = WindowMenuLines();
            comboShown = ::IsWindowVisible(
                             ::GetDlgItem(StatusWindow().m_hWnd, STATUS_PROFILE_COMBO)) != FALSE;
            // The answer to the tray menu is arranged before the right click, because a popup menu
            // keeps its caller waiting until something is chosen or it is dismissed. The answer 0
            // runs none of the commands.
            qxhost::DesktopChooseMenuItem(0);
            qxhost::TrayIconClick(TheTrayDlg()->m_hWnd, 0, WM_RBUTTONUP);
        });
        if (c.radioOff) // on again before the program ends: the switch is kept in the registry
            At(3500, [] { CM_CALL(QXRadioStatusSet, 1); });
        EXPECT_EQ(Run("", 4000), 0);
        UnplugAdapter();
        // The tray menu is the last one shown in the run. If none was shown, the empty list makes
        // the checks below fail, where calling back() on an empty vector would be undefined.
        const auto menus = qxhost::DesktopMenus();
        const Lines tray = menus.empty() ? Lines{} : menus.back().lines;
        EXPECT_EQ(Below(window, "&Archivo >"), c.file);
        EXPECT_EQ(Below(window, "A&cciones >"), c.actions);
        EXPECT_EQ(comboShown, c.comboShown);
        EXPECT_EQ(Below(tray, W("&Perfil de configuración >")), c.trayProfiles);
        for (const std::string& line : c.trayLines)
            EXPECT_TRUE(HasLine(tray, line)) << line;
        // Only on Windows XP is there a zero configuration item, in either menu.
        for (const Lines* menu : {static_cast<const Lines*>(&window), &tray})
            EXPECT_EQ(HasLineContaining(*menu, W("configuración &cero")), !c.windows2000);
    }
}

bool g_zeroConfigRunning = false;
int WINAPI ZeroConfigAsSet(int* status) {
    *status = g_zeroConfigRunning ? 2 : 3;
    return QX_SUCCESS;
}

// The profile popup and the caches of what the controls show belong to one window: the first
// window, opened while Windows manages the adapter, takes the popup out of "A&cciones" and
// destroys it with itself; the window opened next builds its own popup from its own menu and
// fills its status text and big icon although nothing changed since the first one showed them.
TEST_F(ProfileCombo, AReopenedWindowBuildsItsOwnProfilePopupAndFillsItsControlsAgain) {
    using Lines = std::vector<std::string>;
    const std::string EDIT = W("A&gregar/Editar perfil de configuración (32819)");
    const std::string SELECT = W("&Seleccionar perfil de configuración >");
    air_->Add(NamedOffice(OFFICE));
    ASSERT_TRUE(PlugAdapter());
    // Must be set before the first window opens, as that window is to lose its popup. The step at
    // 4.5 s clears it between the two windows: the first is minimised, and so closed, at 4 s and
    // the second opens after 5 s.
    g_zeroConfigRunning = true;
    At(300, [] {
        StandInProfiles(3, 2);
        BindApiForTest(API_QXZeroConfigStatusGet, Proc(ZeroConfigAsSet));
    });
    LeftClickAt(1000);
    Lines first, second;
    std::string firstText, secondText;
    bool firstIcon = false, secondIcon = false;
    At(4000, [&] {
        ASSERT_TRUE(StatusWindow().IsOpen());
        CardStatus().profilesAllowed = true;
        first = WindowMenuLines();
        firstText = Text(StatusWindow().m_hWnd, STATUS_TEXT);
        firstIcon = ::IsWindowVisible(::GetDlgItem(StatusWindow().m_hWnd, STATUS_BIG_ICON)) != 0;
        ::ShowWindow(StatusWindow().m_hWnd, SW_MINIMIZE);
    });
    At(4500, [] { g_zeroConfigRunning = false; });
    LeftClickAt(5000);
    At(8000, [&] {
        ASSERT_TRUE(StatusWindow().IsOpen());
        CardStatus().profilesAllowed = true;
        second = WindowMenuLines();
        secondText = Text(StatusWindow().m_hWnd, STATUS_TEXT);
        secondIcon = ::IsWindowVisible(::GetDlgItem(StatusWindow().m_hWnd, STATUS_BIG_ICON)) != 0;
    });
    EXPECT_EQ(Run("", 9000), 0);
    EXPECT_EQ(Below(first, "A&cciones >"), Lines{EDIT});
    EXPECT_EQ(Below(second, "A&cciones >"),
              (Lines{EDIT, SELECT, "  Perfil 1 (32901)", "  (o) Perfil 2 (32902)",
                     "  Perfil 3 (32903)"}));
    EXPECT_NE(firstText.find("Oficina"), std::string::npos) << firstText;
    // The station and the connection are the same for both windows, so the text must be too. A
    // cached "already shown" text carried over from the first window would leave the second one's
    // control unfilled.
    EXPECT_EQ(secondText, firstText);
    EXPECT_TRUE(firstIcon);
    EXPECT_TRUE(secondIcon);
}

// ---- pieces without the program -----------------------------------------------------------------

TEST(ConnectionAnimation, FramesCyclePerModeInTheQualitysColour) {
    // `middles` lists the middle picture after each Update, beginning with the first call. The
    // moving frames of a run lie 4 apart, as in 3030, 3034, 3038, and the colour shifts the start:
    // in the second half of the cycle quality 3 starts at 3030, quality 4 at 3031 and level 2 at
    // 3032. Mode 3 goes through the frames of mode 1 and then those of mode 2, which makes its
    // cycle ten steps long; the eleventh value is the first one again.
    struct Case {
        int mode, level, quality;
        std::vector<int> middles;
    };
    const Case cases[] = {
        // Mode 2 cycles 5..9: frames 5 and 6 are idle.
        {2, 7, 3, {3016, 3016, 3030, 3034, 3038, 3016, 3016, 3030}},
        {1, 6, 1, {3016, 3016, 3017, 3021, 3025, 3016}},
        {3, 9, 4, {3016, 3016, 3019, 3023, 3027, 3016, 3016, 3031, 3035, 3039, 3016}},
        {2, 2, 1, {3016, 3016, 3032, 3036, 3040}}, // level 2: always colour group 4
        {2, 4, 1, {3016, 3016, 3016}},             // not animated
    };
    for (const Case& c : cases) {
        // A new object for each case, since the frame position is kept between calls to Update. It
        // is attached to no window; the test reads the picture numbers from Shown.
        CConnectionAnimWnd anim;
        anim.Attach(nullptr, 1, 2, 3, c.mode);
        for (size_t i = 0; i < c.middles.size(); ++i) {
            anim.Update(c.level, c.quality);
            EXPECT_EQ(anim.Shown()[1], c.middles[i]) << "mode " << c.mode << " step " << i;
        }
    }
    CConnectionAnimWnd anim;
    anim.Attach(nullptr, 1, 2, 3, 2);
    anim.Update(1, 0);
    EXPECT_EQ(anim.Shown()[0], 3016);
    EXPECT_EQ(anim.Shown()[2], 3014);
    anim.Update(10, 0); // above 9: nothing changes
    EXPECT_EQ(anim.Shown()[2], 3014);
}

TEST(NetworkStatusText, PlaceholdersAreFilledEverywhereAndEmptyFieldsDisappear) {
    // StatusText is static and takes the text and its fields from the shared card record, so no
    // window is needed. The record is emptied before the test and again after it, so that none of
    // these values reach another test.
    CardStatusRecord& card = CardStatus();
    card = CardStatusRecord{};
    card.currentSsid = "Oficina";
    card.desiredSsid = "";
    card.qualityText = "Buena";
    // Fills %A. The empty `desiredSsid` above it fills %D, so "(%D)" comes out as "()": the field
    // disappears while the text around it stays. The channel is a number and appears as "11".
    card.baseStationName = "Sala-3";
    card.currentChannel = 11;
    card.encryptionText = "Activado";
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        {"Sin marcadores.", "Sin marcadores."},
        {"%N (%D) %Q %A %C %E", "Oficina () Buena Sala-3 11 Activado"},
        {"%N y %N", "Oficina y Oficina"},
    };
    for (const Case& c : cases) {
        card.longText = c.text;
        EXPECT_EQ(CNetworkStatusDlg::StatusText(), c.shown);
    }
    card = CardStatusRecord{};
    std::string topic;
    DWORD context = 0;
    CNetworkStatusDlg::HelpTopicOf(17, &topic, &context);
    EXPECT_EQ(topic, "");
    EXPECT_EQ(context, 0x21000u);
    CNetworkStatusDlg::HelpTopicOf(11, &topic, &context);
    EXPECT_EQ(topic, "ER_mmc.htm");
    EXPECT_EQ(context, 0x21030u);
}

} // namespace

// ---- the version window -------------------------------------------------------------------------

std::string g_fill(300, 'A');
// Fills the caller's buffer to the last byte, as a library may do that does not end its texts.
// `*size` may be at most 300, the length of `g_fill`, or the copy would read past it.
int WINAPI FillingSerial(char* text, unsigned* size) {
    std::memcpy(text, g_fill.data(), *size); // every byte offered, no terminator
    return QX_SUCCESS;
}
int WINAPI FillingVendor(char* text, unsigned* size) {
    std::memcpy(text, g_fill.data(), *size);
    return QX_SUCCESS;
}

// A plain function so that it can be handed to OpenAndRead, which takes a function pointer;
// lambdas passed there must not capture anything.
void FillingStandIns() {
    BindApiForTest(API_QXNICSerialNumberGet, Proc(FillingSerial));
    BindApiForTest(API_QXVendorDescriptionGet, Proc(FillingVendor));
}

// Opens the version window from the tray menu's command and gathers its texts by control number.
// The components' names are kept in the same map under 69, 51 and 9, which do not meet the control
// numbers, all of them 1020 or more.
class VersionWindowInProgram : public StatusWindowInProgram {
protected:
    // The window's texts, opened from the tray menu at 1.5 s after `standIns` were bound.
    std::map<int, std::string> OpenAndRead(void (*standIns)(), const char* picture = nullptr) {
        std::map<int, std::string> texts;
        At(1500, [standIns] {
            if (standIns != nullptr)
                standIns();
            ::PostMessageA(TheTrayDlg()->m_hWnd, WM_COMMAND, ID_TRAY_VERSION, 0);
        });
        At(3000, [&texts, picture] {
            HWND w = VersionWindow().m_hWnd;
            ASSERT_NE(w, nullptr);
            for (int id : {1020, 1025, 1021, 1026, 1022, 1027, 1032, 1033, 1035, 1036, 1037, 1023,
                           1028, 1024, 1029, 1038, 1039})
                texts[id] = Text(w, id);
            // The component names as the running program reads them from its resources.
            texts[69] = ComponentName(69);
            // The names are read inside the step because they come from the running program's
            // resources; the tests compare them after it has ended.
            texts[51] = ComponentName(51);
            texts[9] = ComponentName(9);
            if (picture != nullptr)
                SavePicture(w, picture);
        });
        EXPECT_EQ(Run("", 3500), 0);
        return texts;
    }
};

TEST_F(VersionWindowInProgram, ItShowsThePackagesOwnComponents) {
    ASSERT_TRUE(PlugAdapter());
    std::map<int, std::string> t = OpenAndRead(nullptr, "version_window.png");
    EXPECT_EQ(t[1020], t[69]);
    EXPECT_EQ(t[1025], W("Variante 1,\tVersión 3.02"));
    EXPECT_EQ(t[1021], t[51]);
    EXPECT_EQ(t[1026], W("Variante 1,\tVersión 7.86"));
    EXPECT_EQ(t[1035], "Serial no: 000051000123");
    for (int id : {1027, 1032, 1033, 1023, 1028, 1024, 1029, 1038, 1039})
        EXPECT_FALSE(t[id].empty()) << id;
    EXPECT_NE(t[1028].find(W("Versión")), std::string::npos);
}

TEST_F(VersionWindowInProgram, TextsThatFillTheirBuffersStayInside) {
    ASSERT_TRUE(PlugAdapter());
    std::map<int, std::string> t = OpenAndRead(FillingStandIns);
    // Lengths one short of 256 and 40: the last place goes to the terminator and the filler's
    // surplus is dropped.
    EXPECT_EQ(t[1022], std::string(255, 'A'));
    EXPECT_EQ(t[1035], "Serial no: " + std::string(39, 'A'));
}

TEST_F(VersionWindowInProgram, WithoutAnAdapterOnlyTheProgramIsShown) {
    // Without a card the program's own line is still filled, while the lines that need an answer
    // from the adapter stay empty.
    std::map<int, std::string> t = OpenAndRead(nullptr);
    EXPECT_EQ(t[1020], t[69]);
    EXPECT_TRUE(t[1021].empty());
    EXPECT_TRUE(t[1035].empty());
}

// The USB bridge's line and the PCI adapter's, and what reads that fail leave: a bridge whose
// supplier range starts with variant 2, or that cannot be read, shows no line; a PCI record
// naming component 9 takes the line, also when a failed read before it ended the session; an
// unreadable card profile shows no encryption and 2 Mbit/s, an unreadable serial number no line
// at all.
namespace {

// The export that was bound before PciRecord took its place; PciRecord passes on to it the records
// it does not answer itself.
FARPROC g_genericGet = nullptr;
// One range entry, whose first number, 2, is the variant. That is enough for the window to leave
// the bridge's line out.
int WINAPI BridgeOfVariant2(CompatibilityRangeBuffer* range) {
    range->Role = 0;
    range->Num = 1;
    range->Vbt[0] = {2, 1, 1};
    return QX_SUCCESS;
}
int WINAPI UnreadableIdentity(IdentityBuffer*) {
    return QX_DATA_NOT_AVAILABLE;
}
// Answers the PCI record and forwards other types, so the window's remaining reads through the
// same export still reach the library.
int WINAPI PciRecord(Ltv* record) {
    if (record->T != CFG_PCI_INFO_STRCT)
        return reinterpret_cast<int(WINAPI*)(Ltv*)>(reinterpret_cast<void (*)()>(g_genericGet))(
            record);
    // The last four words are what the window shows: component 9, variant 1, version 2 and 3. They
    // come out as the name of component 9 with "Variante 1" and "Versión 2.03", the last number
    // padded to two digits.
    const uint16_t words[17] = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 9, 1, 2, 3};
    std::memcpy(record->Value, words, sizeof words);
    return QX_SUCCESS;
}
int WINAPI UnreadableProfile(CardProfileBuffer*) {
    return QX_DATA_NOT_AVAILABLE;
}
int WINAPI UnreadableSerial(char*, unsigned*) {
    return QX_DATA_NOT_AVAILABLE;
}

TEST_F(VersionWindowInProgram, TheBridgeAndPciLinesAndWhatFailedReadsLeave) {
    ASSERT_TRUE(PlugAdapter());
    struct Case {
        const char* what;
        void (*standIns)();
        const char* bridge; // 1036|1037, "*" for the built bridge's
        const char* card;   // 1032|1033|1035, "*" for the built card's
    } const cases[] = {
        {"as built", nullptr, "*", "*"},
        {"bridge of variant 2",
         [] { BindApiForTest(API_QXUBISupRangeGet, Proc(BridgeOfVariant2)); }, "|", "*"},
        {"bridge unreadable",
         [] { BindApiForTest(API_QXUBIIdentityGet, Proc(UnreadableIdentity)); }, "|", "*"},
        {"PCI record",
         [] {
             // Must be fetched before the next line binds PciRecord. In the other order PciRecord
             // would find itself here and call itself without end for the types it forwards.
             g_genericGet = ApiProc(API_QXGenericGet);
             BindApiForTest(API_QXGenericGet, Proc(PciRecord));
         },
         "pci", "*"},
        {"PCI record after a failed read ended the session",
         [] {
             // The identity read fails and the PCI record is still expected to fill the line, so
             // the window must be able to read on after a failure.
             BindApiForTest(API_QXUBIIdentityGet, Proc(UnreadableIdentity));
             g_genericGet = ApiProc(API_QXGenericGet);
             BindApiForTest(API_QXGenericGet, Proc(PciRecord));
         },
         "pci", "*"},
        {"profile and serial unreadable",
         [] {
             BindApiForTest(API_QXCardProfileGet, Proc(UnreadableProfile));
             BindApiForTest(API_QXNICSerialNumberGet, Proc(UnreadableSerial));
         },
         "*", "Encryption capabilities: -|Max. data rate: 2 Mbit/s|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<int, std::string> t = OpenAndRead(c.standIns);
        // Both controls in one string, so a single comparison covers them; "|" alone means that
        // both are empty. The card's expected text works the same way, and its closing "|" stands
        // before an empty serial number.
        const std::string bridge = t[1036] + "|" + t[1037];
        if (std::string(c.bridge) == "*") {
            EXPECT_FALSE(t[1036].empty());
            EXPECT_NE(t[1037].find(W("Versión")), std::string::npos);
        } else if (std::string(c.bridge) == "pci") {
            EXPECT_EQ(bridge, t[9] + "|" + W("Variante 1,\tVersión 2.03"));
        } else {
            EXPECT_EQ(bridge, c.bridge);
        }
        if (std::string(c.card) == "*")
            EXPECT_EQ(t[1035], "Serial no: 000051000123");
        else
            EXPECT_EQ(t[1032] + "|" + t[1033] + "|" + t[1035], c.card);
        EXPECT_FALSE(t[1038].empty()) << "the boot loader's line stays";
    }
}

} // namespace

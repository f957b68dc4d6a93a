// The link test opened inside the running program: the network status window's own command
// (the tray window leaves it alone) runs the sheet modally, the tray's one-second tick keeps
// running beneath the sheet, also while the sheet shows a message box (the power-management
// warning of a restart), and the sheet's test goes on after it.
#include "app_fixture.h"
#include "diag/diag_engine.h"
#include "diag_records.h"
#include "link/link_sheet.h"
#include "tray/network_status_dlg.h"
#include "tray/tray_dlg.h"

#include "desktop/desktop.h"
#include "core/oem_settings.h"
#include "resource.h"

#include <prsht.h>

#include <cstring>
#include <filesystem>

namespace {

using namespace cmtest;

class LinkSheetInProgram : public AppTest {};

HWND FindLinkSheet() {
    HWND found = nullptr;
    ::EnumWindows(
        [](HWND w, LPARAM out) -> BOOL {
            char caption[128] = "";
            ::GetWindowTextA(w, caption, sizeof caption);
            if (std::strstr(caption, "Prueba de enlace") != nullptr) {
                *reinterpret_cast<HWND*>(out) = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

// The command belongs to the status window's menu: the tray window, which has no such item,
// opens nothing for it.
TEST_F(LinkSheetInProgram, OnlyTheStatusWindowOpensTheSheet) {
    air_->Add(NamedOffice(OFFICE));
    ASSERT_TRUE(PlugAdapter());
    HWND fromTray = nullptr, fromWindow = nullptr;
    auto closeSheet = [](HWND* found) {
        *found = FindLinkSheet();
        if (*found != nullptr)
            ::PostMessageA(*found, WM_COMMAND, IDCANCEL, 0);
    };
    At(2000, [] { ::PostMessageA(TheTrayDlg()->m_hWnd, WM_COMMAND, ID_STATUS_LINK_TEST, 0); });
    At(3000, [&] { closeSheet(&fromTray); });
    At(3500, [] { ::PostMessageA(StatusWindow().m_hWnd, WM_COMMAND, ID_STATUS_LINK_TEST, 0); });
    At(4500, [&] { closeSheet(&fromWindow); });
    EXPECT_EQ(Run("/m", 5000), 0);
    EXPECT_EQ(fromTray, nullptr);
    EXPECT_NE(fromWindow, nullptr);
}

TEST_F(LinkSheetInProgram, TheTrayTicksUnderTheSheetAndABoxKeepsTheSessionOpen) {
    ASSERT_TRUE(SetDriverOwnName("PORTATIL-7"));
    const DWORD on = 1, sleep = 3000;
    ASSERT_TRUE(SetDriverValue("PMEnabled", REG_DWORD, &on, sizeof on));
    ASSERT_TRUE(SetDriverValue("MaxSleepDuration", REG_DWORD, &sleep, sizeof sleep));
    air_->Add(NamedOffice(OFFICE));
    ASSERT_TRUE(PlugAdapter());
    int ticksAtOpen = 0, ticksLater = 0, ticksBeforeBox = 0, ticksUnderBox = 0;
    uint32_t sentBefore = 0, sentAfter = 0;
    int window = 0;
    HWND sheet = nullptr;
    At(2500, [&] {
        ticksAtOpen = TheTrayDlg()->TickCount();
        // The person answers the warning that the test start shows.
        qxhost::DesktopAnswerMessageBox(IDOK, 10'000'000);
        ::PostMessageA(StatusWindow().m_hWnd, WM_COMMAND, ID_STATUS_LINK_TEST, 0);
    });
    At(9000, [&] {
        sheet = FindLinkSheet();
        ticksLater = TheTrayDlg()->TickCount();
        window = DiagState().replyWindow;
        sentBefore = GetCurrentPartner().sent;
        // "Restaurar": the warning again, answered three seconds later.
        qxhost::DesktopAnswerMessageBox(IDOK, 3'000'000'000);
        ticksBeforeBox = TheTrayDlg()->TickCount();
        qxhost::DesktopAt(2'900'000'000, [&] { ticksUnderBox = TheTrayDlg()->TickCount(); });
        HWND page = PropSheet_GetCurrentPageHwnd(sheet);
        ::PostMessageA(::GetDlgItem(page, 1060), BM_CLICK, 0, 0);
    });
    At(16000, [&] {
        sentAfter = GetCurrentPartner().sent;
        if (sheet != nullptr)
            ::PostMessageA(sheet, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(Run("/m", 18'000), 0);
    ASSERT_NE(sheet, nullptr) << "the sheet opened";
    EXPECT_GE(ticksLater - ticksAtOpen, 5) << "the tray ticked under the sheet";
    EXPECT_GE(ticksUnderBox - ticksBeforeBox, 2) << "and under the sheet's message box";
    EXPECT_EQ(window, 3000 / 250 + 5);
    // The restart cleared the counters, and the sheet's ticks went on under its box and after.
    EXPECT_GE(sentBefore, 20u);
    EXPECT_GE(sentAfter, 20u);
    EXPECT_LT(sentAfter, 7 * 4 + 1);
    std::vector<std::string> warnings;
    for (const std::string& box : Boxes())
        if (box.find(ResString(IDS_POWER_MANAGEMENT_DELAY)) != std::string::npos)
            warnings.push_back(box);
    EXPECT_EQ(warnings.size(), 2u) << "at the start and at the restart";
}

// An automatic log row restarts the test inside the sheet's tick, and the power-management
// warning comes up with the tick's driver session open. The tray goes on ticking under it, its
// connections nested in the sheet's; but the library, chosen while the adapter was out and due
// to be chosen again on the seventh tick, is not unloaded under the sheet's session: the choice
// waits for the next maintenance tick, the thirteenth, after the box.
TEST_F(LinkSheetInProgram, TheTrayTicksUnderTheSheetsBoxButKeepsItsLibraryUntilAfterIt) {
    ASSERT_TRUE(SetDriverOwnName("PORTATIL-7"));
    const DWORD on = 1, sleep = 3000;
    ASSERT_TRUE(SetDriverValue("PMEnabled", REG_DWORD, &on, sizeof on));
    ASSERT_TRUE(SetDriverValue("MaxSleepDuration", REG_DWORD, &sleep, sizeof sleep));
    std::string logDir;
    ASSERT_TRUE(qxhost::WindowsToHostPath("log", &logDir));
    std::filesystem::create_directories(logDir);
    air_->Add(NamedOffice(OFFICE));
    HWND sheet = nullptr;
    int ticksAtBox = 0, ticksUnderBox = 0, depthUnderBox = -1;
    int libraryUnderBox = -1, libraryAfter = -1;
    size_t boxesAtBox = 0, boxesUnderBox = 0;
    At(500, [this] { ASSERT_TRUE(PlugAdapter()); }); // after the first tick chose the library
    At(1200, [] { ::PostMessageA(TheTrayDlg()->m_hWnd, WM_COMMAND, ID_TRAY_STATUS, 0); });
    At(2000, [&] {
        qxhost::DesktopAnswerMessageBox(IDOK, 10'000'000); // the warning of the test's start
        ::PostMessageA(StatusWindow().m_hWnd, WM_COMMAND, ID_STATUS_LINK_TEST, 0);
    });
    At(2600, [&] {
        sheet = FindLinkSheet();
        PropSheet_SetCurSel(sheet, nullptr, 2); // the log page
    });
    At(3000, [&] {
        HWND page = PropSheet_GetCurrentPageHwnd(sheet);
        ::SendMessageA(::GetDlgItem(page, 1240), BM_CLICK, 0, 0); // automatic
        ::SetDlgItemTextA(page, 1004, "1");
    });
    At(3400, [&] {
        // The first row restarts the test; its warning is answered 4 s later, the warnings of
        // the rows after it at once.
        qxhost::DesktopAnswerMessageBox(IDOK, 4'000'000'000);
        for (int i = 0; i < 20; ++i)
            qxhost::DesktopAnswerMessageBox(IDOK, 10'000'000);
        ::PostMessageA(::GetDlgItem(sheet, SHEET_APPLY), BM_CLICK, 0, 0);
    });
    At(4000, [&] {
        ticksAtBox = TheTrayDlg()->TickCount();
        boxesAtBox = Boxes().size();
    });
    At(7000, [&] {
        ticksUnderBox = TheTrayDlg()->TickCount();
        boxesUnderBox = Boxes().size();
        depthUnderBox = CardStatus().connectionDepth;
        libraryUnderBox = CardStatus().apiLibraryStatus;
    });
    At(13500, [&] {
        libraryAfter = CardStatus().apiLibraryStatus;
        ::PostMessageA(sheet, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(Run("", 14'000), 0);
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(boxesAtBox, 2u) << "the second warning is up";
    EXPECT_EQ(boxesUnderBox, boxesAtBox) << "and still up";
    EXPECT_GE(depthUnderBox, 2) << "with the sheet's session open";
    EXPECT_GE(ticksUnderBox - ticksAtBox, 2) << "the tray ticked under it, the seventh tick too";
    EXPECT_EQ(libraryUnderBox, PROBE_NO_CONNECTION) << "without choosing its library again";
    EXPECT_EQ(libraryAfter, PROBE_USABLE) << "which it did after the box";
    const std::string log = MachineFileText("log\\link.log");
    EXPECT_NE(log.find(",Sala-3 "), std::string::npos) << "the row was written";
}

} // namespace

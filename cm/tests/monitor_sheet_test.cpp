// The site monitor sheet run modally over the built library, the driver and the emulated card:
// the grid of the own network's stations, freezing it while a station is switched off, the
// network list with the other networks as "Otros", and a name given on the names page landing
// in "aplist.txt". Pictures of each page for people to look at.
#include "sheet_fixture.h"
#include "diag/diag_engine.h"
#include "diag_records.h"
#include "monitor_air.h"
#include "monitor/monitor_sheet.h"
#include "monitor/site_monitor.h"
#include "log/log_settings.h"
#include "qxui/app.h"
#include "user32/user.h"

#include "core/bs_names.h"
#include "diag/cert_test.h"
#include "desktop/desktop.h"
#include "desktop/font.h"
#include "desktop/picture.h"
#include "core/oem_settings.h"
#include "core/registry_settings.h"
#include "sched/sched.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace cmtest;

constexpr uint64_t S = 1'000'000'000;

class MonitorSheet : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        workshop_ = AddMonitorAir(*air_).workshop;
        ASSERT_NO_FATAL_FAILURE(PlugAndBindLibrary());
        Monitor() = MonitorState{};
        SetScanResultSink(&TakeScanResult);
        // The sheet opens from the network status window, which keeps the detailed status read.
        CardStatus().statusWindowClosed = false;
    }
    // The grid's shown rows: the first column's texts of the visible cells.
    static std::vector<std::string> Rows(Cmontst& page, int column = 0) {
        std::vector<std::string> rows;
        for (int r = 0; r < MONITOR_ROWS; ++r) {
            HWND cell = page.Cell(column, r);
            if (::IsWindowVisible(cell)) {
                char text[64] = "";
                ::GetWindowTextA(cell, text, sizeof text);
                rows.push_back(text);
            }
        }
        return rows;
    }
    static std::string ItemText(HWND list, int item, int column) {
        char text[64] = "";
        LVITEMA it{};
        it.iSubItem = column;
        it.pszText = text;
        it.cchTextMax = sizeof text;
        ::SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(item),
                       reinterpret_cast<LPARAM>(&it));
        return text;
    }
    // The user picks the list's item `item`.
    static void SelectItem(HWND list, int item) {
        LVITEMA it{};
        it.stateMask = LVIS_SELECTED;
        it.state = LVIS_SELECTED;
        ::SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item),
                       reinterpret_cast<LPARAM>(&it));
    }
    size_t workshop_ = 0;
};

TEST_F(MonitorSheet, TheGridShowsTheOwnNetworkAndAFrozenGridKeepsAStationSwitchedOff) {
    Cmonsheet sheet;
    ASSERT_FALSE(sheet.PeerToPeer());
    EXPECT_EQ(Monitor().selectedSsid, "Oficina");
    std::vector<std::string> before, channels, frozen, live, unfrozen;
    std::string header, sortCaption;
    bool noteShown = true;
    qxhost::DesktopAt(6 * S, [&] {
        Cmontst& page = sheet.Results();
        page.Sort(); // by address (the first column's kind)
        page.RefreshMonitorResults();
        before = Rows(page, 0);
        channels = Rows(page, 2);
        header = Text(sheet.m_hWnd, 2003);
        sortCaption = Text(page.m_hWnd, 1041);
        noteShown = ::IsWindowVisible(::GetDlgItem(page.m_hWnd, 1220)) != FALSE;
        SavePicture(sheet.m_hWnd, "site_monitor_results.png");
        page.ToggleFreeze();
        air_->Remove(workshop_);
    });
    qxhost::DesktopAt(30 * S, [&] {
        Cmontst& page = sheet.Results();
        frozen = Rows(page, 0);
        FilterMonitorTable(Monitor().live);
        live.assign(Monitor().filteredCount, "");
        SavePicture(sheet.m_hWnd, "site_monitor_results_frozen.png");
        page.ToggleFreeze();
    });
    qxhost::DesktopAt(31 * S, [&] {
        unfrozen = Rows(sheet.Results(), 0);
        ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(before, (std::vector<std::string>{"027A660A0006", "027A660B000B"}));
    EXPECT_EQ(channels, (std::vector<std::string>{"6", "11"}));
    EXPECT_EQ(header, "Oficina");
    EXPECT_EQ(sortCaption, W("&Ordenar Dirección MAC"));
    EXPECT_FALSE(noteShown);
    EXPECT_EQ(frozen, before);
    EXPECT_EQ(live.size(), 1u);
    EXPECT_EQ(unfrozen, (std::vector<std::string>{"027A660A0006"}));
}

// Twelve more stations of the own network put straight into the live table (between two ticks,
// so no scan ages them), one of them with a name learned from a base station.
void AddOwnNetworkStations(int count) {
    MonitorTable& t = Monitor().live;
    int added = 0;
    for (int i = 0; i < MONITOR_ENTRIES && added < count; ++i) {
        MonitorBssEntry& e = t.entries[i];
        if (MonitorEntryUsed(e))
            continue;
        const uint8_t mac[6] = {0x02, 0x7A, 0x66, 0x20, 0x00, static_cast<uint8_t>(added)};
        std::memcpy(e.bssid, mac, 6);
        std::strcpy(e.ssid, "Oficina");
        std::snprintf(e.displayName, sizeof e.displayName, "Extra-%d", added);
        e.channel = 1;
        e.signal = 0x60;
        e.noise = 0x20;
        ++added;
    }
}

TEST_F(MonitorSheet, TheGridScrollsAndItsTopStaysInsideAListThatShrank) {
    Cmonsheet sheet;
    struct Look {
        int top = -1;
        bool scrollShown = false;
        size_t rows = 0;
    };
    Look many, shrunk, few;
    bool noteShown = false;
    std::string learned;
    qxhost::DesktopAt(6 * S, [&] {
        Cmontst& page = sheet.Results();
        HWND scroll = ::GetDlgItem(page.m_hWnd, 1024);
        page.SetKind(1, SORT_NAME); // the second column shows the names
        AddOwnNetworkStations(12);
        BsNameRecord r{};
        const uint8_t mac[6] = {0x02, 0x7A, 0x66, 0x20, 0x00, 0x00};
        std::memcpy(r.address, mac, 6);
        std::strcpy(r.name, "Sala-7");
        BsNames().SetBsRecord(r, 1);
        page.RefreshMonitorResults(); // 14 stations
        page.Scroll(SB_THUMBPOSITION, 9);
        page.RefreshMonitorResults();
        many = {page.TopRow(), ::IsWindowVisible(scroll) != FALSE, Rows(page).size()};
        // Two of them gone while scrolled to the end: the top comes back by two.
        for (int i = 0; i < MONITOR_ENTRIES; ++i) {
            const MonitorBssEntry& e = Monitor().live.entries[i];
            if (MonitorEntryUsed(e) && e.bssid[3] == 0x20 && e.bssid[5] >= 10)
                ClearMonitorEntry(Monitor().live, i);
        }
        page.RefreshMonitorResults();
        shrunk = {page.TopRow(), ::IsWindowVisible(scroll) != FALSE, Rows(page).size()};
        page.Scroll(SB_THUMBPOSITION, 0);
        page.RefreshMonitorResults();
        for (const std::string& name : Rows(page, 1))
            if (!name.empty() && name[0] == '*')
                learned = name;
        noteShown = ::IsWindowVisible(::GetDlgItem(page.m_hWnd, 1220)) != FALSE;
        SavePicture(sheet.m_hWnd, "site_monitor_results_scrolled.png");
        for (int i = 0; i < MONITOR_ENTRIES; ++i)
            if (Monitor().live.entries[i].bssid[3] == 0x20)
                ClearMonitorEntry(Monitor().live, i);
        page.Scroll(SB_THUMBPOSITION, 2);
        page.RefreshMonitorResults();
        few = {page.TopRow(), ::IsWindowVisible(scroll) != FALSE, Rows(page).size()};
        ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(many.top, 4); // 14 stations: the thumb stops at 14 - 10
    EXPECT_TRUE(many.scrollShown);
    EXPECT_EQ(many.rows, 10u);
    EXPECT_EQ(shrunk.top, 2);
    EXPECT_TRUE(shrunk.scrollShown);
    EXPECT_EQ(shrunk.rows, 10u);
    EXPECT_EQ(learned, "*Sala-7");
    EXPECT_TRUE(noteShown);
    EXPECT_EQ(few.top, 0);
    EXPECT_FALSE(few.scrollShown);
    EXPECT_EQ(few.rows, 2u);
}

TEST_F(MonitorSheet, ColumnsThatDoNotFitAreSwitchedOffWithAMessage) {
    Cmonsheet sheet;
    std::vector<int> kinds;
    std::vector<std::string> rows;
    qxhost::DesktopAt(6 * S, [&] {
        Cmontst& page = sheet.Results();
        // Seven name columns (200 pixels each): two fit the page.
        for (int i = 0; i < MONITOR_COLUMNS; ++i)
            ::SendDlgItemMessageA(page.m_hWnd, 1044 + i, CB_SETCURSEL, SORT_NAME, 0);
        for (int i = 0; i < 5; ++i)
            qxhost::DesktopAnswerMessageBox(IDOK);
        page.LayoutMonitorColumns();
        for (int i = 0; i < MONITOR_COLUMNS; ++i)
            kinds.push_back(page.Kind(i));
        page.RefreshMonitorResults();
        rows = Rows(page, 1);
        ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(kinds, (std::vector<int>{2, 2, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rows.size(), 2u);
    const std::vector<std::string> boxes = Boxes();
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(),
                            [](const std::string& b) {
                                return b.find(
                                           W("El elemento seleccionado no cabe en la pantalla")) !=
                                       std::string::npos;
                            }),
              5);
}

TEST_F(MonitorSheet, TheNetworkListShowsOtherNetworksAsOthersAndAPeerNetworkCannotBeMonitored) {
    // On Windows XP the scans ask for the desired network only; elsewhere they hear them all.
    CardStatus().osType = 4;
    Cmonsheet sheet;
    std::vector<std::string> lines;
    std::string box;
    qxhost::DesktopAt(1 * S, [&] { sheet.SetActivePage(&sheet.Selection()); });
    qxhost::DesktopAt(6 * S, [&] {
        HWND list = sheet.Selection().List();
        const int n = static_cast<int>(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i)
            lines.push_back(ItemText(list, i, 0) + "|" + ItemText(list, i, 1) + "|" +
                            ItemText(list, i, 2) + "|" + ItemText(list, i, 3));
        SavePicture(sheet.m_hWnd, "site_monitor_networks.png");
        // The peer network chosen and the page left: the warning, and the page stays.
        for (int i = 0; i < n; ++i) {
            if (ItemText(list, i, 1) != W("Par a par"))
                continue;
            SelectItem(list, i);
        }
        qxhost::DesktopAnswerMessageBox(IDOK, 10'000'000);
        sheet.SetActivePage(&sheet.Results());
    });
    bool stayed = false;
    qxhost::DesktopAt(7 * S, [&] {
        stayed = sheet.GetActivePage() == &sheet.Selection();
        ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    // The own network by its name, the others as "Otros".
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), W("Oficina|Infraestructura|2|6,11")),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), W("Otros|Infraestructura|1|1")), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), W("Otros|Par a par|N/D|3")), lines.end());
    // The list keeps its items in ascending order of their text.
    EXPECT_EQ(lines.front().rfind("Oficina|", 0), 0u) << lines.front();
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end(), [](const auto& a, const auto& b) {
        return a.substr(0, a.find('|')) < b.substr(0, b.find('|'));
    }));
    EXPECT_TRUE(stayed);
    const std::vector<std::string> boxes = Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().rfind("WARNING|", 0), 0u) << boxes.back();
}

TEST_F(MonitorSheet, ANameGivenOnTheNamesPageLandsInTheFile) {
    Cmonsheet sheet;
    std::vector<std::string> rows;
    bool refused = true, stored = false;
    qxhost::DesktopAt(5 * S, [&] { sheet.SetActivePage(&sheet.Names()); });
    qxhost::DesktopAt(6 * S, [&] {
        Cmonatb& page = sheet.Names();
        HWND list = page.List();
        const int n = static_cast<int>(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i)
            rows.push_back(ItemText(list, i, 0) + "|" + ItemText(list, i, 1));
        // Not an address: nothing is stored.
        ::SetDlgItemTextA(page.m_hWnd, 1213, "02ZZ660A00");
        ::SetDlgItemTextA(page.m_hWnd, 1014, "Nada");
        refused = !page.AddToTable();
        ::SetDlgItemTextA(page.m_hWnd, 1213, "027A660A0006");
        ::SetDlgItemTextA(page.m_hWnd, 1014, "Sala norte");
        stored = page.AddToTable();
        SavePicture(sheet.m_hWnd, "site_monitor_names.png");
        ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{W("027A660A0006|Desconocido"),
                                              W("027A660B000B|Desconocido")}));
    EXPECT_TRUE(refused);
    EXPECT_TRUE(stored);
    const std::string file = MachineFileText(CBsNameTable::FilePath());
    EXPECT_NE(file.find("027a660a0006,Sala norte"), std::string::npos) << file;
    EXPECT_EQ(file.find("Nada"), std::string::npos) << file;
}

// The grid's column kinds come from "Colomn1" to "Colomn7" (a kind past 9, all ones among them,
// is off, a missing value its default) and go back there when the sheet closes.
TEST_F(MonitorSheet, TheColumnKindsAreKeptInTheRegistry) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, Oem().registryKey.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    const std::pair<const char*, DWORD> stored[] = {
        {"Colomn1", 9}, {"Colomn2", 0xFFFFFFFF}, {"Colomn3", 12}, {"Colomn4", 2}};
    for (const auto& [name, value] : stored)
        ASSERT_TRUE(RegWriteDword(Oem().registryKey.c_str(), name, value));
    std::vector<int> kinds;
    {
        Cmonsheet sheet;
        qxhost::DesktopAt(2 * S, [&] {
            for (int i = 0; i < MONITOR_COLUMNS; ++i)
                kinds.push_back(sheet.Results().Kind(i));
            sheet.Results().SetKind(2, SORT_SIGNAL_DBM);
            ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
        });
        EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    }
    EXPECT_EQ(kinds, (std::vector<int>{9, 2, 0, 0, 0, 0, 0}));
    std::vector<DWORD> saved;
    for (const char* name :
         {"Colomn1", "Colomn2", "Colomn3", "Colomn4", "Colomn5", "Colomn6", "Colomn7"})
        saved.push_back(RegReadDwordOr(Oem().registryKey.c_str(), name, 99));
    EXPECT_EQ(saved, (std::vector<DWORD>{9, 2, static_cast<DWORD>(SORT_SIGNAL_DBM), 0, 0, 0, 0}));
}

// Another network's base stations are shown with their address masked, in the grid and on the
// names page (with no name); the own network's show their addresses.
TEST_F(MonitorSheet, AnotherNetworksStationsHaveTheirAddressMasked) {
    CardStatus().osType = 4; // scans hear every network
    Cmonsheet sheet;
    std::vector<std::string> grid, names;
    qxhost::DesktopAt(1 * S, [&] { sheet.SetActivePage(&sheet.Selection()); });
    qxhost::DesktopAt(6 * S, [&] {
        HWND list = sheet.Selection().List();
        const int n = static_cast<int>(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i)
            if (ItemText(list, i, 3) == "1") // the store's network
                SelectItem(list, i);
        sheet.SetActivePage(&sheet.Results());
    });
    qxhost::DesktopAt(7 * S, [&] {
        grid = Rows(sheet.Results(), 0); // the first column shows the address
        sheet.SetActivePage(&sheet.Names());
    });
    qxhost::DesktopAt(8 * S, [&] {
        HWND list = sheet.Names().List();
        const int n = static_cast<int>(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i)
            names.push_back(ItemText(list, i, 0) + "|" + ItemText(list, i, 1));
        ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(Monitor().selectedSsid, "Almacen");
    EXPECT_EQ(grid, std::vector<std::string>{"xxxxxxxxxxxx"});
    EXPECT_EQ(names, std::vector<std::string>{"xxxxxxxxxxxx|"});
}

TEST_F(MonitorSheet, ItDoesNotOpenWhileAnotherRadioToolRuns) {
    ASSERT_TRUE(ClaimRadioTool(RadioTool::LinkTest));
    const DWORD before = GetTickCount();
    RunSiteMonitor(nullptr); // returns at once: no sheet, no scans
    EXPECT_EQ(GetTickCount(), before);
    EXPECT_TRUE(Monitor().resetPending);
    ReleaseRadioTool(RadioTool::LinkTest);
    // Afterwards it runs, and leaves the radio free when it is closed.
    qxhost::DesktopAt(2 * S, [] { ::PostMessageA(::GetActiveWindow(), WM_COMMAND, IDCANCEL, 0); });
    RunSiteMonitor(nullptr);
    EXPECT_EQ(ActiveRadioTool(), RadioTool::None);
    EXPECT_FALSE(Monitor().resetPending); // its scans came in
}

// Without its timer the monitor cannot go on, whether the timer fails when the sheet opens or
// when a tick sets it again: message 4302 with the stop icon and the quit with 1.
TEST_F(MonitorSheet, ATimerThatCannotBeSetEndsTheProgram) {
    for (int nth : {1, 3}) {
        SCOPED_TRACE(nth);
        qxhost::DesktopReset();
        FailTimer(MONITOR_TIMER_MS, nth);
        {
            Cmonsheet sheet;
            qxhost::DesktopAt(3 * S, [&] {
                if (sheet.m_hWnd != nullptr)
                    ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
            });
            sheet.DoModal();
        }
        qxhost::DesktopSetTimerRule({});
        ASSERT_NO_FATAL_FAILURE(ExpectTimerFailureQuit());
    }
}

// The monitor log, set up on its page and started with the relabelled Apply button: automatic
// rows every two seconds for each named station of the own network under the session and
// interval headers, stopped from the grid page's Apply; the end line when the sheet closes;
// the interval kept for the next opening. Byte for byte against a golden file.
class MonitorLogFile : public MonitorSheet {
protected:
    void SetUp() override {
        MonitorSheet::SetUp();
        // 2006-03-15 10:30:00 from here on, whatever the set-up took.
        qxsched::SetWallClockStart(1142418600LL * 1000000000 -
                                   static_cast<int64_t>(qxsched::NowNs()));
        std::string logDir;
        ASSERT_TRUE(qxhost::WindowsToHostPath("log", &logDir));
        std::filesystem::create_directories(logDir);
        HKEY key = nullptr; // the program's key, as its installation leaves it
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, Oem().registryKey.c_str(), 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        CardStatus().ownStationName = "PORTATIL-7";
    }
    // On the log page at `at`: the mode's radio button, the interval, the comment box.
    static void SetUpLog(Cmonsheet& sheet, uint64_t at, int radio, const char* interval,
                         bool comment = false) {
        qxhost::DesktopAt(at, [&sheet] { sheet.SetActivePage(&sheet.LogPage()); });
        qxhost::DesktopAt(at + S / 2, [&sheet, radio, interval, comment] {
            HWND page = sheet.LogPage().m_hWnd;
            ::SendMessageA(::GetDlgItem(page, radio), BM_CLICK, 0, 0);
            ::SetDlgItemTextA(page, 1004, interval);
            if (comment)
                ::SendMessageA(::GetDlgItem(page, 1205), BM_CLICK, 0, 0);
        });
    }
    static void PressApply(Cmonsheet& sheet, uint64_t at) {
        qxhost::DesktopAt(at, [&sheet] {
            ::PostMessageA(::GetDlgItem(sheet.m_hWnd, SHEET_APPLY), BM_CLICK, 0, 0);
        });
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }
};

TEST_F(MonitorLogFile, AutomaticRowsForTheOwnNetworkUntilStoppedAndTheEndLineAtTheClose) {
    BsNameRecord office{}; // a name from "aplist.txt"
    std::memcpy(office.address, OFFICE.data(), 6);
    std::strcpy(office.name, "Recepcion");
    BsNames().SetBsRecord(office, 0);
    Cmonsheet sheet;
    bool continuousHidden = false, runningAfterStart = false, runningAfterStop = true;
    std::string startCaption, stopCaption;
    SetUpLog(sheet, 1 * S, 1240, "2");
    qxhost::DesktopAt(2 * S, [&] {
        continuousHidden = !::IsWindowVisible(::GetDlgItem(sheet.LogPage().m_hWnd, 1242)) &&
                           !::IsWindowVisible(::GetDlgItem(sheet.LogPage().m_hWnd, 1244));
        startCaption = Text(sheet.m_hWnd, SHEET_APPLY);
        SavePicture(sheet.m_hWnd, "site_monitor_log.png");
    });
    PressApply(sheet, 2 * S + S / 10);
    qxhost::DesktopAt(3 * S, [&] {
        runningAfterStart = sheet.Log().settings.running != 0;
        stopCaption = Text(sheet.m_hWnd, SHEET_APPLY);
        sheet.SetActivePage(&sheet.Results());
    });
    // Three rows of two stations each (at 5, 7 and 9 seconds); the grid page's Apply stops it.
    PressApply(sheet, 9 * S + S / 2);
    qxhost::DesktopAt(12 * S, [&] {
        runningAfterStop = sheet.Log().settings.running != 0;
        ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_TRUE(continuousHidden);
    EXPECT_EQ(startCaption, "Iniciar &conexi\xF3n");
    EXPECT_TRUE(runningAfterStart);
    EXPECT_EQ(stopCaption, "Detener &conexi\xF3n");
    EXPECT_FALSE(runningAfterStop);
    const std::string text = MachineFileText("log\\monitor.log");
    ExpectGolden(text, std::string(CM_GOLDEN_DIR) + "/monitor_automatic.log");
    EXPECT_EQ(Count(text, ",027A660A0006,   6,"), 3u) << text;
    EXPECT_EQ(Count(text, ",027A660B000B,  11,"), 3u) << text;
    EXPECT_EQ(Count(text, "027A660C0001"), 0u) << "another network's station";
    EXPECT_EQ(Count(text, "End Monitor Log Session\r\n"), 1u);
    EXPECT_EQ(RegReadDwordOr(Oem().registryKey.c_str(), "Loginterval_M", 0), 2u);
}

// The log indicator beside the animation: no logging, logging, and rows just written (shown
// for three ticks after each automatic row, then logging again).
TEST_F(MonitorLogFile, TheLogIndicatorShowsEachRowWritten) {
    Cmonsheet sheet;
    std::vector<int> shown;
    auto sample = [&sheet, &shown] {
        const HICON icon =
            reinterpret_cast<HICON>(::SendDlgItemMessageA(sheet.m_hWnd, 2018, STM_GETICON, 0, 0));
        // Icons are told apart by their pictures: each load makes a new handle.
        qxhost::IconImage image;
        int id = 0;
        for (int candidate : {LOG_ICON_OFF, LOG_ICON_ON, LOG_ICON_WRITTEN}) {
            qxhost::IconImage known;
            if (qxhost::GetIconImage(icon, &image) &&
                qxhost::GetIconImage(
                    ::LoadIconA(QxGetResourceHandle(), MAKEINTRESOURCEA(candidate)), &known) &&
                known.pixels == image.pixels)
                id = candidate;
        }
        if (id != 0 && (shown.empty() || shown.back() != id)) // 0: no icon set yet
            shown.push_back(id);
    };
    for (uint64_t at = S / 2; at < 11 * S; at += S / 8)
        qxhost::DesktopAt(at, sample);
    SetUpLog(sheet, 1 * S, 1240, "2");
    PressApply(sheet, 2 * S + S / 10);
    qxhost::DesktopAt(3 * S, [&sheet] { sheet.SetActivePage(&sheet.Results()); });
    PressApply(sheet, 9 * S + S / 2);
    qxhost::DesktopAt(11 * S, [&] { ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0); });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(shown,
              (std::vector<int>{LOG_ICON_OFF, LOG_ICON_ON, LOG_ICON_WRITTEN, LOG_ICON_ON,
                                LOG_ICON_WRITTEN, LOG_ICON_ON, LOG_ICON_WRITTEN, LOG_ICON_ON}));
}

// A mode changed on the page after a session was started writes no end line then; the sheet's
// close ends the session with one.
TEST_F(MonitorLogFile, AModeChangedOnThePageEndsTheSessionAtTheClose) {
    Cmonsheet sheet;
    SetUpLog(sheet, 1 * S, 1240, "2");
    PressApply(sheet, 2 * S + S / 10);
    std::string afterChange;
    qxhost::DesktopAt(5 * S + S / 2, [&] {
        ::SendMessageA(::GetDlgItem(sheet.LogPage().m_hWnd, 1241), BM_CLICK, 0, 0);
    });
    qxhost::DesktopAt(7 * S, [&] {
        afterChange = MachineFileText("log\\monitor.log");
        ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(Count(afterChange, "End Monitor Log Session"), 0u) << afterChange;
    EXPECT_NE(afterChange.find(",027A660A0006,"), std::string::npos) << "a row was written";
    const std::string text = MachineFileText("log\\monitor.log");
    EXPECT_EQ(Count(text, "End Monitor Log Session\r\n"), 1u) << text;
    EXPECT_EQ(text.rfind("\r\nEnd Monitor Log Session\r\n2006/03/15-10:30\r\n"),
              text.size() -
                  std::string("\r\nEnd Monitor Log Session\r\n2006/03/15-10:30\r\n").size());
}

// Manual mode with comments: one press writes the rows once, stops, and asks for a comment
// that goes below them; a file holding data asks overwrite or append, and appending keeps it.
TEST_F(MonitorLogFile, AManualRowAsksForItsCommentAndAppendsToTheFile) {
    {
        std::string path;
        ASSERT_TRUE(qxhost::WindowsToHostPath("log\\monitor.log", &path));
        std::ofstream(path, std::ios::binary) << "old lines\r\n";
    }
    Cmonsheet sheet;
    std::string caption, question;
    bool runningAfter = true;
    SetUpLog(sheet, 1 * S, 1241, "25", true);
    qxhost::DesktopAt(3 * S, [&] {
        caption = Text(sheet.m_hWnd, SHEET_APPLY);
        // The question about the file, then the comment once the rows are written.
        qxhost::DesktopAt(S / 2, [&] {
            HWND box = ::FindWindowA(nullptr, ResString(IDS_LOG_FILE).c_str());
            question = Text(box, 1173);
            SavePicture(box, "monitor_log_question.png");
            ::SendMessageA(::GetDlgItem(box, 1048), BM_CLICK, 0, 0); // append
        });
        ::PostMessageA(::GetDlgItem(sheet.m_hWnd, SHEET_APPLY), BM_CLICK, 0, 0);
    });
    qxhost::DesktopAt(6 * S, [&] {
        HWND info = ::FindWindowA(nullptr, "Informaci\xF3n de registro");
        ASSERT_NE(info, nullptr);
        ::SetDlgItemTextA(info, 1212, "junto a la ventana, 2\xBA piso");
        SavePicture(info, "monitor_log_comment.png");
        ::SendMessageA(::GetDlgItem(info, IDOK), BM_CLICK, 0, 0);
    });
    qxhost::DesktopAt(8 * S, [&] {
        runningAfter = sheet.Log().settings.running != 0;
        ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(caption, "&Conectar una vez");
    EXPECT_EQ(question, ResString(IDS_OVERWRITE_OR_APPEND));
    EXPECT_FALSE(runningAfter);
    const std::string text = MachineFileText("log\\monitor.log");
    EXPECT_EQ(text.find("old lines\r\n"), 0u) << "appended";
    EXPECT_EQ(text.find(Oem().brand), std::string::npos) << "no title line in a file with data";
    const size_t rows = text.find("\r\n,,2006/03/15-10:30,2006/03/15-10:30,027A660A0006,");
    const size_t comment = text.find("\r\njunto a la ventana  2\xBA piso\r\n");
    EXPECT_NE(rows, std::string::npos) << text;
    EXPECT_NE(comment, std::string::npos) << text;
    EXPECT_LT(rows, comment);
    EXPECT_EQ(Count(text, ResString(IDS_LOG_MANUAL) + "\r\n" + ResString(IDS_MONITOR_LOG_HEADER) +
                              "\r\n"),
              1u)
        << text;
}

// Another network chosen on the network list stays chosen while the user goes to other pages and
// comes back, through every refresh of the list: the header says "Otros" and the log's rows are
// that network's stations, not the own network's.
TEST_F(MonitorLogFile, ANetworkChosenOnTheListStaysChosenAcrossPagesAndRefreshes) {
    CardStatus().osType = 4; // scans hear every network
    Cmonsheet sheet;
    auto selectedLine = [&sheet] {
        HWND list = sheet.Selection().List();
        const int item = static_cast<int>(
            ::SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        return item < 0 ? std::string("none")
                        : ItemText(list, item, 0) + "|" + ItemText(list, item, 3);
    };
    std::string first, chosen;
    qxhost::DesktopAt(1 * S, [&] { sheet.SetActivePage(&sheet.Selection()); });
    qxhost::DesktopAt(6 * S, [&] {
        first = selectedLine();
        HWND list = sheet.Selection().List();
        const int n = static_cast<int>(::SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            if (ItemText(list, i, 3) != "1") // the store's network, on channel 1
                continue;
            SelectItem(list, i);
        }
        sheet.SetActivePage(&sheet.Results());
    });
    SetUpLog(sheet, 7 * S, 1241, "25"); // manual: one press, one set of rows
    std::vector<std::string> lines, ssids, headers;
    for (uint64_t at : {9 * S, 11 * S, 13 * S}) {
        qxhost::DesktopAt(at, [&sheet] { sheet.SetActivePage(&sheet.Selection()); });
        qxhost::DesktopAt(at + S, [&, at] { // four refreshes later
            lines.push_back(selectedLine());
            ssids.push_back(Monitor().selectedSsid);
            headers.push_back(Text(sheet.m_hWnd, 2003));
            if (at != 13 * S)
                sheet.SetActivePage(&sheet.Results());
        });
    }
    PressApply(sheet, 14 * S + S / 2);
    qxhost::DesktopAt(16 * S, [&] { ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0); });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(first, "Oficina|6,11") << "the own network while nothing was chosen";
    EXPECT_EQ(lines, std::vector<std::string>(3, W("Otros|1")));
    EXPECT_EQ(ssids, std::vector<std::string>(3, "Almacen"));
    EXPECT_EQ(headers, std::vector<std::string>(3, W("Otros")));
    const std::string text = MachineFileText("log\\monitor.log");
    EXPECT_EQ(Count(text, ",027A660C0001,   1,"), 1u) << text;
    EXPECT_EQ(Count(text, "027A660A0006"), 0u) << text;
    EXPECT_NE(text.find("Selected SSID: Almacen\r\n"), std::string::npos) << text;
}

// The sort button names the first column's kind ("&Ordenar Dirección MAC"): every caption
// fits inside the button, as the picture shows it.
TEST_F(MonitorSheet, TheSortButtonHoldsTheCaptionOfEveryKind) {
    Cmonsheet sheet;
    std::vector<std::string> cut;
    int buttonWidth = 0;
    qxhost::DesktopAt(1 * S, [&] {
        Cmontst& page = sheet.Results();
        RECT r{};
        ::GetClientRect(::GetDlgItem(page.m_hWnd, 1041), &r);
        buttonWidth = r.right - r.left;
        for (int kind = SORT_BSSID; kind <= SORT_CHANNEL; ++kind) {
            page.SetKind(0, kind);
            std::string caption = Text(page.m_hWnd, 1041);
            caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
            // A pushbutton keeps a few pixels of its face on either side of its text.
            if (qxhost::FontTextWidth(caption) + 8 > buttonWidth)
                cut.push_back(caption);
        }
        ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_TRUE(cut.empty()) << cut.front() << " in " << buttonWidth << " pixels";
}

// With every column switched off the first position is off too: its sort leaves the stations
// in the order they are in, and the button says so.
TEST_F(MonitorSheet, SortingWithTheFirstPositionOffKeepsTheOrder) {
    Cmonsheet sheet;
    std::vector<int> before, after, sortedByChannel;
    std::string caption;
    auto chain = [] {
        std::vector<int> order;
        const MonitorTable& t = Monitor().live;
        for (int i = t.head, n = 0; i >= 0 && i < MONITOR_ENTRIES && n < MONITOR_ENTRIES;
             i = t.entries[i].next, ++n)
            order.push_back(i);
        return order;
    };
    qxhost::DesktopAt(6 * S, [&] {
        Cmontst& page = sheet.Results();
        page.SetKind(0, SORT_CHANNEL);
        page.Sort();
        sortedByChannel = chain();
        // The other order, so that a sort would have something to undo.
        SortMonitorTable(SORT_BSSID, Monitor().live);
        for (int position = MONITOR_COLUMNS - 1; position >= 0; --position)
            page.SetKind(position, SORT_NONE);
        before = chain();
        page.Sort();
        after = chain();
        caption = Text(page.m_hWnd, 1041);
        ::PostMessageA(sheet.m_hWnd, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(caption, "&Ordenar Apagado");
    EXPECT_EQ(after, before);
    EXPECT_NE(before, sortedByChannel) << "the orders differ, so a sort would show";
}

TEST(MonitorAddressText, OnlyTwelveHexadecimalDigitsAreAnAddress) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {{"027A660A0006", true},   {"027a660a0006", true},  {"027A660A000", false},
                          {"027A660A00066", false}, {"027A660A00G6", false}, {"", false},
                          {"02 7A660A006", false}};
    for (const Case& c : cases) {
        uint8_t mac[6] = {};
        EXPECT_EQ(ParseAddressText(c.text, mac), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(mac[3], 0x0A);
        }
    }
}

} // namespace

// The link-test sheet run modally on the machine clock over the real library, driver and
// emulated air: its 250 ms timer sends the echo requests, the results page and the status line
// follow the replies, the history page draws its graphs, and the desktop closes the sheet.
#include "sheet_fixture.h"
#include "stand_ins.h"
#include "diag_records.h"
#include "diag/diag_engine.h"
#include "link/link_sheet.h"
#include "core/oem_settings.h"
#include "core/registry_settings.h"

#include "desktop/desktop.h"
#include "desktop/picture.h"
#include "win32/shell32/shell_records.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace {

using namespace cmtest;

class LinkSheet : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        ASSERT_TRUE(SetDriverOwnName("PORTATIL-7"));
        air_->Add(NamedOffice(OFFICE));
        ASSERT_NO_FATAL_FAILURE(PlugAndBindLibrary());
        ResetPartnerTable();
    }
};

TEST_F(LinkSheet, InfrastructureTestShowsTheRepliesAndTheHistory) {
    Clinksheet sheet;
    ASSERT_FALSE(sheet.PeerToPeer());
    EXPECT_EQ(GetTestState(), TEST_LINK);
    std::string sent, received, lost, partner, quality, snr, apply;
    qxhost::DesktopAt(10'100'000'000, [&] {
        HWND results = sheet.Results().m_hWnd;
        sent = Text(results, 1030);
        received = Text(results, 1031);
        lost = Text(results, 1032);
        snr = Text(results, 1012);
        partner = Text(sheet.m_hWnd, 2005);
        quality = Text(sheet.m_hWnd, 2006);
        apply = Text(sheet.m_hWnd, SHEET_APPLY);
        SavePicture(sheet.m_hWnd, "link_sheet_results.png");
        sheet.SetActivePage(&sheet.History());
    });
    qxhost::DesktopAt(40'200'000'000, [&] { SavePicture(sheet.m_hWnd, "link_sheet_history.png"); });
    // The window "1 hour": the left end of the time axis an hour before the right one.
    std::string left, right, unit;
    qxhost::DesktopAt(40'250'000'000, [&] {
        HWND page = sheet.History().m_hWnd;
        ::SendDlgItemMessageA(page, 1040, CB_SETCURSEL, 1, 0);
        ::SendMessageA(page, WM_COMMAND, MAKEWPARAM(1040, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(::GetDlgItem(page, 1040)));
        ::SendDlgItemMessageA(page, 1039, CB_SETCURSEL, 3, 0);
        ::SendMessageA(page, WM_COMMAND, MAKEWPARAM(1039, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(::GetDlgItem(page, 1039)));
    });
    qxhost::DesktopAt(41'300'000'000, [&] {
        HWND page = sheet.History().m_hWnd;
        left = Text(page, 1174);
        right = Text(page, 1175);
        unit = Text(page, 1178);
        SavePicture(sheet.m_hWnd, "link_sheet_history_signal_range_hour.png");
    });
    qxhost::DesktopAt(41'400'000'000, [&] { sheet.EndDialog(IDCANCEL); });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    // Ten seconds of one request per tick (each tick a little over 250 ms with its session).
    const int n = std::atoi(sent.c_str());
    EXPECT_GE(n, 35);
    EXPECT_LE(n, 41);
    EXPECT_GE(std::atoi(received.c_str()), n - 5);
    EXPECT_EQ(lost, "0");
    EXPECT_EQ(partner, "Sala-3");
    EXPECT_EQ(quality, W("Excelente"));
    EXPECT_EQ(snr, std::to_string(0x70 - 47) + " ");
    EXPECT_EQ(apply, W("Iniciar &conexión"));
    const LinkTestPartner& p = GetCurrentPartner();
    EXPECT_GT(p.localSnr.stepCounter, 30u);
    EXPECT_GT(sheet.History().Geometry(0).step, 0) << "the history page was drawn";
    ASSERT_EQ(right.size(), 8u);
    ASSERT_EQ(left.size(), 8u);
    EXPECT_EQ(right.substr(2), left.substr(2)) << left << " - " << right;
    EXPECT_EQ(std::atoi(right.c_str()) - std::atoi(left.c_str()), 1);
    EXPECT_EQ(unit, "dBm");
}

// The status line's animation follows the link: while the access point answers, the middle icon
// cycles the frames 7, 8 and 9 in the colour of the partner's "Excelente" replies; when the
// access point is switched off and the card searches, it stands still on the idle icon.
TEST_F(LinkSheet, TheStatusLinesAnimationMovesOnlyWhileTheLinkHolds) {
    Clinksheet sheet;
    bool pictured = false;
    // Every 90 ms for two seconds: each tick (a little over 250 ms) is seen at least twice.
    auto watch = [&](long long fromNs, std::set<int>& middles, std::set<int>& firsts,
                     std::set<int>& frames) {
        for (int i = 0; i < 22; ++i)
            qxhost::DesktopAt(fromNs + i * 90'000'000LL, [&] {
                const int middle = sheet.Animation().Shown()[1];
                if (middle != 3016 && !pictured) { // the first moving frame, to look at
                    SavePicture(sheet.m_hWnd, "link_sheet_animation.png");
                    pictured = true;
                }
                middles.insert(middle);
                firsts.insert(sheet.Animation().Shown()[0]);
                frames.insert(sheet.Animation().Frame());
            });
    };
    std::set<int> linkMiddles, linkFirsts, linkFrames, lostMiddles, lostFirsts, lostFrames;
    watch(5'000'000'000, linkMiddles, linkFirsts, linkFrames);
    qxhost::DesktopAt(7'200'000'000, [&] { air_->Remove(0); });
    watch(20'000'000'000, lostMiddles, lostFirsts, lostFrames);
    qxhost::DesktopAt(22'100'000'000, [&] { sheet.EndDialog(IDCANCEL); });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(linkMiddles, (std::set<int>{3016, 3029, 3033, 3037}));
    EXPECT_EQ(linkFrames, (std::set<int>{5, 6, 7, 8, 9}));
    EXPECT_EQ(linkFirsts, (std::set<int>{3011})) << "this computer, connected";
    EXPECT_EQ(lostMiddles, (std::set<int>{3016}));
    EXPECT_EQ(lostFrames.size(), 1u) << "the frame stands while nothing flows";
    EXPECT_LT(CardStatus().iconLevel, 6) << "the card no longer associated";
}

// Peer to peer: the selection page alone, a discovery by group echoes, the partner list about
// a second later with the three other pages; the partner chosen keeps its statistics when the
// selection page is left, another one starts afresh.
TEST_F(LinkSheet, PeerToPeerDiscoveryAndPartnerChoice) {
    UnplugAdapter();
    const DWORD adHoc = 3;
    ASSERT_TRUE(SetDriverValue("PortType", REG_DWORD, &adHoc, sizeof adHoc));
    ASSERT_TRUE(SetDriverValue("DesiredSSID", REG_SZ, "casa", 5));
    for (uint8_t n = 1; n <= 2; ++n) {
        qxsim::Station peer;
        peer.kind = qxsim::StationKind::Peer;
        peer.ssid = "casa";
        peer.mac = {0x02, 0x50, 0x00, 0x00, 0x00, n};
        peer.channel = 3;
        peer.levels = {{0, static_cast<uint8_t>(0x60 + 8 * n), 0x1C}};
        peer.name = n == 1 ? "portatil-1" : "portatil-2";
        air_->Add(peer);
    }
    ASSERT_TRUE(PlugAdapter());
    Wait(500);
    SelectApiLibrary();
    Clinksheet sheet;
    ASSERT_TRUE(sheet.PeerToPeer()) << CardStatus().connectionState;
    EXPECT_EQ(sheet.GetPageCount(), 1);
    int pagesAfterDiscovery = 0, partners = 0;
    uint32_t firstSent = 0, keptSent = 0, otherSent = 0;
    std::string firstName;
    qxhost::DesktopAt(2'500'000'000, [&] {
        pagesAfterDiscovery = sheet.GetPageCount();
        partners = GetPartnerCount();
        sheet.Selection().SelectPartnerFromList(); // the first item, selected by the refresh
    });
    qxhost::DesktopAt(5'500'000'000, [&] {
        firstName = GetCurrentPartner().name; // from its replies again
        firstSent = GetCurrentPartner().sent;
        sheet.SetActivePage(&sheet.Results()); // leaving the selection keeps the partner
    });
    qxhost::DesktopAt(6'500'000'000, [&] {
        keptSent = GetCurrentPartner().sent;
        // Another partner: the test restarts for it.
        SetTestState(TEST_IDLE);
        DiagState().partnerIndex = DiagState().partnerIndex == 1 ? 2 : 1;
        SetTestState(TEST_LINK);
    });
    qxhost::DesktopAt(7'000'000'000, [&] {
        otherSent = GetCurrentPartner().sent;
        SavePicture(sheet.m_hWnd, "link_sheet_peer_results.png");
        sheet.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(partners, 2);
    EXPECT_EQ(pagesAfterDiscovery, 4);
    EXPECT_TRUE(firstName == "portatil-1" || firstName == "portatil-2") << firstName;
    EXPECT_GE(firstSent, 10u);
    EXPECT_GT(keptSent, firstSent);
    EXPECT_LE(otherSent, 3u);
    EXPECT_GE(GetPartnerTable()[1].received + GetPartnerTable()[2].received, firstSent);
}

// The rate rows count the replies in four rows (8/11, 5/5.5, 2, 1 Mbit/s) for each side, with
// percentages over the replies received (over 1 when fewer than 2 came); a peer-to-peer
// partner's row labels follow the rates it received, the 5/8 labels winning over 5.5/11; a frozen
// page keeps what it showed.
TEST_F(LinkSheet, RateRowsPercentagesPeerLabelsAndTheFreeze) {
    struct Case {
        uint32_t received;
        uint32_t localRates[6], remoteRates[6];
        int port;
        const char* local;  // rows 8/11, 5/5.5, 2, 1, then their percentages
        const char* remote; // the same for the partner
        const char* labels; // 1227|1228 afterwards ("" not looked at)
    } const cases[] = {
        {0, {}, {}, CONN_ASSOCIATED, "0 0 0 0 0 0 0 0", "0 0 0 0 0 0 0 0", ""},
        {1, {0, 0, 0, 0, 0, 1}, {1}, CONN_ASSOCIATED, "1 0 0 0 100 0 0 0", "0 0 0 1 0 0 0 100", ""},
        {4,
         {1, 1, 0, 1, 0, 1},
         {0, 0, 2, 1, 1, 0},
         CONN_ASSOCIATED,
         "1 1 1 1 25 25 25 25",
         "1 3 0 0 25 75 0 0",
         ""},
        {3,
         {3},
         {0, 0, 0, 0, 0, 3},
         CONN_PEER_TO_PEER,
         "0 0 0 3 0 0 0 100",
         "3 0 0 0 100 0 0 0",
         "5.5 Mbps|11 Mbps"},
        {3,
         {3},
         {0, 0, 0, 1, 1, 1},
         CONN_PEER_TO_PEER,
         "0 0 0 3 0 0 0 100",
         "2 1 0 0 66 33 0 0",
         "5 Mbps|8 Mbps"},
    };
    Clinksheet sheet;
    std::vector<std::string> local, remote, labels;
    std::string frozenCaption, frozenSent, liveSent, unfrozenCaption;
    qxhost::DesktopAt(2 * 1'000'000'000LL, [&] {
        HWND page = sheet.Results().m_hWnd;
        const int port = CardStatus().connectionState;
        auto read = [page](std::initializer_list<int> ids) {
            std::string texts;
            for (int id : ids)
                texts += (texts.empty() ? "" : " ") + Text(page, id);
            return texts;
        };
        for (const Case& c : cases) {
            LinkTestPartner& p = GetCurrentPartner();
            p.received = c.received;
            std::copy(std::begin(c.localRates), std::end(c.localRates), p.localRates);
            std::copy(std::begin(c.remoteRates), std::end(c.remoteRates), p.remoteRates);
            CardStatus().connectionState = c.port;
            sheet.Results().UpdateResults(1);
            local.push_back(read({1021, 1022, 1024, 1034, 1035, 1036, 1037, 1038}));
            remote.push_back(read({1027, 1028, 1029, 1033, 1039, 1040, 1052, 1053}));
            labels.push_back(Text(page, 1227) + "|" + Text(page, 1228));
        }
        CardStatus().connectionState = port;
        // Frozen: an update changes nothing; thawed, it shows again.
        ::SendMessageA(page, WM_COMMAND, MAKEWPARAM(1058, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(page, 1058)));
        frozenCaption = Text(page, 1058);
        const std::string before = Text(page, 1030);
        GetCurrentPartner().sent += 1000;
        sheet.Results().UpdateResults(1);
        frozenSent = Text(page, 1030) == before ? "kept" : "changed";
        ::SendMessageA(page, WM_COMMAND, MAKEWPARAM(1058, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(page, 1058)));
        unfrozenCaption = Text(page, 1058);
        sheet.Results().UpdateResults(1);
        liveSent = Text(page, 1030);
        GetCurrentPartner().sent -= 1000;
        sheet.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(local[i], cases[i].local);
        EXPECT_EQ(remote[i], cases[i].remote);
        if (*cases[i].labels != '\0') {
            EXPECT_EQ(labels[i], cases[i].labels);
        }
    }
    EXPECT_EQ(frozenCaption, W("Des&congelar"));
    EXPECT_EQ(frozenSent, "kept");
    EXPECT_EQ(unfrozenCaption, W("&Congelar"));
    EXPECT_GE(std::atoi(liveSent.c_str()), 1000);
}

int WINAPI RefusedSend(const void*, unsigned) {
    return QX_DATA_NOT_AVAILABLE;
}

// An echo request that cannot be sent skips the rest of the tick's test work (no counter, no
// history step, no display) but the timer goes on: once sends work again, so does the test.
TEST_F(LinkSheet, AnEchoThatCannotBeSentSkipsTheTickButTheTestGoesOn) {
    Clinksheet sheet;
    const FARPROC send = ApiProc(API_QXGenericSendDiagMsg);
    uint32_t sentBefore = 0, sentDuring = 0, sentAfter = 0;
    uint32_t stepsBefore = 0, stepsDuring = 0;
    std::string shownBefore, shownDuring;
    qxhost::DesktopAt(3'000'000'000,
                      [&] { BindApiForTest(API_QXGenericSendDiagMsg, Proc(RefusedSend)); });
    qxhost::DesktopAt(3'600'000'000, [&] {
        sentBefore = GetCurrentPartner().sent;
        stepsBefore = GetCurrentPartner().localSnr.stepCounter;
        shownBefore = Text(sheet.Results().m_hWnd, 1030);
    });
    qxhost::DesktopAt(6'600'000'000, [&] {
        sentDuring = GetCurrentPartner().sent;
        stepsDuring = GetCurrentPartner().localSnr.stepCounter;
        shownDuring = Text(sheet.Results().m_hWnd, 1030);
        BindApiForTest(API_QXGenericSendDiagMsg, send);
    });
    qxhost::DesktopAt(9'000'000'000, [&] {
        sentAfter = GetCurrentPartner().sent;
        sheet.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_GT(sentBefore, 0u);
    EXPECT_EQ(sentDuring, sentBefore);
    EXPECT_EQ(stepsDuring, stepsBefore);
    EXPECT_EQ(shownDuring, shownBefore);
    EXPECT_GE(sentAfter, sentDuring + 5) << "the timer kept running";
}

// Without its timer the test cannot go on, whether the timer fails at the start or when a tick
// sets it again: message 4302 with the stop icon and the quit with 1.
TEST_F(LinkSheet, ATimerThatCannotBeSetEndsTheProgram) {
    for (int nth : {1, 3}) {
        SCOPED_TRACE(nth);
        qxhost::DesktopReset();
        FailTimer(LINK_TIMER_MS, nth);
        uint32_t sent = 0;
        {
            Clinksheet sheet;
            qxhost::DesktopAt(3'000'000'000, [&] {
                if (sheet.m_hWnd != nullptr)
                    sheet.EndDialog(IDCANCEL);
            });
            sheet.DoModal();
            sent = GetCurrentPartner().sent;
        }
        qxhost::DesktopSetTimerRule({});
        ASSERT_NO_FATAL_FAILURE(ExpectTimerFailureQuit());
        EXPECT_EQ(sent, static_cast<uint32_t>(nth - 1)) << "one echo per tick that ran";
    }
}

// Logging set up on the log page as a person does it: the automatic mode, an interval of 2 s, a
// file that holds data and is overwritten when asked; the Apply button starts the log; closing
// the sheet ends it and keeps the interval.
TEST_F(LinkSheet, TheLogPageStartsAnAutomaticLogInAFileItOverwrites) {
    std::string logDir;
    ASSERT_TRUE(qxhost::WindowsToHostPath("log", &logDir));
    std::filesystem::create_directories(logDir);
    {
        std::string path;
        ASSERT_TRUE(qxhost::WindowsToHostPath("log\\link.log", &path));
        std::ofstream(path, std::ios::binary) << "old lines\r\n";
    }
    HKEY key = nullptr; // the program's key, as its installation leaves it
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, Oem().registryKey.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    Clinksheet sheet;
    std::string question, chosen;
    bool runningAfterApply = false;
    qxhost::DesktopAt(1'000'000'000, [&] { sheet.SetActivePage(&sheet.LogPage()); });
    qxhost::DesktopAt(1'500'000'000, [&] {
        HWND page = sheet.LogPage().m_hWnd;
        ::SendMessageA(::GetDlgItem(page, 1240), BM_CLICK, 0, 0);
        ::SetDlgItemTextA(page, 1004, "2");
        // The file chosen with the browse button, its doubled extension made single.
        qxhost::DesktopAnswerFileDialog(true, "log\\link.log.log");
        ::SendMessageA(::GetDlgItem(page, 1041), BM_CLICK, 0, 0);
        char box[MAX_PATH] = "";
        ::GetDlgItemTextA(page, 1040, box, sizeof box);
        chosen = box;
    });
    // The Apply button is enabled by the next tick; the question comes up during the Apply and
    // the person overwrites.
    qxhost::DesktopAt(2'000'000'000, [&] {
        qxhost::DesktopAt(500'000'000, [&] {
            HWND box = ::FindWindowA(nullptr, ResString(IDS_LOG_FILE).c_str());
            char text[128] = "";
            ::GetDlgItemTextA(box, 1173, text, sizeof text);
            question = text;
            ::SendMessageA(::GetDlgItem(box, 1047), BM_CLICK, 0, 0);
        });
        ::PostMessageA(::GetDlgItem(sheet.m_hWnd, SHEET_APPLY), BM_CLICK, 0, 0);
    });
    qxhost::DesktopAt(3'000'000'000, [&] { runningAfterApply = sheet.Log().settings.running; });
    qxhost::DesktopAt(8'600'000'000, [&] { sheet.EndDialog(IDCANCEL); });
    EXPECT_EQ(sheet.DoModal(), IDCANCEL);
    EXPECT_EQ(question, ResString(IDS_OVERWRITE_OR_APPEND));
    EXPECT_EQ(chosen, "log\\link.log");
    const auto requests = qxhost::FileDialogRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].save);
    EXPECT_EQ(requests[0].title, W("Selección de archivos de registro"));
    EXPECT_EQ(requests[0].filter,
              "Archivos de registro (*.log) | *.log | Todos los archivos (*.*) | *.* ||");
    EXPECT_EQ(requests[0].initialFile, "*.log");
    EXPECT_EQ(requests[0].defaultExtension, "log");
    EXPECT_TRUE(runningAfterApply);
    const std::string text = MachineFileText("log\\link.log");
    EXPECT_EQ(text.find("old lines"), std::string::npos) << "overwritten";
    EXPECT_EQ(text.find(Oem().brand + " " + Oem().title + " " + ResString(IDS_LOG_CONNECTION)), 0u);
    EXPECT_NE(text.find(ResString(IDS_LOG_AUTOMATIC)), std::string::npos) << "the interval header";
    size_t rows = 0;
    for (size_t at = text.find("\r\n,,2006/"); at != std::string::npos;
         at = text.find("\r\n,,2006/", at + 1))
        ++rows;
    EXPECT_GE(rows, 2u);
    EXPECT_LE(rows, 3u);
    const std::string end = "End Link Test Log Session\r\n";
    EXPECT_NE(text.find(end), std::string::npos);
    EXPECT_EQ(RegReadDwordOr(Oem().registryKey.c_str(), "Loginterval_L", 0), 2u);
}

} // namespace

// The certification test dialog run modally on the machine clock over the real library, driver
// and emulated card and air: what each mode's start and stop sends to the card, what the air
// hears of it, the frame error rate test against a station, and what the dialog puts back.
#include "diag/cert_test.h"
#include "sheet_fixture.h"
#include "diag/diag_engine.h"
#include "diag_records.h"
#include "link/link_sheet.h"

#include "emulated_adapter.h"
#include "radio_card.h"

#include "desktop/desktop.h"
#include "desktop/font.h"
#include "desktop/picture.h"

#include <algorithm>
#include <filesystem>
#include <functional>

namespace {

using namespace cmtest;

struct Sent {
    uint16_t command, p0, p1;
    bool operator==(const Sent&) const = default;
};

class CertTest : public SheetTest {
protected:
    void SetUp() override {
        SheetTest::SetUp();
        air_->Add(NamedOffice(OFFICE)); // channel 6
        ASSERT_NO_FATAL_FAILURE(PlugAndBindLibrary());
        ResetPartnerTable();
        CertProcessState() = CertTestProcessState{};
        Card().ClearCommands();
    }
    static qxsim::RadioCard& Card() { return *qxdemo::LastEmulatedAdapter().card; }
    // The register writes and radio test commands the card was given (not the driver's own
    // port and inquiry commands).
    static std::vector<Sent> TestCommands() {
        std::vector<Sent> out;
        for (const qxsim::Record& r : Card().Commands()) {
            const uint16_t code = r.value.empty() ? 0 : r.value[0] & 0xFF;
            if (code == qxsim::CMD_WRITE_MIF || code == qxsim::CMD_TEST)
                out.push_back({r.value[0], r.value.size() > 1 ? r.value[1] : uint16_t(0),
                               r.value.size() > 2 ? r.value[2] : uint16_t(0)});
        }
        return out;
    }
    static void Choose(HWND dialog, int id, int index) {
        HWND list = ::GetDlgItem(dialog, id);
        ::SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
        ::SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(list));
    }
    static void Click(HWND dialog, int id) {
        ::SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                       reinterpret_cast<LPARAM>(::GetDlgItem(dialog, id)));
    }
    static int SelectedData(HWND dialog, int id) {
        HWND list = ::GetDlgItem(dialog, id);
        const LRESULT index = ::SendMessageA(list, CB_GETCURSEL, 0, 0);
        return index < 0 ? -1
                         : static_cast<int>(
                               ::SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
    }
    // Runs the dialog: `steps` at their times after the start, then the dialog is closed.
    void Run(CCertTestDlg& dialog, std::vector<std::pair<uint64_t, std::function<void()>>> steps,
             uint64_t closeAtNs) {
        for (auto& [at, step] : steps)
            qxhost::DesktopAt(at, step);
        qxhost::DesktopAt(closeAtNs, [&] { dialog.EndDialog(IDCANCEL); });
        EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    }
    static int DriverInt(int (*read)(int*)) {
        int value = -1;
        EXPECT_EQ(read(&value), QX_SUCCESS);
        return value;
    }
};

constexpr uint16_t MIF = 0x0831; // register write of device 0, little-endian

// Continuous transmission on channel 11 at 2 Mb/s: the register writes in order, then a start;
// the timer stops and starts it again every restart interval; the stop ends it. The air hears a
// preamble on channel 11 at 2 Mb/s in 10 ms pieces, and nothing once it is stopped.
TEST_F(CertTest, ContinuousTransmitRestartsEveryIntervalOnTheChosenChannelAndRate) {
    CCertTestDlg dialog;
    std::vector<Sent> atStart;
    std::string line, button;
    Run(dialog,
        {{100'000'000,
          [&] {
              Choose(dialog.m_hWnd, CERT_MODE_LIST, CERT_CONTINUOUS_TRANSMIT);
              Choose(dialog.m_hWnd, CERT_RATE_LIST, 1);     // "2 Mbps"
              Choose(dialog.m_hWnd, CERT_CHANNEL_LIST, 10); // "11", the last of the card's
          }},
         {1'000'000'000,
          [&] {
              Card().ClearCommands();
              Click(dialog.m_hWnd, CERT_START_BUTTON);
              atStart = TestCommands();
              line = Text(dialog.m_hWnd, CERT_BOTTOM_LINE);
              button = Text(dialog.m_hWnd, CERT_START_BUTTON);
          }},
         {1'100'000'000,
          [&] {
              SavePicture(dialog.m_hWnd, "cert_test_transmit.png");
              Click(dialog.m_hWnd, CERT_START_BUTTON);
          }}},
        1'300'000'000);
    const std::vector<Sent> setup = {{MIF, 0x39, 1},  {MIF, 0x3A, 0xD6}, {MIF, 0x3B, 0},
                                     {MIF, 0x3C, 0},  {MIF, 0x3E, 0x7F}, {MIF, 0x3F, 0},
                                     {MIF, 0x3D, 20}, {0x0E38, 0, 0}};
    EXPECT_EQ(atStart, setup);
    EXPECT_EQ(line, "Transmitting preamble");
    EXPECT_EQ(button, "&Stop");
    const std::vector<Sent> all = TestCommands();
    ASSERT_GT(all.size(), setup.size() + 2);
    // After the setup only stop-start pairs, and the last command a stop.
    for (size_t i = setup.size(); i + 1 < all.size(); i += 2) {
        EXPECT_EQ(all[i].command, 0x0F38) << i;
        EXPECT_EQ(all[i + 1].command, 0x0E38) << i;
    }
    EXPECT_EQ(all.back().command, 0x0F38);
    EXPECT_FALSE(Card().InTest());
    const auto& heard = air_->TestTransmissions();
    ASSERT_GE(heard.size(), 5u) << "about ten restarts in 100 ms";
    for (const qxsim::TestTransmission& t : heard) {
        EXPECT_EQ(t.channel, 11);
        EXPECT_EQ(t.rate, 20);
        EXPECT_NE(t.endNs, 0u) << "every piece ended";
        EXPECT_GT(t.Frames(), 0u);
    }
    for (size_t i = 1; i < heard.size(); ++i)
        EXPECT_LE(heard[i].startNs - heard[i - 1].startNs, 30'000'000u) << i;
    EXPECT_EQ(CertProcessState().idle, 1);
}

// Receive only sends the card nothing and the air hears nothing of it; the test pattern writes
// register 0x71 with its value at the start and 0 at the stop; the LED test sends its command
// and a stop. Each mode's start and stop exactly.
TEST_F(CertTest, EachModesStartAndStopSendExactlyItsCommands) {
    struct Case {
        int mode, pattern; // pattern list index
        std::vector<Sent> start, stop;
        const char* line;
    };
    const std::vector<Case> cases = {
        {CERT_RECEIVE_ONLY, -1, {}, {}, ""},
        {CERT_TEST_PATTERN, 1, {{MIF, 0x71, 3}}, {{MIF, 0x71, 0}}, "Transmitting testpattern"},
        {CERT_TEST_PATTERN, 4, {{MIF, 0x71, 0}}, {{MIF, 0x71, 0}}, "Transmitting testpattern"},
        {CERT_LED_TEST, -1, {{0x0C38, 3, 0xFFFF}}, {{0x0F38, 0, 0}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 10 + c.pattern);
        CertProcessState() = CertTestProcessState{};
        air_->ClearLog();
        CCertTestDlg dialog;
        std::vector<Sent> start, stop;
        std::string line;
        uint16_t registerAtStart = 0xFFFF, ledMode = 0;
        Run(dialog,
            {{100'000'000,
              [&] {
                  Choose(dialog.m_hWnd, CERT_MODE_LIST, c.mode);
                  if (c.pattern >= 0)
                      Choose(dialog.m_hWnd, CERT_PATTERN_LIST, c.pattern);
                  Card().ClearCommands();
                  Click(dialog.m_hWnd, CERT_START_BUTTON);
                  start = TestCommands();
                  line = Text(dialog.m_hWnd, CERT_BOTTOM_LINE);
                  registerAtStart = Card().Register(0, 0x71);
                  ledMode = Card().TestMode();
              }},
             {300'000'000,
              [&] {
                  Card().ClearCommands();
                  Click(dialog.m_hWnd, CERT_START_BUTTON);
                  stop = TestCommands();
              }}},
            400'000'000);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(stop, c.stop);
        EXPECT_EQ(line, c.line);
        if (c.mode == CERT_TEST_PATTERN) {
            EXPECT_EQ(registerAtStart, c.start[0].p1) << "the pattern reached the card";
        }
        if (c.mode == CERT_LED_TEST) {
            EXPECT_EQ(ledMode, 0x0C);
            EXPECT_EQ(Card().TestMode(), 0x0F);
        }
        EXPECT_TRUE(air_->TestTransmissions().empty());
        for (const qxsim::AirFrame& f : air_->Log())
            EXPECT_FALSE(f.fromCard && f.diagnostic) << "no test frames from the card";
    }
}

// The frame error rate test: the search finds the base station by a group echo (port type 1
// for the search, 3 again after it), the test sends an echo on every third 25 ms tick, and the
// results count the station's replies.
TEST_F(CertTest, FrameErrorRateTestCountsTheStationsReplies) {
    CCertTestDlg dialog;
    std::string results, remote;
    int resultsHeight = 0;
    int portDuringSearch = 0;
    DWORD searchMs = 0;
    uint32_t sentAtStop = 0;
    bool startEnabledBefore = true, startEnabledAfter = false;
    Run(dialog,
        {{100'000'000,
          [&] {
              startEnabledBefore =
                  ::IsWindowEnabled(::GetDlgItem(dialog.m_hWnd, CERT_START_BUTTON));
              const DWORD before = ::GetTickCount();
              Click(dialog.m_hWnd, CERT_SEARCH_BUTTON);
              searchMs = ::GetTickCount() - before;
              remote = Text(dialog.m_hWnd, CERT_REMOTE_LIST);
              startEnabledAfter = ::IsWindowEnabled(::GetDlgItem(dialog.m_hWnd, CERT_START_BUTTON));
              Click(dialog.m_hWnd, CERT_START_BUTTON);
              portDuringSearch =
                  Card().Answer(0xFC00).value.empty() ? 0 : Card().Answer(0xFC00).value[0];
          }},
         {10'000'000'000,
          [&] {
              results = Text(dialog.m_hWnd, CERT_RESULTS);
              RECT box{};
              ::GetClientRect(::GetDlgItem(dialog.m_hWnd, CERT_RESULTS), &box);
              resultsHeight = box.bottom - box.top;
              SavePicture(dialog.m_hWnd, "cert_test_fer.png");
              sentAtStop = GetPartnerCounters().sent;
              Click(dialog.m_hWnd, CERT_START_BUTTON);
          }}},
        12'000'000'000);
    EXPECT_FALSE(startEnabledBefore) << "no remote station yet";
    EXPECT_TRUE(startEnabledAfter);
    EXPECT_FALSE(remote.empty());
    // The port change's second, then the discovery's second polled until it ends (at most
    // 1.5 s of it, whatever the engine does).
    EXPECT_GE(searchMs, 2000u);
    EXPECT_LE(searchMs, 2600u) << "the discovery wait is bounded";
    EXPECT_EQ(portDuringSearch, 1);
    // About 8 s of test at one echo per 75 ms.
    EXPECT_GE(sentAtStop, 90u);
    EXPECT_LE(sentAtStop, 120u);
    EXPECT_EQ(results.rfind("FER: 0 % of ", 0), 0u) << results;
    // Every line of the results, down to the 1 Mbps one, inside its box.
    const int lines = 1 + static_cast<int>(std::count(results.begin(), results.end(), '\n'));
    EXPECT_EQ(lines, 6);
    EXPECT_GE(resultsHeight, lines * qxhost::FONT_CELL_HEIGHT) << "the results box cuts a line";
    EXPECT_NE(results.find("\n\t\tlocal\tremote\n11\tMbps\t"), std::string::npos) << results;
    size_t echoes = 0;
    for (const qxsim::AirFrame& f : air_->Log())
        echoes += f.fromCard && f.diagnostic && f.fate == qxsim::Fate::Delivered;
    EXPECT_GE(echoes, sentAtStop);
}

// "/r" shows the rate list in the frame error rate mode and the test sets the chosen rate
// (1 Mb/s gives 1); without it the list is hidden and the card's rate setting stays as it was.
TEST_F(CertTest, RateSelectionSetsTheFrameErrorRateTestsRate) {
    for (const char* arguments : {"", "/c20 /r"}) {
        SCOPED_TRACE(arguments);
        CertProcessState() = CertTestProcessState{};
        const qxsim::Record before = Card().Answer(0xFC84);
        CCertTestDlg dialog(nullptr, arguments);
        bool rateShown = false;
        qxsim::Record during;
        Run(dialog,
            {{100'000'000,
              [&] {
                  rateShown = ::IsWindowVisible(::GetDlgItem(dialog.m_hWnd, CERT_RATE_LIST));
                  Click(dialog.m_hWnd, CERT_SEARCH_BUTTON);
                  Choose(dialog.m_hWnd, CERT_RATE_LIST, 0); // "1 Mbps"
                  Click(dialog.m_hWnd, CERT_START_BUTTON);
                  during = Card().Answer(0xFC84);
                  Click(dialog.m_hWnd, CERT_START_BUTTON);
              }}},
            5'000'000'000);
        const bool selection = arguments[0] != 0;
        EXPECT_EQ(dialog.RateSelection(), selection);
        EXPECT_EQ(dialog.RestartInterval(), selection ? 20u : 10u);
        EXPECT_EQ(rateShown, selection);
        if (selection) {
            ASSERT_FALSE(during.value.empty());
            EXPECT_EQ(during.value[0], 1);
        } else {
            ASSERT_FALSE(before.value.empty());
            EXPECT_NE(before.value[0], 1) << "the setting must differ from the rate chosen";
            EXPECT_EQ(during.value, before.value);
        }
    }
}

// Closing the dialog while a transmission runs stops it first; the card goes back to normal
// infrastructure operation (port type 1, whatever it had before), unblocked, on the channel the
// dialog left it on.
TEST_F(CertTest, ClosingWhileTransmittingStopsItAndPutsTheCardInInfrastructure) {
    ASSERT_EQ(ApiConnect(CardStatus().selectedAdapterId), QX_SUCCESS);
    ASSERT_EQ(CM_CALL(QXPortTypeSet, 3), QX_SUCCESS);
    ASSERT_EQ(CM_CALL(QXApply), QX_SUCCESS);
    ApiDisconnect();
    CCertTestDlg dialog;
    Run(dialog,
        {{100'000'000,
          [&] {
              Choose(dialog.m_hWnd, CERT_MODE_LIST, CERT_CONTINUOUS_TRANSMIT);
              Choose(dialog.m_hWnd, CERT_CHANNEL_LIST, 2); // "3"
              Click(dialog.m_hWnd, CERT_START_BUTTON);
          }}},
        300'000'000);
    EXPECT_FALSE(Card().InTest()) << "the radio stopped with the dialog";
    EXPECT_EQ(TestCommands().back().command, 0x0F38);
    EXPECT_EQ(CertProcessState().idle, 1);
    ASSERT_FALSE(air_->TestTransmissions().empty());
    EXPECT_EQ(air_->TestTransmissions().back().channel, 3);
    EXPECT_NE(air_->TestTransmissions().back().endNs, 0u);
    EXPECT_FALSE(CardStatus().blocked);
    ASSERT_EQ(ApiConnect(CardStatus().selectedAdapterId), QX_SUCCESS);
    EXPECT_EQ(DriverInt([](int* v) { return CM_CALL(QXPortTypeGet, v); }), 1);
    EXPECT_EQ(DriverInt([](int* v) { return CM_CALL(QXChannelGet, v); }), 3);
    ApiDisconnect();
}

// A test whose timer cannot be set: message 4302 with the stop icon and the quit message with
// exit code 1; the dialog ends and its close stops the radio's test.
TEST_F(CertTest, ATimerThatCannotBeSetEndsTheProgramAndStopsTheRadio) {
    CCertTestDlg dialog;
    qxhost::DesktopAt(100'000'000, [&] {
        Choose(dialog.m_hWnd, CERT_MODE_LIST, CERT_CONTINUOUS_TRANSMIT);
        qxhost::DesktopSetTimerRule([](HWND, UINT_PTR, UINT) { return true; });
        qxhost::DesktopAnswerMessageBox(IDOK);
        Click(dialog.m_hWnd, CERT_START_BUTTON);
    });
    // Should the quit not end it, the dialog is closed anyway.
    qxhost::DesktopAt(2'000'000'000, [&] {
        if (dialog.m_hWnd != nullptr)
            dialog.EndDialog(IDCANCEL);
    });
    dialog.DoModal();
    qxhost::DesktopSetTimerRule({});
    ASSERT_NO_FATAL_FAILURE(ExpectTimerFailureQuit());
    EXPECT_FALSE(Card().InTest()) << "the radio stopped with the dialog";
}

// Receive-only and frame error rate tests stay on the card's channel: the list is locked on it,
// unless the card is in a peer-to-peer network; the other modes leave it free.
TEST_F(CertTest, TheChannelIsLockedForReceivingExceptInAPeerToPeerNetwork) {
    struct Case {
        int mode;
        bool peer, enabled;
    } const cases[] = {
        {CERT_CONTINUOUS_TRANSMIT, false, true}, {CERT_RECEIVE_ONLY, false, false},
        {CERT_FRAME_ERROR_RATE, false, false},   {CERT_TEST_PATTERN, false, true},
        {CERT_RECEIVE_ONLY, true, true},         {CERT_FRAME_ERROR_RATE, true, true},
        {CERT_CONTINUOUS_TRANSMIT, false, true}, // freed again after a locked mode
    };
    CCertTestDlg dialog;
    std::vector<std::pair<bool, int>> seen;
    Run(dialog,
        {{100'000'000,
          [&] {
              const int state = CardStatus().connectionState;
              Choose(dialog.m_hWnd, CERT_CHANNEL_LIST, 0); // "1": not the card's channel
              for (const Case& c : cases) {
                  CardStatus().connectionState = c.peer ? CONN_PEER_TO_PEER : state;
                  Choose(dialog.m_hWnd, CERT_MODE_LIST, c.mode);
                  seen.push_back(
                      {::IsWindowEnabled(::GetDlgItem(dialog.m_hWnd, CERT_CHANNEL_LIST)) != FALSE,
                       SelectedData(dialog.m_hWnd, CERT_CHANNEL_LIST)});
              }
              CardStatus().connectionState = state;
          }}},
        300'000'000);
    ASSERT_EQ(seen.size(), std::size(cases));
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].first, cases[i].enabled);
        // A locked list no longer shows the channel the person chose.
        if (!cases[i].enabled) {
            EXPECT_NE(seen[i].second, 1);
        }
    }
}

// While one radio tool holds the radio the other's command opens nothing and sends the card
// nothing: the link test under the certification test, and the certification test under the
// link test.
TEST_F(CertTest, TheLinkTestAndTheCertificationTestExcludeEachOther) {
    ASSERT_TRUE(ClaimRadioTool(RadioTool::Certification));
    RunLinkTest(nullptr);
    EXPECT_EQ(ActiveRadioTool(), RadioTool::Certification);
    ReleaseRadioTool(RadioTool::Certification);
    ASSERT_TRUE(ClaimRadioTool(RadioTool::LinkTest));
    Card().ClearCommands();
    RunCertificationTest();
    EXPECT_TRUE(TestCommands().empty());
    EXPECT_FALSE(CardStatus().blocked);
    EXPECT_EQ(ActiveRadioTool(), RadioTool::LinkTest);
    ReleaseRadioTool(RadioTool::LinkTest);
}

// The options: "/c" directly followed by digits (a blank after it gives 0), 10 ms without it,
// an overlong number bounded, "/r" anywhere in the arguments.
TEST(CertTestOptions, RestartIntervalAndRateSelectionFromTheArguments) {
    const struct {
        const char* arguments;
        UINT restartMs;
        bool rate;
    } cases[] = {
        {nullptr, 10, false},  {"", 10, false},
        {"/c250", 250, false}, {"/C40 /R", 40, true},
        {"/c 250", 0, false},  {"/c0", 0, false},
        {"/c5", 5, false},     {"/c99999999999", 65535, false},
        {"/r", 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments != nullptr ? c.arguments : "(null)");
        const CertTestOptions o = ParseCertTestOptions(c.arguments);
        EXPECT_EQ(o.restartMs, c.restartMs);
        EXPECT_EQ(o.rateSelection, c.rate);
    }
}

// The rate and pattern tables, and the results text's rate in whole percent.
TEST(CertTestTables, RateControlPatternRegisterAndResults) {
    const std::pair<int, int> rates[] = {{10, 1}, {20, 2},  {50, 4}, {55, 4},
                                         {80, 5}, {110, 5}, {7, 1}};
    for (auto [data, value] : rates)
        EXPECT_EQ(CertRateControlValue(data), value) << data;
    const std::pair<int, unsigned> patterns[] = {{1, 1}, {2, 3}, {3, 5}, {4, 7}, {0, 0}};
    for (auto [data, value] : patterns)
        EXPECT_EQ(CertPatternRegisterValue(data), value) << data;
    ResetPartnerTable();
    DiagState().partnerIndex = 1;
    LinkTestPartner& p = GetPartnerTable()[1];
    EXPECT_EQ(CertResultsText().rfind("FER: 0 % of 0 frames", 0), 0u);
    p.sent = 200;
    p.lost = 3;
    p.localRates[5] = 197;
    p.remoteRates[5] = 190;
    EXPECT_EQ(CertResultsText(), "FER: 1 % of 200 frames\n\t\tlocal\tremote"
                                 "\n11\tMbps\t   197,\t   190\n5.5\tMbps\t     0,\t     0"
                                 "\n2\tMbps\t     0,\t     0\n1\tMbps\t     0,\t     0");
    ResetPartnerTable();
}

// The radio tools exclude each other: the link test cannot start while the certification test
// holds the radio, and the other way round.
TEST(CertTestExclusion, RadioToolsExcludeEachOther) {
    ASSERT_TRUE(ClaimRadioTool(RadioTool::Certification));
    EXPECT_FALSE(ClaimRadioTool(RadioTool::LinkTest));
    EXPECT_FALSE(ClaimRadioTool(RadioTool::SiteMonitor));
    ReleaseRadioTool(RadioTool::LinkTest); // not the holder: nothing changes
    EXPECT_EQ(ActiveRadioTool(), RadioTool::Certification);
    ReleaseRadioTool(RadioTool::Certification);
    ASSERT_TRUE(ClaimRadioTool(RadioTool::LinkTest));
    EXPECT_FALSE(ClaimRadioTool(RadioTool::Certification));
    ReleaseRadioTool(RadioTool::LinkTest);
    EXPECT_EQ(ActiveRadioTool(), RadioTool::None);
}

} // namespace

// The link log as it lands in the file: the session header, the interval headers, the rows of
// every mode and the end line, byte for byte against golden files (QX_UPDATE_GOLDEN=1 writes
// them), while a stand-in for the link test's tick feeds echo replies to the engine.
#include "cm_fixture.h"
#include "diag/diag_engine.h"
#include "diag_records.h"
#include "link/link_log.h"
#include "link/link_tick.h"
#include "log/log_settings.h"
#include "log/log_page.h"

#include "desktop/desktop.h"

#include "core/oem_settings.h"
#include "kernel32/paths.h"
#include "sched/sched.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace cmtest;

const qxsim::MacAddress AP = {0x02, 0x7A, 0x66, 0x0A, 0x00, 0x06};
const uint8_t OWN[6] = {0x02, 0x7A, 0x55, 0x00, 0x00, 0x01};

class LinkLogFile : public CmTest {
protected:
    void SetUp() override {
        CmTest::SetUp();
        // 2006-03-15 10:30:00 UTC from here on, whatever the set-up took.
        qxsched::SetWallClockStart(1142418600LL * 1000000000 -
                                   static_cast<int64_t>(qxsched::NowNs()));
        DiagState() = DiagEngineState{};
        ResetPartnerTable();
        CardStatusRecord& card = CardStatus();
        card.connectionState = CONN_ASSOCIATED;
        card.currentChannel = 6;
        card.ownStationName = "PORTATIL-7";
        std::memcpy(card.ownMac, OWN, 6);
        std::memcpy(card.currentBssid, AP.data(), 6);
        std::memcpy(GetPartnerTable()[0].address, AP.data(), 6);
        LinkHistoryTicks() = 0;
        SetTestState(TEST_LINK);
        InitLinkLogSettings(log_.settings, 25);
        std::string logDir;
        ASSERT_TRUE(qxhost::WindowsToHostPath("log", &logDir));
        std::filesystem::create_directories(logDir);
    }

    // Logging set up on the log page and started with the Apply button.
    void StartLogging(int mode, int perMinute = 0, int interval = 25) {
        SelectLogMode(log_.settings, mode);
        ASSERT_TRUE(ApplyLogSettings(log_.settings, log_.settings.fileName, perMinute, interval,
                                     nullptr, nullptr));
        ToggleLogging(log_.settings);
    }

    // One tick of the running test: the reply to the previous request (unless the partner is
    // silent), the next request, the log and the history; a quarter of a second goes by.
    void Tick(bool reply = true, uint8_t signal = 0x68) {
        if (reply && DiagState().txSequence > 1) {
            const uint16_t id = static_cast<uint16_t>(DiagState().txSequence - 1);
            const uint8_t fade = static_cast<uint8_t>(signal - (id % 5));
            Reception rx;
            rx.signal = fade;
            rx.noise = 0x1C;
            const auto frame =
                qxsim::EchoReplyFrame({}, AP, name_, id, static_cast<uint8_t>(fade - 3), 0x1D, 110);
            DispatchMailboxEntry(QmpRecord(frame, rx).data(), QmpRecord(frame, rx).size());
        }
        AccountEchoSent();
        LinkTestLogAndHistoryTick(log_);
        Wait(250);
    }
    void Ticks(int n, bool reply = true) {
        for (int i = 0; i < n; ++i)
            Tick(reply);
    }

    static std::string LogText(const std::string& windowsPath = "log\\link.log") {
        return MachineFileText(windowsPath);
    }

    void ExpectGolden(const std::string& name) {
        cmtest::ExpectGolden(LogText(), std::string(CM_GOLDEN_DIR) + "/" + name);
    }

    LinkLog log_;
    std::string name_ = "Sala-3";
};

// Every 25 seconds a row over the seconds since the previous one; each row restarts the
// statistics. The file starts with its title line, the session header and the interval header.
TEST_F(LinkLogFile, AutomaticRowsEveryInterval) {
    StartLogging(LOG_AUTOMATIC, 0, 25);
    Ticks(200);
    EXPECT_EQ(GetPartnerCounters().sent, 0u) << "the second row has just restarted the test";
    Ticks(3);
    WriteLinkLogEnd(log_);
    ExpectGolden("link_automatic.log");
}

// A row every second from the window-1 values the second closed with; a silent second shows
// the history's no-data value as it is (255, and -10 dBm for the levels).
TEST_F(LinkLogFile, ContinuousRowsPerSecond) {
    StartLogging(LOG_CONTINUOUS, 0);
    Ticks(12);
    Ticks(16, false); // the reply flag drops once the reply window is exceeded
    Ticks(9);
    WriteLinkLogEnd(log_);
    ExpectGolden("link_continuous_seconds.log");
}

TEST_F(LinkLogFile, ContinuousRowsPerMinute) {
    StartLogging(LOG_CONTINUOUS, 1);
    Ticks(2 * 240 + 1);
    WriteLinkLogEnd(log_);
    ExpectGolden("link_continuous_minutes.log");
}

// One row per press of the start button, the comment asked first and written into the
// interval header before it; a name with commas and line ends keeps the columns, and a partner
// without a name is shown by the BSSID.
TEST_F(LinkLogFile, ManualRowsWithAComment) {
    log_.settings.commentFlag = 1;
    int asked = 0;
    log_.askContext = &asked;
    log_.askComment = [](void* context) -> std::string {
        ++*static_cast<int*>(context);
        return "sala de juntas, planta 2";
    };
    name_ = "Sala,3\r\nB";
    Ticks(10);
    StartLogging(LOG_MANUAL);
    Ticks(1);
    EXPECT_EQ(log_.settings.running, 0) << "a manual row stops logging";
    EXPECT_EQ(asked, 1);
    Ticks(5);
    EXPECT_EQ(GetPartnerCounters().sent, 5u) << "the row restarted the test";
    // The next press, after the partner's name was cleared: each start of manual logging
    // writes the interval header again.
    ClearPartnerName();
    Ticks(2, false);
    ToggleLogging(log_.settings);
    Ticks(1, false);
    EXPECT_EQ(asked, 2);
    WriteLinkLogEnd(log_);
    ExpectGolden("link_manual.log");
}

// A new file chosen while logging runs: the old file gets its end line, then the new file its
// session header. A mode change writes no end line; the next start opens a new session.
TEST_F(LinkLogFile, ChangingTheFileEndsTheOldSessionInTheOldFile) {
    StartLogging(LOG_AUTOMATIC, 0, 1);
    Ticks(5);
    ASSERT_TRUE(ApplyLogSettings(log_.settings, "log\\otro.log", 0, 1, nullptr, nullptr));
    Ticks(1);
    const std::string old = LogText();
    const std::string fresh = LogText("log\\otro.log");
    const std::string end = "\r\nEnd Link Test Log Session\r\n2006/03/15-10:30\r\n";
    ASSERT_GE(old.size(), end.size());
    EXPECT_EQ(old.substr(old.size() - end.size()), end);
    EXPECT_EQ(
        fresh.find(Oem().brand + " " + Oem().title + " " + ResString(IDS_LOG_CONNECTION) + "\r\n"),
        0u);
    EXPECT_EQ(fresh.find("End Link Test"), std::string::npos);

    SelectLogMode(log_.settings, LOG_MANUAL);
    EXPECT_EQ(log_.settings.running, 0);
    Ticks(1);
    const std::string after = LogText("log\\otro.log");
    EXPECT_EQ(after.find("End Link Test"), std::string::npos);
    ASSERT_TRUE(ApplyLogSettings(log_.settings, "log\\otro.log", 0, 1, nullptr, nullptr));
    ToggleLogging(log_.settings);
    Ticks(1);
    const std::string next = LogText("log\\otro.log");
    EXPECT_EQ(next.find("End Link Test"), std::string::npos);
    EXPECT_EQ(next.rfind(ResString(IDS_LINK_LOG_SESSION)),
              next.find(ResString(IDS_LINK_LOG_SESSION), fresh.size()));
    EXPECT_NE(next.find(ResString(IDS_LOG_MANUAL), fresh.size()), std::string::npos)
        << "manual rows";
}

// Settings applied without a start write nothing yet: the session header comes with the
// start. An interval box with no number gives 0, and an automatic log then writes a row on
// every tick.
TEST_F(LinkLogFile, TheSessionHeaderComesWithTheStartAndAnEmptyIntervalLogsEveryTick) {
    for (const auto& [text, seconds] :
         std::vector<std::pair<const char*, int>>{{"", 0},
                                                  {"0", 0},
                                                  {"abc", 0},
                                                  {"-5", 0},
                                                  {"25", 25},
                                                  {" 30", 30},
                                                  {"86401", 86401},
                                                  {"2147483647", INT_MAX},
                                                  {"2147483648", INT_MAX},
                                                  {"99999999999", INT_MAX}})
        EXPECT_EQ(ParseLogInterval(text), seconds) << text;
    SelectLogMode(log_.settings, LOG_AUTOMATIC);
    ASSERT_TRUE(ApplyLogSettings(log_.settings, log_.settings.fileName, 0, ParseLogInterval(""),
                                 nullptr, nullptr));
    EXPECT_EQ(log_.settings.interval, 0);
    Ticks(8);
    EXPECT_EQ(LogText(), "") << "nothing before the start";
    ToggleLogging(log_.settings);
    Ticks(3);
    const std::string text = LogText();
    EXPECT_EQ(
        text.find(Oem().brand + " " + Oem().title + " " + ResString(IDS_LOG_CONNECTION) + "\r\n"),
        0u);
    size_t rows = 0;
    for (size_t at = text.find("\r\n,,2006/"); at != std::string::npos;
         at = text.find("\r\n,,2006/", at + 1))
        ++rows;
    EXPECT_EQ(rows, 3u);
}

// Intervals of more than a day are the person's to choose: stored ones are taken as they are
// up to the largest the signed interval holds, and only a stored value that would be negative
// there reads as the default 25. With the longest interval an access point taken over still
// gets its row at once.
TEST_F(LinkLogFile, LongIntervalsAreKeptAndAnAdoptedAccessPointStillGetsItsRow) {
    const std::string key = Oem().registryKey;
    HKEY h;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &h, nullptr),
              ERROR_SUCCESS);
    const std::pair<DWORD, int> stored[] = {
        {0, 0},           {86400, 86400},   {86401, 86401},   {0x7FFFFFFF, INT_MAX},
        {0x80000000, 25}, {0xFFFFFFFE, 25}, {0xFFFFFFFF, 25},
    };
    for (const char* name : {"Loginterval_L", "Loginterval_M"}) {
        for (const auto& [value, seconds] : stored) {
            RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                           sizeof value);
            EXPECT_EQ(ReadStoredLogInterval(name), seconds) << name << " " << value;
        }
        RegDeleteValueA(h, name);
        EXPECT_EQ(ReadStoredLogInterval(name), 25) << name << " missing";
    }
    RegCloseKey(h);

    auto rows = [] {
        const std::string text = LogText();
        size_t n = 0;
        for (size_t at = text.find("\r\n,,2006/"); at != std::string::npos;
             at = text.find("\r\n,,2006/", at + 1))
            ++n;
        return n;
    };
    StartLogging(LOG_AUTOMATIC, 0, INT_MAX);
    Ticks(8);
    EXPECT_EQ(rows(), 0u);
    DiagState().adoptedFlag = 1;
    LinkTickState tick;
    RunLinkTestTick(log_, tick);
    EXPECT_EQ(rows(), 1u);
}

// The indicator's icon tick by tick: rows just written stay marked for three ticks, then the
// logging icon; no mode, the icon of no logging whatever was written.
TEST(LogIndicator, RowsWrittenStayMarkedForThreeTicks) {
    LogSettings s;
    s.mode = LOG_AUTOMATIC;
    std::vector<int> icons;
    for (int tick = 0; tick < 7; ++tick) {
        if (tick == 1)
            s.rowWritten = 1;
        icons.push_back(NextLogIndicatorIcon(s));
    }
    EXPECT_EQ(icons, (std::vector<int>{LOG_ICON_ON, LOG_ICON_WRITTEN, LOG_ICON_WRITTEN,
                                       LOG_ICON_WRITTEN, LOG_ICON_ON, LOG_ICON_ON, LOG_ICON_ON}));
    s.mode = LOG_NONE;
    s.rowWritten = 1;
    EXPECT_EQ(NextLogIndicatorIcon(s), LOG_ICON_OFF);
}

// A file that cannot be opened gets nothing, silently; the rows still restart the test.
TEST_F(LinkLogFile, AFileThatDoesNotOpenWritesNothing) {
    log_.settings.fileName = "missing\\link.log";
    StartLogging(LOG_AUTOMATIC, 0, 1);
    Ticks(4);
    EXPECT_EQ(GetPartnerCounters().sent, 0u);
    EXPECT_EQ(LogText("missing\\link.log"), "");
}

// A newly chosen file that holds data asks overwrite or append: Cancel refuses the file,
// "Sobrescribir" empties it, "Añadir" and closing the question by its caption keep it; an empty
// file, a file of the running log and a file that cannot be opened ask nothing.
TEST_F(LinkLogFile, ANewFileWithDataAsksOverwriteOrAppend) {
    struct Case {
        const char* what;
        const char* file;
        const char* content; // null: no file
        int answer;          // button id, IDCLOSE for the caption's close, 0 no question
        bool running;
        bool accepted;
        const char* after;
    } cases[] = {
        {"cancel", "log\\a.log", "old\r\n", 1041, false, false, "old\r\n"},
        {"overwrite", "log\\b.log", "old\r\n", 1047, false, true, ""},
        {"append", "log\\c.log", "old\r\n", 1048, false, true, "old\r\n"},
        {"closed", "log\\d.log", "old\r\n", IDCLOSE, false, true, "old\r\n"},
        {"empty", "log\\e.log", "", 0, false, true, ""},
        {"missing", "log\\f.log", nullptr, 0, false, true, ""},
        {"while logging", "log\\g.log", "old\r\n", 0, true, true, "old\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path;
        ASSERT_TRUE(qxhost::WindowsToHostPath(c.file, &path));
        if (c.content != nullptr)
            std::ofstream(path, std::ios::binary) << c.content;
        const size_t boxes = qxhost::DesktopMessageBoxes().size();
        LogSettings settings;
        InitLinkLogSettings(settings, 25);
        settings.fileName = c.file;
        settings.running = c.running ? 1 : 0;
        CPgLog page(settings, 12, 65);
        bool asked = false;
        if (c.answer != 0) {
            qxhost::DesktopAt(100'000'000, [&] {
                HWND box = ::FindWindowA(nullptr, ResString(IDS_LOG_FILE).c_str());
                asked = box != nullptr;
                if (c.answer == IDCLOSE)
                    ::SendMessageA(box, WM_CLOSE, 0, 0);
                else
                    ::SendMessageA(::GetDlgItem(box, c.answer), BM_CLICK, 0, 0);
            });
        }
        EXPECT_EQ(page.PrepareLogFile(), c.accepted);
        EXPECT_EQ(asked, c.answer != 0);
        EXPECT_EQ(LogText(c.file), c.after);
        EXPECT_EQ(qxhost::DesktopMessageBoxes().size(), boxes);
    }
    // A file that does not open: message 4303, and the page keeps its focus.
    LogSettings settings;
    InitLinkLogSettings(settings, 25);
    settings.fileName = "sin\\carpeta.log";
    CPgLog page(settings, 12, 65);
    qxhost::DesktopAnswerMessageBox(IDOK);
    EXPECT_FALSE(page.PrepareLogFile());
    ASSERT_FALSE(Boxes().empty());
    EXPECT_NE(Boxes().back().find(ResString(IDS_FILE_OPEN_FAILED)), std::string::npos);
}

} // namespace

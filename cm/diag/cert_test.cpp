// The certification test dialog: the radio's test modes started and stopped through the
// configuration library (port type, channel and rate settings, MAC interface register writes
// and radio test command records), with the frame error rate test run by the diagnostic frame
// engine against a station found by a group echo.
#include "diag/cert_test.h"

#include "core/api_binding.h"
#include "core/card_status.h"
#include "diag/diag_engine.h"
#include "core/oem_settings.h"
#include "resource.h"

#include "qx_records.h"
#include "qxui/app.h"

#include <cstdio>
#include <cstring>

namespace {

// Drives the radio's test modes from one dialog. OnInitDialog connects, blocks the library, sets
// the peer-to-peer port type and fills the lists; RefreshModeControls turns the chosen mode into
// m_testMode, on which start, stop and the timer branch. Continuous transmission and the frame
// error rate test live on a timer that OnTimer re-arms, while the other modes are set once and
// undone by StopTest. Whether a test runs is kept in the process state's idle flag, not in the
// dialog, and OnDestroy must stop the test and restore the port before it disconnects.
constexpr UINT_PTR CERT_TIMER_ID = 1;
constexpr UINT FER_TIMER_MS = 25;
constexpr UINT TRANSMIT_FIRST_MS = 10;
// One echo request on every third tick, the results on every 21st.
constexpr unsigned SEND_TICKS = 3;
// At 25 ms a tick, requests go out about every 75 ms and the results are rewritten about every 525
// ms. The timer is re-armed after the work of a tick, so the real periods are somewhat longer.
constexpr unsigned DISPLAY_TICKS = 21;
// Time given to a port type change after QXApply, before echo frames are sent or a stopped test
// returns. It is slept on the window's thread, so the dialog does not respond meanwhile.
constexpr DWORD PORT_CHANGE_WAIT_MS = 1000;

constexpr int PORT_INFRASTRUCTURE = 1;
constexpr int PORT_PEER_TO_PEER = 3;

// `data` is stored as the combo box item's data, so a selection can be read by its meaning instead
// of its position.
struct ListItem {
    const char* text;
    int data;
};
// The mode list is read and set by position, so the order of these rows must match the values of
// the CERT_ constants, and the combo box must not sort them.
constexpr ListItem MODES[] = {{"Continuous Transmit", CERT_CONTINUOUS_TRANSMIT},
                              {"Receive Only", CERT_RECEIVE_ONLY},
                              {"Frame Error Rate Test", CERT_FRAME_ERROR_RATE},
                              {"Transmit Test Pattern", CERT_TEST_PATTERN},
                              {"LED Test", CERT_LED_TEST}};
// The rates the card knows, of which the fixed set 0x2B is offered.
constexpr ListItem RATES[] = {{"1 Mbps", 10},   {"2 Mbps", 20}, {"5 Mbps", 50},
                              {"5.5 Mbps", 55}, {"8 Mbps", 80}, {"11 Mbps", 110}};
// 0x2B is binary 101011, so bits 0, 1, 3 and 5 offer 1, 2, 5.5 and 11 Mbps; the bit number is the
// row in RATES.
constexpr unsigned OFFERED_RATES = 0x2B;
// These numbers identify the list entries and are not register values; CertPatternRegisterValue
// translates them.
constexpr ListItem PATTERNS[] = {{"Single Tone (IQPAT = 00 - TELEC test )", 1},
                                 {"SSB upper   (IQPAT = 01 - IQ pattern1)", 2},
                                 {"SSB lower   (IQPAT = 10 - IQ pattern2)", 3},
                                 {"Single Tone (IQPAT = 11)", 4},
                                 {"none ", 0}};

// Register writes of the continuous transmission, before the rate register 0x3D.
constexpr struct {
    unsigned reg, value;
} TRANSMIT_SETUP[] = {{0x39, 1}, {0x3A, 0xD6}, {0x3B, 0}, {0x3C, 0}, {0x3E, 0x7F}, {0x3F, 0}};
// Receives the rate list's item data as it is, for example 110 for 11 Mbps.
constexpr unsigned RATE_REGISTER = 0x3D;
constexpr unsigned PATTERN_REGISTER = 0x71;

// The tool that holds the radio now. It changes only through ClaimRadioTool and ReleaseRadioTool.
RadioTool g_radioTool = RadioTool::None;

int AddItem(HWND list, const char* text, int data) {
    const int index =
        static_cast<int>(::SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text)));
    // The data goes to the index the list reported, which is the item's real place. A negative
    // index means the item was not added.
    if (index >= 0)
        ::SendMessageA(list, CB_SETITEMDATA, static_cast<WPARAM>(index), data);
    return index;
}

} // namespace

CertTestOptions ParseCertTestOptions(const char* arguments) {
    CertTestOptions options;
    std::string line = arguments != nullptr ? arguments : "";
    // Lower-casing makes "/C500 /R" equal to "/c500 /r": a restart time of 500 and the rate
    // selection shown. An option is found anywhere in the line, even inside a longer word.
    line = Lower(line);
    const size_t c = line.find("/c");
    if (c != std::string::npos) {
        // The digits follow "/c" directly (a blank after it gives 0, which the timer runs at
        // its shortest period); a long run of them is bounded, not overflowed.
        unsigned long value = 0;
        for (size_t at = c + 2; at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
            if (value <= 65535)
                value = value * 10 + static_cast<unsigned long>(line[at] - '0');
        // Digits stop counting once the value has passed 65535, so it can reach 655359 at most,
        // which fits an unsigned long, before it is cut to 65535 here.
        options.restartMs = static_cast<UINT>(value > 65535 ? 65535 : value);
    }
    options.rateSelection = line.find("/r") != std::string::npos;
    return options;
}

// Maps the list's item data to the code for QXTXRateControlSet. Neighbouring rates share a code
// (50 and 55, 80 and 110), and no selection, which arrives as -1, falls back to 1.
int CertRateControlValue(int rateItemData) {
    switch (rateItemData) {
    case 10:
        return 1;
    case 20:
        return 2;
    case 50:
    case 55:
        return 4;
    case 80:
    case 110:
        return 5;
    default:
        return 1;
    }
}

// The result has bit 0 set and the IQPAT bits shown in the list text above it: IQPAT 10 gives 101,
// which is 5. "none" and a missing selection give 0, the value StopTest also writes to end the
// pattern.
unsigned CertPatternRegisterValue(int patternItemData) {
    switch (patternItemData) {
    case 1:
        return 1;
    case 2:
        return 3;
    case 3:
        return 5;
    case 4:
        return 7;
    default:
        return 0;
    }
}

std::string CertResultsText() {
    const LinkTestPartner& p = GetPartnerCounters();
    const long sent = static_cast<long>(p.sent);
    const long lost = static_cast<long>(p.lost);
    // Whole percent, rounded down: 3 lost of 200 sent shows 1. The test on `sent` also keeps the
    // division from a zero before the first frame.
    const long rate = lost > 0 && sent > 0 ? lost * 100 / sent : 0;
    char text[512];
    int n = std::snprintf(text, sizeof text, "FER: %ld %% of %ld frames\n\t\tlocal\tremote", rate,
                          sent);
    // The indexes are the positions of the same rates in RATES, so 11 Mbps reads counter 5 and 5.5
    // Mbps counter 3.
    static const struct {
        const char* format;
        int index;
    } rows[] = {{"\n11\tMbps\t%6ld,\t%6ld", 5},
                {"\n5.5\tMbps\t%6ld,\t%6ld", 3},
                {"\n2\tMbps\t%6ld,\t%6ld", 1},
                {"\n1\tMbps\t%6ld,\t%6ld", 0}};
    for (const auto& row : rows) {
        // snprintf returns the length it would have needed, so n can pass the buffer's size.
        // Without this check the remaining size below would wrap to a huge number.
        if (n < 0 || static_cast<size_t>(n) >= sizeof text)
            break;
        n += std::snprintf(text + n, sizeof text - static_cast<size_t>(n), row.format,
                           static_cast<long>(p.localRates[row.index]),
                           static_cast<long>(p.remoteRates[row.index]));
    }
    return text;
}

// A tool that already holds the radio may claim it again, but claims are not counted: one release
// frees it.
bool ClaimRadioTool(RadioTool tool) {
    if (g_radioTool != RadioTool::None && g_radioTool != tool)
        return false;
    g_radioTool = tool;
    return true;
}

void ReleaseRadioTool(RadioTool tool) {
    // A release by a tool that is not the holder changes nothing, so it cannot end another tool's
    // claim.
    if (g_radioTool == tool)
        g_radioTool = RadioTool::None;
}

RadioTool ActiveRadioTool() {
    return g_radioTool;
}

CertTestProcessState& CertProcessState() {
    // Static, so the idle flag and the tick counters outlive a dialog and carry over to the next
    // one.
    static CertTestProcessState state;
    return state;
}

CCertTestDlg::CCertTestDlg(CWnd* parent) : CDialog(IDD_CERTIFICATION, parent) {}

// The arguments are copied, so the caller's text need not outlive the call. m_argumentsGiven keeps
// null arguments, taken as empty, apart from the other constructor, where OnInitDialog reads the
// application's command line.
CCertTestDlg::CCertTestDlg(CWnd* parent, const char* arguments)
    : CDialog(IDD_CERTIFICATION, parent), m_argumentsGiven(true),
      m_arguments(arguments != nullptr ? arguments : "") {}

int CCertTestDlg::SelectedData(int id) const {
    HWND list = Item(id);
    const LRESULT index = ::SendMessageA(list, CB_GETCURSEL, 0, 0);
    // No selection is answered as -1, so callers must check the range or map it to a default.
    if (index < 0)
        return -1;
    return static_cast<int>(::SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
}

// Clears the selection when no item carries the data. Setting a selection from code sends no
// CBN_SELCHANGE, so OnChannelChange can call this without being entered again.
void CCertTestDlg::SelectByData(int id, int data) {
    HWND list = Item(id);
    const int count = static_cast<int>(::SendMessageA(list, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i)
        if (static_cast<int>(::SendMessageA(list, CB_GETITEMDATA, static_cast<WPARAM>(i), 0)) ==
            data) {
            ::SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return;
        }
    ::SendMessageA(list, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
}

void CCertTestDlg::StartTimer(UINT ms) {
    // Setting a timer with the same window and id replaces the running one, so there is never a
    // second. Failure ends the whole application, not just the test.
    m_timer = ::SetTimer(m_hWnd, CERT_TIMER_ID, ms, nullptr);
    if (m_timer == 0) {
        ::MessageBoxA(m_hWnd, ResString(IDS_RESOURCES_ERROR).c_str(), Oem().title.c_str(),
                      MB_OK | MB_ICONSTOP);
        ::PostQuitMessage(1);
    }
}

// Callers need not know whether the timer runs: without one the system call just fails.
void CCertTestDlg::KillTimer() {
    ::KillTimer(m_hWnd, CERT_TIMER_ID);
    m_timer = 0;
}

void CCertTestDlg::ShowControl(int id, bool shown) {
    ::ShowWindow(Item(id), shown ? SW_SHOW : SW_HIDE);
}

int CCertTestDlg::SendTestCommand(uint16_t command, int count, uint16_t p0, uint16_t p1,
                                  uint16_t p2) {
    // The record starts zeroed, so parameters beyond `count` are sent as 0.
    LtvBuffer<12> record{};
    record.Record.L = 12;
    record.Record.T = CFG_CMD_NIC;
    record.Record.Value[0] = command;
    const uint16_t params[3] = {p0, p1, p2};
    for (int i = 0; i < count && i < 3; ++i)
        record.Record.Value[1 + i] = params[i];
    return ReportApiResult(CM_CALL(QXGenericSet, &record.Record));
}

BOOL CCertTestDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The options come from the arguments alone: a program folder named like an option must
    // not change the test.
    CWinApp* app = QxGetApp();
    // Arguments given to the constructor win, even when empty; otherwise the application's command
    // line is used, or null, which parses as no options.
    const char* arguments = m_argumentsGiven ? m_arguments.c_str()
                            : app != nullptr ? app->m_lpCmdLine
                                             : nullptr;
    const CertTestOptions options = ParseCertTestOptions(arguments);
    m_restartMs = options.restartMs;
    m_rateSelection = options.rateSelection ? 1 : 0;

    CardStatusRecord& card = CardStatus();
    ApiConnect(card.selectedAdapterId);
    int mask = 0;
    ReportApiResult(CM_CALL(QXChannelListGet, &mask));
    ReportApiResult(CM_CALL(QXCurrentChannelGet, &m_channel));
    ReportApiResult(CM_CALL(QXBlock));
    // Mirrors QXBlock in the shared card record. OnDestroy clears both, so the two must stay
    // paired.
    card.blocked = true;
    ReportApiResult(CM_CALL(QXPortTypeSet, PORT_PEER_TO_PEER));

    for (const ListItem& mode : MODES)
        AddItem(Item(CERT_MODE_LIST), mode.text, mode.data);
    ::SendMessageA(Item(CERT_MODE_LIST), CB_SETCURSEL, CERT_FRAME_ERROR_RATE, 0);
    // Must follow the selection above, which it reads into m_testMode. The remote list is still
    // empty here, so Start stays disabled until a search finds a station.
    RefreshModeControls();

    // Bit 0 of the mask stands for channel 1, so 0x7FF offers channels 1 to 11.
    for (int ch = 1; ch <= 14; ++ch)
        if (static_cast<unsigned>(mask) & (1u << (ch - 1))) {
            char text[4];
            std::snprintf(text, sizeof text, "%d", ch);
            AddItem(Item(CERT_CHANNEL_LIST), text, ch);
        }
    SelectByData(CERT_CHANNEL_LIST, m_channel);

    for (size_t i = 0; i < sizeof RATES / sizeof RATES[0]; ++i)
        if (i == 0 || (OFFERED_RATES & (1u << i)))
            AddItem(Item(CERT_RATE_LIST), RATES[i].text, RATES[i].data);
    // Selects the last rate added, 11 Mbps with the present set. Row 0 is added whatever the mask
    // says.
    const LRESULT rates = ::SendMessageA(Item(CERT_RATE_LIST), CB_GETCOUNT, 0, 0);
    ::SendMessageA(Item(CERT_RATE_LIST), CB_SETCURSEL, static_cast<WPARAM>(rates - 1), 0);
    for (const ListItem& pattern : PATTERNS)
        AddItem(Item(CERT_PATTERN_LIST), pattern.text, pattern.data);
    SelectByData(CERT_PATTERN_LIST, 0);
    return TRUE;
}

void CCertTestDlg::RefreshModeControls() {
    ::EnableWindow(Item(CERT_START_BUTTON), TRUE);
    ::EnableWindow(Item(CERT_CHANNEL_LIST), TRUE);
    const LRESULT mode = ::SendMessageA(Item(CERT_MODE_LIST), CB_GETCURSEL, 0, 0);
    // With nothing selected the mode falls back to 0.
    m_testMode = mode >= 0 && mode <= CERT_LED_TEST ? static_cast<int>(mode) : 0;
    ReportApiResult(CM_CALL(QXCurrentChannelGet, &m_channel));

    // In the frame error rate test the rate can be chosen only when "/r" was given; OnStartButton
    // uses the same condition before it sets the rate.
    const bool rate = m_testMode == CERT_CONTINUOUS_TRANSMIT ||
                      (m_testMode == CERT_FRAME_ERROR_RATE && m_rateSelection != 0);
    const bool channel = m_testMode != CERT_LED_TEST;
    const bool pattern = m_testMode == CERT_TEST_PATTERN;
    const bool remote = m_testMode == CERT_FRAME_ERROR_RATE;
    ShowControl(CERT_RATE_LIST, rate);
    ShowControl(1024, rate);
    ShowControl(CERT_CHANNEL_LIST, channel);
    ShowControl(1023, channel);
    ShowControl(CERT_PATTERN_LIST, pattern);
    ShowControl(1025, pattern);
    ShowControl(CERT_REMOTE_LIST, remote);
    ShowControl(1026, remote);
    ShowControl(CERT_SEARCH_BUTTON, remote);

    // In these two modes the channel list shows the current channel and is locked, unless the card
    // is in a peer-to-peer connection.
    const bool locked = m_testMode == CERT_RECEIVE_ONLY || m_testMode == CERT_FRAME_ERROR_RATE;
    if (locked && CardStatus().connectionState != CONN_PEER_TO_PEER) {
        SelectByData(CERT_CHANNEL_LIST, m_channel);
        ::EnableWindow(Item(CERT_CHANNEL_LIST), FALSE);
    }
    // This test needs a partner, so Start waits until SearchRemoteStations has filled the list.
    if (m_testMode == CERT_FRAME_ERROR_RATE &&
        ::SendMessageA(Item(CERT_REMOTE_LIST), CB_GETCOUNT, 0, 0) <= 0)
        ::EnableWindow(Item(CERT_START_BUTTON), FALSE);
}

void CCertTestDlg::OnChannelChange() {
    const int data = SelectedData(CERT_CHANNEL_LIST);
    if (data < 1 || data > 14)
        return;
    m_channel = data;
    ReportApiResult(CM_CALL(QXChannelSet, m_channel));
    ReportApiResult(CM_CALL(QXApply));
    // Read back after the change, so the list shows the channel the library reports instead of the
    // one asked for.
    ReportApiResult(CM_CALL(QXCurrentChannelGet, &m_channel));
    SelectByData(CERT_CHANNEL_LIST, m_channel);
}

// Runs to its end on the window's thread, switching to the infrastructure port type for the echoes
// and back to peer-to-peer afterwards. The dialog handles no input during the sleeps and polls.
void CCertTestDlg::SearchRemoteStations() {
    ::EnableWindow(Item(CERT_SEARCH_BUTTON), FALSE);
    ReportApiResult(CM_CALL(QXPortTypeSet, PORT_INFRASTRUCTURE));
    ReportApiResult(CM_CALL(QXApply));
    ::Sleep(PORT_CHANGE_WAIT_MS);
    // Set before the first echo, so the engine is already in discovery when the answers are
    // polled.
    SetTestState(TEST_DISCOVER);
    SendGroupEcho();
    ::Sleep(10);
    PollDiagFrames();
    SendGroupEcho();
    // The engine ends a discovery a second after it began; the wait is bounded by the clock in
    // case it never does, and polls at a pace that leaves the machine to the driver.
    const DWORD begin = ::GetTickCount();
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it is
    // 32.
    while (GetTestState() != TEST_DISCOVERED &&
           ::GetTickCount() - begin < CERT_DISCOVERY_LIMIT_MS) {
        ::Sleep(CERT_DISCOVERY_POLL_MS);
        PollDiagFrames();
    }
    HWND list = Item(CERT_REMOTE_LIST);
    ::SendMessageA(list, CB_RESETCONTENT, 0, 0);
    const int count = GetPartnerCount();
    // Stations start at entry 1 of the partner table, and that index is kept as the item's data
    // for OnStartButton. The second bound keeps the loop inside the table whatever the count says.
    for (int i = 1; i <= count && i < PARTNER_ENTRIES; ++i)
        AddItem(list, GetPartnerTable()[i].name, i);
    if (count > 0) {
        ::SendMessageA(list, CB_SETCURSEL, 0, 0);
        DiagState().partnerIndex = 1;
        ::EnableWindow(Item(CERT_START_BUTTON), TRUE);
    } else {
        ::EnableWindow(Item(CERT_START_BUTTON), FALSE);
    }
    ReportApiResult(CM_CALL(QXPortTypeSet, PORT_PEER_TO_PEER));
    ReportApiResult(CM_CALL(QXApply));
    ::EnableWindow(Item(CERT_SEARCH_BUTTON), TRUE);
}

// The Start button is left out because it serves as Stop while a test runs.
void CCertTestDlg::EnableSettings(bool enabled) {
    for (int id : {CERT_MODE_LIST, CERT_RATE_LIST, CERT_CHANNEL_LIST, CERT_PATTERN_LIST,
                   CERT_REMOTE_LIST, CERT_SEARCH_BUTTON})
        ::EnableWindow(Item(id), enabled ? TRUE : FALSE);
}

void CCertTestDlg::OnStartButton() {
    CertTestProcessState& state = CertProcessState();
    // The idle flag, not the button's text, decides between start and stop.
    if (state.idle == 1) {
        state.idle = 0;
        ::SetDlgItemTextA(m_hWnd, CERT_START_BUTTON, "&Stop");
        switch (m_testMode) {
        case CERT_CONTINUOUS_TRANSMIT:
            for (const auto& w : TRANSMIT_SETUP)
                CM_CALL(QXWriteMIF, w.reg, w.value);
            CM_CALL(QXWriteMIF, RATE_REGISTER, static_cast<unsigned>(SelectedData(CERT_RATE_LIST)));
            SendTestCommand(CERT_CMD_TEST_START, 0);
            ::SetDlgItemTextA(m_hWnd, CERT_BOTTOM_LINE, "Transmitting preamble");
            // The first tick comes after 10 ms; from then on OnTimer re-arms with m_restartMs.
            StartTimer(TRANSMIT_FIRST_MS);
            break;
        case CERT_RECEIVE_ONLY:
            break;
        case CERT_FRAME_ERROR_RATE: {
            // The port type must be applied and given its wait before the first echo goes out.
            // StopTest later sets it back to peer-to-peer.
            ReportApiResult(CM_CALL(QXPortTypeSet, PORT_INFRASTRUCTURE));
            if (m_rateSelection != 0)
                CM_CALL(QXTXRateControlSet, CertRateControlValue(SelectedData(CERT_RATE_LIST)));
            ReportApiResult(CM_CALL(QXApply));
            ::Sleep(PORT_CHANGE_WAIT_MS);
            SetTestState(TEST_IDLE);
            const int partner = SelectedData(CERT_REMOTE_LIST);
            // An unusable selection falls back to entry 1, the first station.
            DiagState().partnerIndex = partner >= 1 && partner < PARTNER_ENTRIES ? partner : 1;
            SetTestState(TEST_LINK);
            SendPartnerEcho();
            StartTimer(FER_TIMER_MS);
            break;
        }
        case CERT_TEST_PATTERN:
            CM_CALL(QXWriteMIF, PATTERN_REGISTER,
                    CertPatternRegisterValue(SelectedData(CERT_PATTERN_LIST)));
            ::SetDlgItemTextA(m_hWnd, CERT_BOTTOM_LINE, "Transmitting testpattern");
            break;
        case CERT_LED_TEST:
            SendTestCommand(CERT_CMD_LED_TEST, 2, 3, 0xFFFF);
            break;
        }
        // Locking the mode list keeps m_testMode unchanged while a test runs, which StopTest
        // relies on to undo the right one.
        EnableSettings(false);
        return;
    }
    StopTest();
    EnableSettings(true);
    // Comes after EnableSettings, which enables the channel list and the settings alike; this call
    // locks again what the mode does not allow.
    RefreshModeControls();
}

// Undoes what OnStartButton did for the current mode. It leaves the settings disabled, so the
// button handler enables them itself, while OnDestroy has no need to.
void CCertTestDlg::StopTest() {
    CertProcessState().idle = 1;
    ::SetDlgItemTextA(m_hWnd, CERT_START_BUTTON, "&Start");
    ::SetDlgItemTextA(m_hWnd, CERT_BOTTOM_LINE, "");
    switch (m_testMode) {
    case CERT_CONTINUOUS_TRANSMIT:
        KillTimer();
        SendTestCommand(CERT_CMD_TEST_STOP, 0);
        break;
    case CERT_RECEIVE_ONLY:
        break;
    case CERT_FRAME_ERROR_RATE:
        KillTimer();
        ReportApiResult(CM_CALL(QXPortTypeSet, PORT_PEER_TO_PEER));
        ReportApiResult(CM_CALL(QXApply));
        ::Sleep(PORT_CHANGE_WAIT_MS);
        break;
    case CERT_TEST_PATTERN:
        CM_CALL(QXWriteMIF, PATTERN_REGISTER, 0u);
        break;
    case CERT_LED_TEST:
        SendTestCommand(CERT_CMD_TEST_STOP, 0);
        break;
    }
}

void CCertTestDlg::OnTimer() {
    GetPartnerCounters();
    // Each tick is a single shot: the timer is stopped here and re-armed after the work, so a slow
    // tick cannot be overtaken by the next. In other modes it stays off.
    KillTimer();
    CertTestProcessState& state = CertProcessState();
    if (m_testMode == CERT_CONTINUOUS_TRANSMIT) {
        SendTestCommand(CERT_CMD_TEST_STOP, 0);
        SendTestCommand(CERT_CMD_TEST_START, 0);
        StartTimer(m_restartMs);
    } else if (m_testMode == CERT_FRAME_ERROR_RATE) {
        // Polled first, so answers that have arrived are handled before the results are written
        // below.
        PollDiagFrames();
        if (state.sendTick == 0)
            SendPartnerEcho();
        // Runs 0, 1, 2, 0, so a request goes out on the ticks that find 0.
        state.sendTick = (state.sendTick + 1) % SEND_TICKS;
        if (state.displayTick == 0)
            ::SetDlgItemTextA(m_hWnd, CERT_RESULTS, CertResultsText().c_str());
        state.displayTick = (state.displayTick + 1) % DISPLAY_TICKS;
        StartTimer(FER_TIMER_MS);
    }
}

void CCertTestDlg::OnDestroy() {
    KillTimer();
    // A test still running when the dialog closes is stopped first: the radio must not go on
    // transmitting (or the LEDs blinking) after the dialog is gone.
    if (CertProcessState().idle == 0)
        StopTest();
    SetTestState(TEST_IDLE);
    // The card goes back to normal infrastructure operation.
    ReportApiResult(CM_CALL(QXPortTypeSet, PORT_INFRASTRUCTURE));
    // Unblocking and applying need the connection, so ApiDisconnect comes last.
    ReportApiResult(CM_CALL(QXUnblock));
    CardStatus().blocked = false;
    ReportApiResult(CM_CALL(QXApply));
    ApiDisconnect();
}

BOOL CCertTestDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (code == CBN_SELCHANGE && id == CERT_MODE_LIST) {
        RefreshModeControls();
        return TRUE;
    }
    if (code == CBN_SELCHANGE && id == CERT_CHANNEL_LIST) {
        OnChannelChange();
        return TRUE;
    }
    if (code == BN_CLICKED && id == CERT_SEARCH_BUTTON) {
        SearchRemoteStations();
        return TRUE;
    }
    if (code == BN_CLICKED && id == CERT_START_BUTTON) {
        OnStartButton();
        return TRUE;
    }
    // The rate, pattern and remote lists have no handler above, because their selections are read
    // when Start is pressed.
    return CDialog::OnCommand(wParam, lParam);
}

LRESULT CCertTestDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_TIMER:
        if (wParam == CERT_TIMER_ID) {
            OnTimer();
            return 0;
        }
        break;
    case WM_DESTROY: {
        // The base class sees the message first. The window and its controls still exist during
        // WM_DESTROY, which StopTest needs when it writes their texts.
        const LRESULT result = CDialog::WindowProc(message, wParam, lParam);
        OnDestroy();
        return result;
    }
    default:
        break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

void RunCertificationTest() {
    // The link test and the site monitor drive the same radio; one at a time.
    if (!ClaimRadioTool(RadioTool::Certification))
        return;
    CCertTestDlg dialog(nullptr);
    // Returns when the dialog has closed, so the claim also covers the restoring work in
    // OnDestroy.
    dialog.DoModal();
    ReleaseRadioTool(RadioTool::Certification);
}

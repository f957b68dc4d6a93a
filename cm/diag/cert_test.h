// CCertTestDlg: the certification test (dialog 1015). It drives the radio through the tests a
// radio certification needs: a continuous transmission at a chosen rate, receive only, a frame
// error rate test against another station (through the diagnostic frame engine), a test
// pattern and an LED test. While it is open it holds one driver connection with the card
// blocked for normal traffic and in a peer-to-peer port; closing it puts the card back.
#pragma once
#include <windows.h>

#include "qxui/dialog.h"

#include <cstdint>
#include <string>

inline constexpr int CERT_MODE_LIST = 1017;
inline constexpr int CERT_CHANNEL_LIST = 1012;
inline constexpr int CERT_RATE_LIST = 1013;
inline constexpr int CERT_PATTERN_LIST = 1014;
inline constexpr int CERT_REMOTE_LIST = 1016;
inline constexpr int CERT_SEARCH_BUTTON = 1021;
inline constexpr int CERT_START_BUTTON = 1020;
inline constexpr int CERT_RESULTS = 1018;
inline constexpr int CERT_BOTTOM_LINE = 1015;

enum CertMode : int {
    CERT_CONTINUOUS_TRANSMIT = 0,
    CERT_RECEIVE_ONLY = 1,
    CERT_FRAME_ERROR_RATE = 2,
    CERT_TEST_PATTERN = 3,
    CERT_LED_TEST = 4,
};

// Radio test command words (the card's command 0x38 with the test mode in the high byte).
inline constexpr uint16_t CERT_CMD_TEST_START = 0x0E38;
inline constexpr uint16_t CERT_CMD_TEST_STOP = 0x0F38;
inline constexpr uint16_t CERT_CMD_LED_TEST = 0x0C38;

// The search for remote stations gives the discovery this long and polls it this often.
inline constexpr DWORD CERT_DISCOVERY_LIMIT_MS = 1500;
inline constexpr DWORD CERT_DISCOVERY_POLL_MS = 10;

// The dialog's options from the program's arguments (never the program's own path): "/c"
// directly followed by digits sets the restart interval (no digits give 0, which is then
// raised to the shortest interval), "/r" lets the frame error rate test set its rate.
struct CertTestOptions {
    UINT restartMs = 10;
    bool rateSelection = false;
};
CertTestOptions ParseCertTestOptions(const char* arguments);

// The frame error rate results text of control 1018 for the current partner.
std::string CertResultsText();
// The transmit rate setting for a rate list item (100 kb/s units).
int CertRateControlValue(int rateItemData);
// The register 0x71 value for a pattern list item.
unsigned CertPatternRegisterValue(int patternItemData);

// The radio tools that take the driver's radio for themselves exclude each other.
enum class RadioTool { None, LinkTest, SiteMonitor, Certification };
// True when the tool may run (nothing else holds the radio); it then holds it until released.
bool ClaimRadioTool(RadioTool tool);
void ReleaseRadioTool(RadioTool tool);
RadioTool ActiveRadioTool();

// Process-wide state of the dialog: it outlives a closed dialog.
struct CertTestProcessState {
    int idle = 1;
    unsigned sendTick = 0;
    unsigned displayTick = 0;
};
CertTestProcessState& CertProcessState();

class CCertTestDlg : public CDialog {
public:
    explicit CCertTestDlg(CWnd* parent = nullptr);
    // With the arguments given instead of the program's (for a caller that has its own).
    CCertTestDlg(CWnd* parent, const char* arguments);

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    void RefreshModeControls();
    void OnChannelChange();
    void SearchRemoteStations();
    void OnStartButton();
    void OnTimer();
    int SendTestCommand(uint16_t command, int count, uint16_t p0 = 0, uint16_t p1 = 0,
                        uint16_t p2 = 0);

    int Channel() const { return m_channel; }
    int TestMode() const { return m_testMode; }
    UINT RestartInterval() const { return m_restartMs; }
    bool RateSelection() const { return m_rateSelection != 0; }

private:
    HWND Item(int id) const { return ::GetDlgItem(m_hWnd, id); }
    int SelectedData(int id) const;
    void SelectByData(int id, int data);
    void StartTimer(UINT ms);
    void KillTimer();
    void ShowControl(int id, bool shown);
    void EnableSettings(bool enabled);
    void StopTest();
    void OnDestroy();

    int m_channel = 3;
    int m_testMode = 0;
    UINT_PTR m_timer = 0;
    UINT m_restartMs = 10;
    int m_rateSelection = 0;
    bool m_argumentsGiven = false;
    std::string m_arguments;
};

// The tray command: the dialog modally with no parent.
void RunCertificationTest();

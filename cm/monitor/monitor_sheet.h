// Cmonsheet: the site monitor (caption "Supervisión"): the networks heard, the grid of the
// selected network's base stations, the monitor log's settings and the stations' names. A
// 250 ms timer asks the driver for scans, takes the results from the mailbox into the scan
// table, refreshes the page in view and writes the monitor log.
#pragma once
#include <windows.h>

#include "diag/connection_anim.h"
#include "log/log_page.h"
#include "monitor/monitor_log.h"
#include "monitor/monitor_names_page.h"
#include "monitor/monitor_results_page.h"
#include "monitor/monitor_select_page.h"
#include "core/rvc_sheet.h"

inline constexpr UINT_PTR MONITOR_TIMER_ID = 1;
inline constexpr UINT MONITOR_TIMER_MS = 250;

class Cmonsheet : public CRvcSheet, public MonitorSelectionHost {
public:
    explicit Cmonsheet(CWnd* parent = nullptr);
    ~Cmonsheet() override;

    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    void OnTick();
    void UpdateMonitorHeader() override;
    void ShowResultsPage() override { SetActivePage(&m_results); }

    Cmondet& Selection() { return m_select; }
    Cmontst& Results() { return m_results; }
    Cmonatb& Names() { return m_names; }
    CPgLog& LogPage() { return m_logPage; }
    MonitorLog& Log() { return m_log; }
    // The relabelled Apply button pressed on the network or grid page: logging starts or stops.
    void ToggleLoggingFromPage();
    bool PeerToPeer() const { return m_peerToPeer; }

private:
    void CreateHeader();
    void OnDestroySheet();

    MonitorLog m_log;
    Cmondet m_select;
    Cmontst m_results;
    CPgLog m_logPage;
    Cmonatb m_names;
    CConnectionAnimWnd m_anim;
    bool m_peerToPeer = false;
    bool m_timer = false;
};

// The site-monitor command of the network status window: the sheet, modally.
void RunSiteMonitor(CWnd* parent);

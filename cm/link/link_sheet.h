// Clinksheet: the link test (caption "Prueba de enlace"): in infrastructure mode the results,
// history and log pages against the access point from the start; in a peer-to-peer network
// first the partner selection. A 250 ms timer drives the test, the display and the log.
#pragma once
#include <windows.h>

#include "diag/connection_anim.h"
#include "link/history_page.h"
#include "link/link_log.h"
#include "link/link_results_page.h"
#include "link/link_select_page.h"
#include "link/link_tick.h"
#include "log/log_page.h"
#include "core/rvc_sheet.h"

inline constexpr UINT_PTR LINK_TIMER_ID = 1;
inline constexpr UINT LINK_TIMER_MS = 250;

class Clinksheet : public CRvcSheet, public LinkTestPageHost {
public:
    explicit Clinksheet(CWnd* parent = nullptr);
    ~Clinksheet() override;

    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    void OnTick();
    // The results, history and log pages join the sheet (after a discovery) or leave it (a new
    // scan).
    void AddTestPages() override;
    void RemoveTestPages() override;
    void ToggleLoggingFromPage();

    LinkLog& Log() { return m_log; }
    Clinkres& Results() { return m_results; }
    CPgHistory& History() { return m_history; }
    CPgLog& LogPage() { return m_logPage; }
    Clinksel& Selection() { return m_select; }
    bool PeerToPeer() const { return m_peerToPeer; }
    const CConnectionAnimWnd& Animation() const { return m_anim; }

private:
    // Timer 1 at 250 ms; failing, message 4302 and the program quits with 1.
    void StartLinkTimer();
    void CreateStatusLine();
    void SetStatus(int id, const std::string& text);
    void OnDestroySheet();

    LinkLog m_log;
    LinkTickState m_tick;
    Clinkres m_results;
    CPgHistory m_history;
    CPgLog m_logPage;
    Clinksel m_select;
    CConnectionAnimWnd m_anim;
    bool m_peerToPeer = false;
    bool m_testPagesIn = false;
    bool m_timer = false;
};

// The link-test command of the tray menu and of the network status window: the sheet, modally.
void RunLinkTest(CWnd* parent);

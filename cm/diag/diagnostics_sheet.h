// Cdiagsheet: the card diagnostics ("Diagnósticos de tarjeta"), one page that checks the
// adapter once, a second after it opens: five compatibility verdicts, the error detail and an
// advice button whose help topic follows the outcome. Its Apply button writes the diagnostics
// report. The network status window runs it modally.
#pragma once
#include <windows.h>

#include "core/card_status.h"
#include "core/rvc_sheet.h"
#include "resource.h"

#include "qxui/propsheet.h"

#include <string>

// The page's controls.
inline constexpr int DIAG_DRIVER = 1215;
inline constexpr int DIAG_DRIVER_UTILITY = 1216;
inline constexpr int DIAG_DRIVER_HARDWARE = 1211;
inline constexpr int DIAG_DRIVER_FIRMWARE = 1210;
inline constexpr int DIAG_UTILITY_FIRMWARE = 1217;
inline constexpr int DIAG_DETAIL_LABEL = 1027;
inline constexpr int DIAG_DETAIL = 1214;
inline constexpr int DIAG_ADVICE = 1032;
inline constexpr UINT_PTR DIAG_CHECK_TIMER = 2;
inline constexpr UINT DIAG_CHECK_DELAY_MS = 1000;

// What a check shows for a status: the five verdicts (strings 2566 "No probado", 2567 "No
// correcta", 2568 "Aceptar") in the order driver, driver/utility, driver/hardware,
// driver/firmware, utility/firmware; the detail; and the advice topic (none: kept).
struct DiagOutcome {
    UINT verdicts[5] = {IDS_NOT_TESTED, IDS_NOT_TESTED, IDS_NOT_TESTED, IDS_NOT_TESTED,
                        IDS_NOT_TESTED};
    std::string detail;
    const char* topic = nullptr;
    DWORD context = 0;
};
DiagOutcome EvaluateDiagnostics(const CardStatusRecord& card);

class CPgDiag : public CPropertyPage {
public:
    CPgDiag();

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnApply() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    void RunDiagnosticChecks();
    void SetAdviceTopic(const char* topic, DWORD context);
    const std::string& AdviceTopic() const { return m_adviceTopic; }
    DWORD AdviceContext() const { return m_adviceContext; }

private:
    void StartTimer(UINT_PTR id, UINT ms);
    void OnTimer(UINT_PTR id);

    std::string m_adviceTopic = "CM_CDok.htm";
    DWORD m_adviceContext = 0x21401;
    UINT_PTR m_timer = 0;
};

class Cdiagsheet : public CRvcSheet {
public:
    explicit Cdiagsheet(CWnd* parent = nullptr);
    ~Cdiagsheet() override;

    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    CPgDiag& Page() { return m_page; }

private:
    void CreateHeader();

    CPgDiag m_page;
    HICON m_bigIcon = nullptr;
};

// The diagnostics command of the network status window: the sheet, modally.
void RunCardDiagnostics(CWnd* parent);

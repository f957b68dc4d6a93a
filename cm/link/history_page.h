// CPgHistory: the link test's history page, two graphs side by side of the current partner's
// statistics history (this station left, the partner right), drawn straight into their static
// controls once a second while the test runs and the page is shown.
#pragma once
#include <windows.h>

#include "qxui/propsheet.h"
#include "diag/stat_series.h"

// Display types (combo 1039).
inline constexpr int HISTORY_SNR = 0;
inline constexpr int HISTORY_SIGNAL_NOISE = 1;
inline constexpr int HISTORY_SNR_RANGE = 2;
inline constexpr int HISTORY_SIGNAL_RANGE = 3;
inline constexpr int HISTORY_NOISE_RANGE = 4;
// Samples a graph shows.
inline constexpr int HISTORY_SHOWN = 60;

// Pens and the brush of the graphs.
struct HistoryPens {
    HPEN black = nullptr, redDotted = nullptr, green = nullptr;
    HBRUSH white = nullptr, greenFill = nullptr;
    void Make();
    void Free();
};

// Where the last frame put things.
struct HistoryGeometry {
    RECT plot{};
    int height = 0; // the bottom of the control's client rectangle
    int step = 0;   // pixels per sample
    int upperY = 0, lowerY = 0;
};

// One graph into a control: the frame for the scale (drawn whole when `frame` is set, else only
// its band erased), then the curves of the display type from the series of one side.
struct HistorySide {
    const StatSeries* signal;
    const StatSeries* noise;
    const StatSeries* snr;
};
void DrawHistoryGraph(HWND control, const HistorySide& side, int displayType, int window,
                      bool frame, const HistoryPens& pens, HistoryGeometry* geometry = nullptr);

class CPgHistory : public CPropertyPage {
public:
    CPgHistory();
    ~CPgHistory() override;

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnApply() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Both graphs, their time axes and scales, from the current partner.
    void DrawHistory();

    // The relabelled Apply button starts or stops logging: the sheet's handler.
    void (*onApply)(void* context) = nullptr;
    void* applyContext = nullptr;

    int DisplayType() const { return m_displayType; }
    int Window() const { return m_window; }
    const HistoryGeometry& Geometry(int side) const { return m_geometry[side]; }

private:
    void SetWindowChoice(int index);

    int m_displayType = HISTORY_SNR;
    int m_window = 1;
    int m_ticksPerSample = 4;
    bool m_frame = true;
    HistoryPens m_pens;
    HistoryGeometry m_geometry[2];
};

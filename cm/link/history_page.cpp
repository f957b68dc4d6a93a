// The link test's history graphs.
#include "link/history_page.h"

#include "diag/diag_engine.h"
#include "core/help.h"
#include "core/oem_settings.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Draws the current link-test partner's local and remote histories as two graphs, either as curves
// or as range bars. DrawHistory refreshes the labels, then has DrawHistoryGraph compute the
// geometry, clear the plot band and draw the chosen series. The flag m_frame ties the page
// together: activation, a new choice or a repaint sets it, the next DrawHistory then draws the
// full frame as well, and clears it. The pens must exist before drawing, so they are made when the
// dialog opens and freed with the page.
constexpr int ID_HELP_COMMAND = 57670;
constexpr int COMBO_TYPE = 1039;
constexpr int COMBO_WINDOW = 1040;
constexpr int GRAPH_LOCAL = 1047;
constexpr int GRAPH_REMOTE = 1048;
// The plot leaves room for the time marks under it.
constexpr int BOTTOM_MARGIN = 5;

bool SnrScale(int displayType) {
    return displayType == HISTORY_SNR || displayType == HISTORY_SNR_RANGE;
}

// The height stands for 110 units with 100 at the top, so at height 220 an SNR of 40 lies at 60 *
// 220 / 110 = 120.
int SnrY(int v, int h) {
    return (100 - v) * h / 110;
}

// A level is its dBm value plus 149, so 149 - level counts the dBm below zero: level 99 is -50 dBm
// and lies at 100 when the height is 220.
int LevelY(int level, int h) {
    return (149 - level) * h / 110;
}

int BarY(int v, int h) {
    return (102 - v) * h / 110;
}

// Computes the geometry on every call, draws border, reference lines and marks only when `frame`
// is set, and clears the band in both cases.
void Frame(HDC dc, const RECT& client, bool snrScale, bool frame, const HistoryPens& pens,
           HistoryGeometry* g) {
    const int h = client.bottom;
    g->height = h;
    g->plot = {client.left + 5, client.top + 1, client.right - 1, client.bottom - BOTTOM_MARGIN};
    const RECT& p = g->plot;
    // Whole pixels per sample; the remainder of the division stays unused at the left edge.
    g->step = (p.right - p.left) / HISTORY_SHOWN;
    // The lines lie one pixel outside the values' limits. Levels 139 and 47 fall on 10/110 and
    // 102/110 of the height, and SNR 92 (139 - 47) and 0 on 8/110 and 100/110. At height 220 the
    // level lines are at 19 and 205.
    g->upperY = (snrScale ? h * 8 / 110 : h * 10 / 110) - 1;
    g->lowerY = (snrScale ? h * 100 / 110 : h * 102 / 110) + 1;
    if (frame) {
        // The former pen and brush are put back at the end, because a GDI object still selected
        // into a device context cannot be deleted.
        HGDIOBJ oldPen = ::SelectObject(dc, pens.black);
        HGDIOBJ oldBrush = ::SelectObject(dc, pens.white);
        ::Rectangle(dc, p.left - 1, p.top - 1, p.right + 1, p.bottom + 1);
        ::SelectObject(dc, pens.redDotted);
        for (int y : {g->upperY, g->lowerY}) {
            ::MoveToEx(dc, p.left, y, nullptr);
            ::LineTo(dc, p.right, y);
        }
        ::SelectObject(dc, pens.black);
        for (int k = 1; k <= 10; ++k) {
            const int y = h * 10 * k / 110;
            ::MoveToEx(dc, p.left - 4, y, nullptr);
            ::LineTo(dc, p.left - 1, y);
        }
        for (int k = 0; k <= 10; ++k) {
            // The same formula as SampleX for every sixth sample, so the marks stand exactly under
            // samples 0, 6, 12 and so on.
            const int x = p.right - g->step * 6 * k - 1;
            ::MoveToEx(dc, x, p.bottom + 1, nullptr);
            ::LineTo(dc, x, p.bottom + 5);
        }
        ::SelectObject(dc, oldBrush);
        ::SelectObject(dc, oldPen);
    }
    // The band between the reference lines, which erases the previous curves.
    const RECT band = {p.left, g->upperY + 1, p.right, g->lowerY};
    // FillRect leaves out the bottom row, so both dotted lines survive the erasing. A very low
    // control can leave no band at all.
    if (band.bottom > band.top)
        ::FillRect(dc, &band, pens.white);
}

// Sample 0, the newest, is at the right edge, and older ones go left by one step each.
int SampleX(const HistoryGeometry& g, int i) {
    return g.plot.right - g.step * i - 1;
}

// Joins neighbouring samples and breaks the curve where the partner did not answer. Since a curve
// is carried on to the gap, even a lone sample shows as a short dash.
void Line(HDC dc, const HistoryGeometry& g, const uint8_t* row, bool snrScale,
          const HistoryPens& pens) {
    HGDIOBJ old = ::SelectObject(dc, pens.black);
    bool drawing = false;
    int lastY = 0;
    for (int i = 0; i < HISTORY_SHOWN; ++i) {
        const int x = SampleX(g, i);
        if (row[i] == HISTORY_NO_DATA) {
            if (drawing)
                ::LineTo(dc, x, lastY); // carried to the gap, then broken
            drawing = false;
            continue;
        }
        const int y = snrScale ? SnrY(row[i], g.height) : LevelY(row[i], g.height);
        if (drawing)
            ::LineTo(dc, x, y);
        else
            ::MoveToEx(dc, x, y, nullptr);
        drawing = true;
        lastY = y;
    }
    ::SelectObject(dc, old);
}

// Draws a bar from minimum to maximum for each sample, with the average as a line across it. The
// window number is used as an index here, so it must already have been checked, as
// DrawHistoryGraph does.
void RangeBars(HDC dc, const HistoryGeometry& g, const StatSeries& s, int window, bool snrScale,
               const HistoryPens& pens) {
    const uint8_t* avg = s.history[window - 1][HIST_AVERAGE];
    const uint8_t* min = s.history[window - 1][HIST_MINIMUM];
    const uint8_t* max = s.history[window - 1][HIST_MAXIMUM];
    // Levels are counted from their lowest value, 47, which makes BarY agree with LevelY: level 99
    // gives 102 - 52 = 50, the same as 149 - 99.
    const int shift = snrScale ? 0 : 47;
    HGDIOBJ old = ::SelectObject(dc, pens.black);
    for (int i = 0; i < HISTORY_SHOWN; ++i) {
        // StepHistory writes the marker to all three rows together, so testing one row is enough.
        if (max[i] == HISTORY_NO_DATA)
            continue;
        const int right = SampleX(g, i);
        const int left = right - g.step + 1;
        // FillRect excludes the right and bottom edges. The added ones make neighbouring bars
        // touch and keep a bar one pixel high when minimum and maximum are equal.
        RECT bar = {left, BarY(max[i] - shift, g.height), right + 1,
                    BarY(min[i] - shift, g.height) + 1};
        ::FillRect(dc, &bar, pens.greenFill);
        if (avg[i] != HISTORY_NO_DATA) {
            const int y = BarY(avg[i] - shift, g.height);
            ::MoveToEx(dc, left, y, nullptr);
            ::LineTo(dc, right + 1, y);
        }
    }
    ::SelectObject(dc, old);
}

void SetText(HWND page, int id, const char* text) {
    HWND control = ::GetDlgItem(page, id);
    char current[64] = "";
    ::GetWindowTextA(control, current, sizeof current);
    // DrawHistory passes the same labels again and again; writing only changed ones avoids
    // needless repainting and flicker.
    if (std::strcmp(current, text) != 0)
        ::SetWindowTextA(control, text);
}

void SetClock(HWND page, int id, time_t t) {
    const tm* local = std::localtime(&t);
    char text[16] = "";
    // A time that cannot be converted leaves the label blank.
    if (local != nullptr)
        std::snprintf(text, sizeof text, "%2d:%02d:%02d", local->tm_hour, local->tm_min,
                      local->tm_sec);
    SetText(page, id, text);
}

} // namespace

// Overwrites the handles without freeing them, so Free must come first when they may already be
// set.
void HistoryPens::Make() {
    black = ::CreatePen(PS_SOLID, 1, RGB(0, 0, 0));
    redDotted = ::CreatePen(PS_DOT, 1, RGB(255, 0, 0));
    green = ::CreatePen(PS_SOLID, 1, RGB(0, 255, 0));
    white = ::CreateSolidBrush(RGB(255, 255, 255));
    greenFill = ::CreateSolidBrush(RGB(0, 255, 0));
}

void HistoryPens::Free() {
    auto drop = [](auto& object) {
        if (object != nullptr)
            ::DeleteObject(object);
        // Cleared so that a second Free, or one before the next Make, does not delete the same
        // handle again.
        object = nullptr;
    };
    drop(black);
    drop(redDotted);
    drop(green);
    drop(white);
    drop(greenFill);
}

void DrawHistoryGraph(HWND control, const HistorySide& side, int displayType, int window,
                      bool frame, const HistoryPens& pens, HistoryGeometry* geometry) {
    // An early return leaves `geometry` as it was.
    if (control == nullptr || window < 1 || window > HISTORY_WINDOWS)
        return;
    RECT client;
    ::GetClientRect(control, &client);
    HDC dc = ::GetDC(control);
    if (dc == nullptr)
        return;
    HistoryGeometry g;
    const bool snr = SnrScale(displayType);
    Frame(dc, client, snr, frame, pens, &g);
    const int h = window - 1;
    switch (displayType) {
    case HISTORY_SNR:
        Line(dc, g, side.snr->history[h][HIST_AVERAGE], true, pens);
        break;
    case HISTORY_SIGNAL_NOISE:
        Line(dc, g, side.signal->history[h][HIST_AVERAGE], false, pens);
        Line(dc, g, side.noise->history[h][HIST_AVERAGE], false, pens);
        break;
    case HISTORY_SNR_RANGE:
        RangeBars(dc, g, *side.snr, window, true, pens);
        break;
    case HISTORY_SIGNAL_RANGE:
        RangeBars(dc, g, *side.signal, window, false, pens);
        break;
    case HISTORY_NOISE_RANGE:
        RangeBars(dc, g, *side.noise, window, false, pens);
        break;
    default:
        break;
    }
    ::ReleaseDC(control, dc);
    if (geometry != nullptr)
        *geometry = g;
}

CPgHistory::CPgHistory() : CPropertyPage(162) {}

CPgHistory::~CPgHistory() {
    m_pens.Free();
}

BOOL CPgHistory::OnInitDialog() {
    const BOOL result = CPropertyPage::OnInitDialog();
    m_displayType = HISTORY_SNR;
    // The choices, untranslated, as the page's own data gives them.
    static const char* const types[] = {"SNR", "Signal/Noise", "SNR range", "Signal range",
                                        "Noise range"};
    static const char* const windows[] = {"1 minute", "1 hour", "24 hour"};
    HWND type = ::GetDlgItem(m_hWnd, COMBO_TYPE);
    HWND span = ::GetDlgItem(m_hWnd, COMBO_WINDOW);
    // The entries are added only to an empty list, so a list that already has some does not get
    // them twice.
    if (::SendMessageA(type, CB_GETCOUNT, 0, 0) <= 0)
        for (const char* t : types)
            ::SendMessageA(type, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    if (::SendMessageA(span, CB_GETCOUNT, 0, 0) <= 0)
        for (const char* t : windows)
            ::SendMessageA(span, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    ::SendMessageA(type, CB_SETCURSEL, 0, 0);
    ::SendMessageA(span, CB_SETCURSEL, 0, 0);
    // Objects from an earlier opening of the dialog would otherwise be lost when Make replaces the
    // handles.
    m_pens.Free();
    m_pens.Make();
    return result;
}

BOOL CPgHistory::OnSetActive() {
    ::SetWindowPos(m_hWnd, nullptr, 12, 65, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    m_frame = true;
    return CPropertyPage::OnSetActive();
}

BOOL CPgHistory::OnApply() {
    if (onApply != nullptr)
        onApply(applyContext);
    return FALSE;
}

// Four ticks make a second, so a sample spans 1 second, 1 minute (240 ticks) or 24 minutes (5760
// ticks). Any other index, including the -1 of an empty selection, chooses the first window.
void CPgHistory::SetWindowChoice(int index) {
    if (index == 1) {
        m_window = 2;
        m_ticksPerSample = 240;
    } else if (index == 2) {
        m_window = 3;
        m_ticksPerSample = 5760;
    } else {
        m_window = 1;
        m_ticksPerSample = 4;
    }
    m_frame = true;
}

BOOL CPgHistory::OnCommand(WPARAM wParam, LPARAM lParam) {
    const int id = LOWORD(wParam);
    const int code = HIWORD(wParam);
    if (code == CBN_SELCHANGE && id == COMBO_TYPE) {
        const LRESULT sel = ::SendMessageA(::GetDlgItem(m_hWnd, COMBO_TYPE), CB_GETCURSEL, 0, 0);
        // The list index serves directly as the display type, so the entries must keep the order
        // of the HISTORY_ constants.
        m_displayType =
            sel >= HISTORY_SNR && sel <= HISTORY_NOISE_RANGE ? static_cast<int>(sel) : HISTORY_SNR;
        m_frame = true;
        return TRUE;
    }
    if (code == CBN_SELCHANGE && id == COMBO_WINDOW) {
        SetWindowChoice(static_cast<int>(
            ::SendMessageA(::GetDlgItem(m_hWnd, COMBO_WINDOW), CB_GETCURSEL, 0, 0)));
        return TRUE;
    }
    if (id == ID_HELP_COMMAND) {
        ShowHelpTopic("CM_LTh.htm", 0x21210);
        return TRUE;
    }
    return CPropertyPage::OnCommand(wParam, lParam);
}

LRESULT CPgHistory::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    const LRESULT result = CPropertyPage::WindowProc(message, wParam, lParam);
    // Nothing is drawn here; the flag makes the next DrawHistory restore the frame that the
    // repaint may have wiped.
    if (message == WM_PAINT)
        m_frame = true;
    return result;
}

void CPgHistory::DrawHistory() {
    if (m_hWnd == nullptr)
        return;
    const time_t now = time(nullptr);
    SetClock(m_hWnd, 1175, now);
    SetClock(m_hWnd, 1177, now);
    // Seconds per sample times 60 samples: 4 ticks give 60 seconds, 240 give 3600 and 5760 give
    // 86400, a full day.
    const time_t span = static_cast<time_t>(m_ticksPerSample / 4) * 60;
    SetClock(m_hWnd, 1174, now - span);
    SetClock(m_hWnd, 1176, now - span);
    const bool snr = SnrScale(m_displayType);
    for (int k = 0; k < 10; ++k) {
        char text[16];
        // Labels for the ten height marks, from the top: 90 down to 0 for SNR, -10 down to -100
        // for dBm.
        std::snprintf(text, sizeof text, "%4d", snr ? 90 - 10 * k : -10 - 10 * k);
        SetText(m_hWnd, 1179 + k, text);
        SetText(m_hWnd, 1190 + k, text);
    }
    const std::string unit = ResString(snr ? IDS_DB : IDS_DBM);
    SetText(m_hWnd, 1178, unit.c_str());
    SetText(m_hWnd, 1189, unit.c_str());
    const LinkTestPartner& p = GetCurrentPartner();
    const HistorySide local = {&p.localSignal, &p.localNoise, &p.localSnr};
    const HistorySide remote = {&p.remoteSignal, &p.remoteNoise, &p.remoteSnr};
    DrawHistoryGraph(::GetDlgItem(m_hWnd, GRAPH_LOCAL), local, m_displayType, m_window, m_frame,
                     m_pens, &m_geometry[0]);
    DrawHistoryGraph(::GetDlgItem(m_hWnd, GRAPH_REMOTE), remote, m_displayType, m_window, m_frame,
                     m_pens, &m_geometry[1]);
    // Cleared only after both graphs, so that each of them gets its frame.
    m_frame = false;
}

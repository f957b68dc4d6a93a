// Cmontst: the site monitor's grid of the selected network's base stations (dialog 151): up to
// seven columns the user chooses, ten rows with a scroll bar, sorted by the first column,
// frozen on request while the air goes on changing, and reset to an empty table.
#pragma once
#include <windows.h>

#include "monitor/site_monitor.h"

#include "qxui/propsheet.h"

#include <string>

inline constexpr int MONITOR_COLUMNS = 7;
inline constexpr int MONITOR_ROWS = 10;
inline constexpr int MONITOR_KINDS = 10;

class Cmontst : public CPropertyPage {
public:
    Cmontst();

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnApply() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    void LayoutMonitorColumns();
    void RefreshMonitorResults();
    void Sort();
    void ToggleFreeze();
    void Scroll(int code, int position);

    int Kind(int position) const { return m_kinds[position]; }
    void SetKind(int position, int kind);
    int TopRow() const { return m_topRow; }
    bool Frozen() const { return m_frozen; }
    HWND Cell(int column, int row) const { return m_cells[column][row]; }
    const MonitorTable& ShownTable() const { return m_frozen ? m_frozenTable : Monitor().live; }

    void (*onApply)(void* context) = nullptr;
    void* applyContext = nullptr;

private:
    void FillMonitorCell(int column, int row, int kind, const MonitorBssEntry* entry);
    void SaveKinds();

    int m_kinds[MONITOR_COLUMNS] = {1, 3, 9, 0, 0, 0, 0};
    std::string m_labels[MONITOR_KINDS];
    int m_widths[MONITOR_KINDS] = {80, 90, 200, 80, 80, 80, 80, 80, 80, 80};
    HWND m_cells[MONITOR_COLUMNS][MONITOR_ROWS] = {};
    // What each cell showed last: a bar painted into a cell stays until the cell is redrawn.
    int m_cellKinds[MONITOR_COLUMNS][MONITOR_ROWS] = {};
    int m_topRow = 0;
    bool m_frozen = false;
    MonitorTable m_frozenTable;
    bool m_learnedName = false;
    std::string m_sortCaption;
};

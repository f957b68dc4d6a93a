// Cmondet: the site monitor's list of the networks heard (dialog 150): the station's own network
// by name, every other one as "Otros", each with its kind, its number of base stations and its
// channels. The network picked here is the one the other pages show.
#pragma once
#include <windows.h>

#include "qxui/propsheet.h"

class CPropertySheet;

// What the network list asks of the sheet it sits in: the header follows the network picked, and
// a click on the list shows the grid.
class MonitorSelectionHost {
public:
    virtual void UpdateMonitorHeader() = 0;
    virtual void ShowResultsPage() = 0;

protected:
    ~MonitorSelectionHost() = default;
};

// Left-aligned report columns with titles from the resource module.
void InsertReportColumns(HWND list, const UINT* titles, const int* widths, int count);

class Cmondet : public CPropertyPage {
public:
    explicit Cmondet(MonitorSelectionHost* sheet);

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;
    BOOL OnApply() override;

    void RefreshNetworkList();
    void FocusStep();
    HWND List() const { return ::GetDlgItem(m_hWnd, 1093); }
    // The remembered item's data (the first entry of its network), -1 none.
    LPARAM SelectedData() const { return m_selectedData; }

    void (*onApply)(void* context) = nullptr;
    void* applyContext = nullptr;

private:
    int FindItemByData(LPARAM data) const;
    void SelectRemembered();

    MonitorSelectionHost* m_sheet;
    // The selected network is remembered by its item data, not by its place in a list that
    // sorts itself.
    LPARAM m_selectedData = -1;
    bool m_focusPending = false;
    bool m_updateNeeded = true;
};

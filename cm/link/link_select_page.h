// Clinksel: the link test's partner selection in a peer-to-peer network (dialog 153): a
// discovery of the stations that answer a group echo, listed with their SNR on both sides; the
// chosen one becomes the test partner.
#pragma once
#include <windows.h>

#include "qxui/propsheet.h"

// What the selection asks of the sheet it sits in: the results, history and log pages leave
// the sheet while a discovery runs and join it once a partner is chosen.
class LinkTestPageHost {
public:
    virtual void AddTestPages() = 0;
    virtual void RemoveTestPages() = 0;

protected:
    ~LinkTestPageHost() = default;
};

class Clinksel : public CPropertyPage {
public:
    explicit Clinksel(LinkTestPageHost* sheet);

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

    void StartScan();
    void RefreshPartnerList();
    void SelectPartnerFromList();
    bool KeepSelection();

    bool focusPending = false;

private:
    HWND List() const { return ::GetDlgItem(m_hWnd, 1033); }
    int SelectedItem() const;

    LinkTestPageHost* m_sheet;
};

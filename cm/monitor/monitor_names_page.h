// Cmonatb: the site monitor's names page (dialog 172): the selected network's base stations by
// address with their names, and the user's own name for an address, kept in "aplist.txt".
#pragma once
#include <windows.h>

#include "qxui/propsheet.h"

#include <cstdint>

class Cmonatb : public CPropertyPage {
public:
    Cmonatb();

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) override;

    void RefreshObservedAddresses();
    void TakeListItem();
    // Stores the edits' name for the edits' address; false when the address text is no address
    // (then nothing is stored and the edits keep their text).
    bool AddToTable();
    HWND List() const { return ::GetDlgItem(m_hWnd, 1036); }

private:
    int m_remembered = -1;
};

// Twelve hexadecimal digits, nothing else, as the six bytes of an address; a refused text
// leaves `address` as it was.
bool ParseAddressText(const char* text, uint8_t* address);

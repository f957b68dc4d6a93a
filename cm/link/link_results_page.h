// Clinkres: the link test's results page (dialog 105): messages sent, received and lost, the
// signal, noise and SNR averages here and at the partner with their bars, and the received
// messages per data rate on both sides; freeze, advice and restart buttons.
#pragma once
#include <windows.h>

#include "qxui/propsheet.h"

#include <string>

class Clinkres : public CPropertyPage {
public:
    Clinkres();

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnApply() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // Once a second while the page is shown.
    void UpdateResults(int replyFlag);

    bool Frozen() const { return m_frozen; }
    // The help topic the advice button opens for the current partner ("" none).
    static const char* AdviceTopic(int replyFlag, DWORD* context);

    void (*onApply)(void* context) = nullptr;
    void* applyContext = nullptr;

private:
    void ShowSide(bool local, int replyFlag);
    void LabelRates(int mask, int label55, int label11, int percent55, int percent11);

    bool m_frozen = false;
    bool m_repainted = false;
    std::string m_shown[2][3];
};

// CRvcSheet: the common look of the Client Manager's tool sheets (diagnostics, link test, site
// monitor): a band of 35 pixels above the tabs for the sheet's own status controls, the buttons
// moved down by as much, and button captions from the resource module.
#pragma once
#include <windows.h>

#include "qxui/propsheet.h"

inline constexpr int SHEET_BAND = 35;
inline constexpr int SHEET_TAB_CONTROL = 12320;
inline constexpr int SHEET_APPLY = 12321;
inline constexpr int SHEET_HELP = 9;

class CRvcSheet : public CPropertySheet {
public:
    CRvcSheet(UINT captionId, CWnd* parent, UINT firstPage = 0);

    BOOL OnInitDialog() override;

    // Shows or hides the control and enables it either way.
    void ShowSheetButton(int id, BOOL show);
    void SetSheetItemText(int id, const char* text);
    // The control's new width, its right edge, top and height kept.
    void SetSheetItemWidth(int id, int width);
};

// The wizard's frame: Close and Enter handled as the wizard's own buttons, Help in the hidden
// Cancel button's place, and the sizes of the frame and its pages in the font in use.
#pragma once
#include <windows.h>

// The property sheet's callback: subclasses and lays out the frame once it is made.
int CALLBACK WizardSheetCallback(HWND frame, UINT message, LPARAM lParam);
// Sizes a page to its template in its own font; the frame grows to hold it.
void FitPage(HWND page, int dialogId);

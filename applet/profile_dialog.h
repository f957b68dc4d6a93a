// The profile dialog (the adapter's profiles: choose, add, edit, delete, and OK to apply the
// choice) and the about box its system menu opens. Both run modally on the entry's thread and
// work on the selected adapter's profile record.
#pragma once
#include <windows.h>

INT_PTR CALLBACK ProfileDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
// The profile dialog's window while it is open, else null.
HWND ProfileDialogWindow();
INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

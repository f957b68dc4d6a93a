// The applet's dialogs: the profile dialog (the adapter's profiles: choose, add, edit, delete),
// the wizard that adds and edits a profile, its pages and the about box. All run modally on the
// entry's thread and work on the selected adapter's profile record.
#pragma once
#include <windows.h>

#include "adapter_list.h"

// The wizard over the selected adapter's current profile: true when it ended with Finish (the
// record then holds the edits, the name among them; the caller saves), false when cancelled.
bool RunProfileWizard(HWND owner);

// The pages in order, the dialog ids they show, and whether page `index` is shown for a record
// on a system (its OS type): the wizard's skip table.
#define WIZARD_PAGE_COUNT 6
extern const int WizardPageDialogs[WIZARD_PAGE_COUNT];
bool WizardPageShown(int index, const AppletProfile& record, int osType);
// The buttons (PSWIZB_…) the page shows.
DWORD WizardPageButtons(int index, const AppletProfile& record, int osType, DWORD busKind);

// Moves a top-level window to (x, y), or centres it on the desktop when it would pass any of the
// desktop's edges there (a negative position counts as passing: a position from a larger
// screen). KeepInsideDesktop does that at the window's own position.
void PlaceInsideDesktop(HWND window, LONG x, LONG y);
void KeepInsideDesktop(HWND window);

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// A warning from the resource instance, in front (MB_ICONWARNING | MB_SETFOREGROUND).
int DialogWarning(HWND owner, UINT textId, UINT captionId);

// The wizard's pages in order, the dialogs they show, and which of them a record on a system
// shows with which buttons: the skip table.
#pragma once
#include <windows.h>

#include "profile_values.h"

#define WIZARD_PAGE_COUNT 6
extern const int WizardPageDialogs[WIZARD_PAGE_COUNT];
// Whether page `index` is shown for a record on a system (its OS type).
bool WizardPageShown(int index, const AppletProfile& record, int osType);
// The buttons (PSWIZB_…) the page shows.
DWORD WizardPageButtons(int index, const AppletProfile& record, int osType, DWORD busKind);

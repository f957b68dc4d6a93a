// The scan dialog (dialog 2012) of the network name page: the names of the networks the scans
// found, one each, for the person to choose from.
#pragma once
#include <windows.h>

#include "items.h"
#include "profile_values.h"

// The list it shows (held with a reference), its window once initialised, and the name chosen.
struct ScanDialog {
    HWND window = nullptr;
    MonitorRef<ScanResultList> list;
    char chosen[PROFILE_SSID_CHARS + 1] = "";
};

// Runs the dialog modally under the active window: IDOK or IDCANCEL; the name chosen is then in
// scan->chosen.
INT_PTR RunScanDialog(ScanDialog* scan);
// Hands the open dialog a new list in place of its old one (nothing when none is open).
void ScanDialogSetList(ScanResultList* list);

// The profile wizard that adds and edits a profile: its six pages in a property sheet over the
// selected adapter's current profile. Runs modally on the entry's thread.
#pragma once
#include <windows.h>

// True when it ended with Finish (the record then holds the edits, the name among them; the
// caller saves), false when cancelled.
bool RunProfileWizard(HWND owner);

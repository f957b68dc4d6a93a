// Where the applet's dialogs, strings and icons come from (its own module, or a resource
// module of another language), its message boxes and its help.
#pragma once
#include <windows.h>

#include <stddef.h>

#include "res/resource.h"

#define APPLET_HELP_FILE "QN" QX_PRODUCT_CODE ".HLP"

// The resource module's file name, "QN<code>NLS.DLL"; false when it does not fit.
bool ResourceModuleName(char* name, size_t size);
// Whether a resource module of product version (major.minor) suits an applet of its own: the
// majors equal, the minors equal once each odd one is raised to the next even number.
bool ProductVersionsMatch(DWORD resourceVersionMs, DWORD appletVersionMs);
// Chooses the resource module (once; only from the applet's own folder) and answers it, or the
// applet's own module.
HINSTANCE ResourceInstance();
// Frees the resource module (the applet's detach).
void FreeResourceModule();

// A message box with text `textId` formatted with the arguments, caption `captionId` (an id
// without text gives an empty caption), from `module`'s string table.
int ResourceMessageBox(HINSTANCE module, UINT textId, HWND owner, UINT captionId, UINT flags, ...);
// A warning from the resource instance, in front (MB_ICONWARNING | MB_SETFOREGROUND).
int DialogWarning(HWND owner, UINT textId, UINT captionId);

// The help file: QN<code>NLS.HLP when the system folder has it, else QN<code>.HLP.
const char* SelectHelpFile();
// The help file's topics of the dialogs' Help buttons.
#define HELP_TOPIC_SCAN_DIALOG 1
#define HELP_TOPIC_NETWORK_NAME_PAGE 106
#define HELP_TOPIC_POWER_PAGE 109
#define HELP_TOPIC_NT_ADAPTER_PAGE 111
#define HELP_TOPIC_ENCRYPTION_PAGE 112
#define HELP_TOPIC_PROFILE_DIALOG 113
#define HELP_TOPIC_SELECT_PROFILE_PAGE 115
#define HELP_TOPIC_TCPIP_PAGE 119

// The Help button of a dialog: its topic. Answers 1.
int ShowAppletHelp(HWND window, DWORD topic);
// F1 on a control: the dialog's control table, (id, context) pairs ended by (0, 0).
void ShowControlHelp(HWND control, const DWORD* table);
// The context of a control in a dialog: high word 0x8000 + dialog id, low word the control.
constexpr DWORD HelpContext(DWORD dialog, DWORD control) {
    return ((0x8000 + dialog) << 16) | (control & 0xFFFF);
}

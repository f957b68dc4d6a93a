// The applet's command layer: what every entry (the Control Panel, the Client Manager's and the
// library's CMConfigure, the installer's NetrovaConfigure) shares. Each entry builds the adapter
// list, runs the installer import, works on the selected adapter and frees the list before it
// returns; between entries the applet keeps only the flags below.
#pragma once
#include <windows.h>

#include "adapter_node.h"
#include "res/resource.h"

// Command words of CMConfigure: the command is the word's second byte, the argument its low
// byte.
#define CM_COMMAND_DIALOG 0x0100
#define CM_COMMAND_PROFILE 0x0200
#define CM_COMMAND_RADIO 0x0300
#define CM_COMMAND_IF_BOTTOM 0x0400
#define CM_COMMAND_IF_TOP 0x0401
#define CM_COMMAND_VARIANT 0x0500
#define CM_COMMAND_MAJOR 0x0501
#define CM_COMMAND_MINOR 0x0502
#define CM_COMMAND_CUR_PROFILE 0x0600
#define CM_COMMAND_NO_OF_ADAPTERS 0x0700
// Every failure answer has this bit. On its own: the command was taken but did not succeed (a
// dialog that could not be created, a profile or radio switch the driver did not take).
#define CM_ERROR 0x8000
#define CM_ERR_COMMAND 0x8001
#define CM_ERR_NO_ADAPTER 0x8002
#define CM_ERR_PROFILE 0x8004
#define CM_ERR_DRIVER 0x8005

// The interface range this applet speaks (what 0x0400 and 0x0401 answer).
#define APPLET_IF_BOTTOM 1
#define APPLET_IF_TOP 1

// RunConfiguration's results.
#define RUN_HANDLED 1   // the command layer stored the answer
#define RUN_CANCELLED 2 // the dialog was cancelled (IDCANCEL)
#define RUN_ALREADY_OPEN 3

// The value that probing for registry rights deletes (it never exists).
#define APPLET_PROBE_VALUE "__##$$##__"
#define APPLET_VERSION_VALUE "version"

// ---- per-entry list ----

// Builds the list when no entry has built it, and runs the import (which sets the show-dialog
// flag). Entries nest (a double click inside an open dialog's loop): only the outermost builds
// and frees. Answers the list count.
int EnsureAdapterList();
void ReleaseAdapterList();
int AppletListCount();

// ---- the commands ----

// Runs a command word that reaches the configuration: the driver check, the profile and
// radio commands, the apply or the profile dialog, the restart question, and the version stamp
// on every path. `owner` null: no owner (the dialog under the active window). Answers a
// RUN_… result (or what the dialog answered); *answer is the command layer's answer.
int RunConfiguration(DWORD word, DWORD* answer, HWND owner);
// The profile and radio commands: 1 when handled (*answer set), 0 for the dialog and apply
// path.
int ExecuteCommand(DWORD word, DWORD* answer);
// The selected adapter's driver (as its driver key names it) is this applet's variant and
// version. An adapter not yet configured has its record reset to the defaults first.
bool CheckDriverVersion(AdapterNode* node);
// Whether the user may change the selected adapter's driver key: opens it with full access,
// making it when it is missing, and deletes the probe value. Answers the no-rights flag.
bool ProbeRegistryAccess();
// The restart question, and the restart on Yes.
void AskRestart();
// "Software\<brand>\Driver" value "version" = "variant.major.minor".
void WriteVersionStamp();
// The wireless configuration service on Windows XP: 1 its state, 2 start, 3 stop.
DWORD ZeroConfigServiceControl(int kind);
// Windows manages this adapter: the Control Panel should not show the applet.
bool ShouldHideApplet();

// The HTML Help control's entry point. The host records every request on the desktop; no help
// window is shown, so the calls that would answer one answer NULL.
#pragma once
#include <windows.h>

#define HH_DISPLAY_TOPIC 0x0000
#define HH_HELP_FINDER 0x0000
#define HH_DISPLAY_TOC 0x0001
#define HH_DISPLAY_INDEX 0x0002
#define HH_DISPLAY_SEARCH 0x0003
#define HH_HELP_CONTEXT 0x000F
#define HH_CLOSE_ALL 0x0012

QX_EXTERN_C_BEGIN
HWND WINAPI HtmlHelpA(HWND hwndCaller, LPCSTR pszFile, UINT uCommand, DWORD_PTR dwData);
QX_EXTERN_C_END

#define HtmlHelp HtmlHelpA

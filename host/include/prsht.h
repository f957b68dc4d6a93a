// comctl32's property sheets: pages from dialog templates, the sheet's buttons, and the
// PSN_ notifications a page's dialog procedure receives.
#pragma once
#include <windows.h>
#include <stddef.h>

struct _PSP;
typedef struct _PSP* HPROPSHEETPAGE;
// Declared ahead of its definition because the callback type takes a pointer to the record, and
// the record in turn holds that callback.
struct _PROPSHEETPAGEA;
// Receives a PSPCB_ code in uMsg. For PSPCB_CREATE a return of zero keeps the page from being
// created.
typedef UINT(CALLBACK* LPFNPSPCALLBACKA)(HWND hwnd, UINT uMsg, struct _PROPSHEETPAGEA* ppsp);
typedef int(CALLBACK* PFNPROPSHEETCALLBACK)(HWND, UINT, LPARAM);
typedef const void* LPCDLGTEMPLATE_PSP;

// Bits for a page's dwFlags. Several of them decide which union member or optional field is read,
// so filling in a field without its bit has no effect.
#define PSP_DEFAULT 0x00000000
#define PSP_DLGINDIRECT 0x00000001
#define PSP_USEHICON 0x00000002
#define PSP_USEICONID 0x00000004
#define PSP_USETITLE 0x00000008
#define PSP_RTLREADING 0x00000010
#define PSP_HASHELP 0x00000020
#define PSP_USEREFPARENT 0x00000040
#define PSP_USECALLBACK 0x00000080
#define PSP_PREMATURE 0x00000400
#define PSP_HIDEHEADER 0x00000800
#define PSP_USEHEADERTITLE 0x00001000
#define PSP_USEHEADERSUBTITLE 0x00002000

#define PSPCB_ADDREF 0
#define PSPCB_RELEASE 1
#define PSPCB_CREATE 2

typedef struct _PROPSHEETPAGEA {
    // Tells the two record layouts apart: sizeof(PROPSHEETPAGEA), or PROPSHEETPAGEA_V1_SIZE for a
    // record that ends before pszHeaderTitle. Header fields must not be read from the shorter one.
    DWORD dwSize;
    DWORD dwFlags;
    HINSTANCE hInstance;
    // A template name or id by default; with PSP_DLGINDIRECT, a pointer to a dialog template
    // already in memory.
    union {
        LPCSTR pszTemplate;
        LPCDLGTEMPLATE_PSP pResource;
    };
    // PSP_USEHICON selects hIcon and PSP_USEICONID selects pszIcon.
    union {
        HICON hIcon;
        LPCSTR pszIcon;
    };
    LPCSTR pszTitle;
    DLGPROC pfnDlgProc;
    LPARAM lParam;
    // Used only with PSP_USECALLBACK, as pcRefParent is only with PSP_USEREFPARENT.
    LPFNPSPCALLBACKA pfnCallback;
    UINT* pcRefParent;
    // The version 1 size is this field's offset, so new fields must not be placed before it.
    LPCSTR pszHeaderTitle;
    LPCSTR pszHeaderSubTitle;
} PROPSHEETPAGEA, *LPPROPSHEETPAGEA;
typedef const PROPSHEETPAGEA* LPCPROPSHEETPAGEA;
typedef PROPSHEETPAGEA PROPSHEETPAGE;
typedef LPPROPSHEETPAGEA LPPROPSHEETPAGE;
typedef LPCPROPSHEETPAGEA LPCPROPSHEETPAGE;

// The size of a page record without the wizard header texts, which older callers pass.
#define PROPSHEETPAGEA_V1_SIZE ((UINT)offsetof(PROPSHEETPAGEA, pszHeaderTitle))

#define PSH_DEFAULT 0x00000000
#define PSH_PROPTITLE 0x00000001
#define PSH_USEHICON 0x00000002
#define PSH_USEICONID 0x00000004
#define PSH_PROPSHEETPAGE 0x00000008
#define PSH_WIZARDHASFINISH 0x00000010
#define PSH_WIZARD 0x00000020
#define PSH_USEPSTARTPAGE 0x00000040
#define PSH_NOAPPLYNOW 0x00000080
#define PSH_USECALLBACK 0x00000100
#define PSH_HASHELP 0x00000200
#define PSH_MODELESS 0x00000400
#define PSH_RTLREADING 0x00000800
#define PSH_WIZARDCONTEXTHELP 0x00001000
#define PSH_WIZARD97 0x01000000
#define PSH_NOCONTEXTHELP 0x02000000

typedef struct _PROPSHEETHEADERA {
    DWORD dwSize;
    DWORD dwFlags;
    HWND hwndParent;
    HINSTANCE hInstance;
    union {
        HICON hIcon;
        LPCSTR pszIcon;
    };
    LPCSTR pszCaption;
    UINT nPages;
    // A zero-based index, or with PSH_USEPSTARTPAGE the page's name.
    union {
        UINT nStartPage;
        LPCSTR pStartPage;
    };
    // With PSH_PROPSHEETPAGE this is an array of nPages records; without it, an array of nPages
    // handles from CreatePropertySheetPage.
    union {
        LPCPROPSHEETPAGEA ppsp;
        HPROPSHEETPAGE* phpage;
    };
    PFNPROPSHEETCALLBACK pfnCallback;
} PROPSHEETHEADERA, *LPPROPSHEETHEADERA;
typedef const PROPSHEETHEADERA* LPCPROPSHEETHEADERA;
typedef PROPSHEETHEADERA PROPSHEETHEADER;
typedef LPPROPSHEETHEADERA LPPROPSHEETHEADER;
typedef LPCPROPSHEETHEADERA LPCPROPSHEETHEADER;

// Codes for the sheet's callback, used with PSH_USECALLBACK. PSCB_PRECREATE arrives before the
// window exists, so its HWND is null.
#define PSCB_INITIALIZED 1
#define PSCB_PRECREATE 2

// Notifications to pages (WM_NOTIFY codes).
#define PSN_FIRST (0U - 200U)
// The codes count down from an unsigned value that wraps: PSN_APPLY is 0U - 202U, or 4294967094,
// which reads as -202 when signed. Compare them as UINT. Offset 4 has no name here.
#define PSN_SETACTIVE (PSN_FIRST - 0)
#define PSN_KILLACTIVE (PSN_FIRST - 1)
#define PSN_APPLY (PSN_FIRST - 2)
#define PSN_RESET (PSN_FIRST - 3)
#define PSN_HELP (PSN_FIRST - 5)
#define PSN_WIZBACK (PSN_FIRST - 6)
#define PSN_WIZNEXT (PSN_FIRST - 7)
#define PSN_WIZFINISH (PSN_FIRST - 8)
#define PSN_QUERYCANCEL (PSN_FIRST - 9)

typedef struct _PSHNOTIFY {
    // Must stay first, so that the lParam of WM_NOTIFY can be read as an NMHDR to check the code
    // and then as a PSHNOTIFY.
    NMHDR hdr;
    LPARAM lParam;
} PSHNOTIFY, *LPPSHNOTIFY;

// A dialog procedure hands these back by storing them in the window's DWL_MSGRESULT and returning
// TRUE; returning the value directly doesn't deliver it.
#define PSNRET_NOERROR 0
#define PSNRET_INVALID 1
#define PSNRET_INVALID_NOCHANGEPAGE 2

// Messages to the sheet.
#define PSM_SETCURSEL (WM_USER + 101)
#define PSM_REMOVEPAGE (WM_USER + 102)
#define PSM_ADDPAGE (WM_USER + 103)
#define PSM_CHANGED (WM_USER + 104)
#define PSM_RESTARTWINDOWS (WM_USER + 105)
#define PSM_REBOOTSYSTEM (WM_USER + 106)
#define PSM_CANCELTOCLOSE (WM_USER + 107)
#define PSM_QUERYSIBLINGS (WM_USER + 108)
#define PSM_UNCHANGED (WM_USER + 109)
#define PSM_APPLY (WM_USER + 110)
#define PSM_SETTITLEA (WM_USER + 111)
#define PSM_SETWIZBUTTONS (WM_USER + 112)
#define PSM_PRESSBUTTON (WM_USER + 113)
#define PSM_SETCURSELID (WM_USER + 114)
#define PSM_SETFINISHTEXTA (WM_USER + 115)
#define PSM_GETTABCONTROL (WM_USER + 116)
#define PSM_ISDIALOGMESSAGE (WM_USER + 117)
#define PSM_GETCURRENTPAGEHWND (WM_USER + 118)
// The numbers here don't follow the listing order: PSM_HWNDTOINDEX, on the next line, is one
// lower.
#define PSM_INDEXTOHWND (WM_USER + 130)
#define PSM_HWNDTOINDEX (WM_USER + 129)
#define PSM_PAGETOINDEX (WM_USER + 131)
#define PSM_INDEXTOPAGE (WM_USER + 132)
#define PSM_GETRESULT (WM_USER + 135)

// Bits that combine in the lParam of PSM_SETWIZBUTTONS: Back and Next together are 0x3.
#define PSWIZB_BACK 0x00000001
#define PSWIZB_NEXT 0x00000002
#define PSWIZB_FINISH 0x00000004
#define PSWIZB_DISABLEDFINISH 0x00000008

// Plain indexes for PSM_PRESSBUTTON, not bits. They don't match the PSWIZB_ values: Finish is 2
// here and 4 there.
#define PSBTN_BACK 0
#define PSBTN_NEXT 1
#define PSBTN_FINISH 2
#define PSBTN_OK 3
#define PSBTN_APPLYNOW 4
#define PSBTN_CANCEL 5
#define PSBTN_HELP 6

#define ID_PSRESTARTWINDOWS 0x2
// Works out to 0x3, so a reboot result also contains the restart bit; test for equality to tell
// the two apart.
#define ID_PSREBOOTSYSTEM (ID_PSRESTARTWINDOWS | 0x1)

// Control ids of the sheet's own windows.
#define IDD_PROPSHEET_TAB 0x3020   // 12320, the tab control
#define IDD_PROPSHEET_APPLY 0x3021 // 12321, the Apply button
#define IDD_PROPSHEET_BACK 0x3023
#define IDD_PROPSHEET_NEXT 0x3024
#define IDD_PROPSHEET_FINISH 0x3025

QX_EXTERN_C_BEGIN
HPROPSHEETPAGE WINAPI CreatePropertySheetPageA(LPCPROPSHEETPAGEA constPropSheetPagePointer);
// For pages that were never handed to a sheet; a sheet destroys its own pages, and a second
// destroy would use a dead handle.
BOOL WINAPI DestroyPropertySheetPage(HPROPSHEETPAGE);
// Pointer-sized because a PSH_MODELESS sheet returns its window handle; a modal one returns a
// result code, with -1 for failure.
INT_PTR WINAPI PropertySheetA(LPCPROPSHEETHEADERA);
QX_EXTERN_C_END

#define CreatePropertySheetPage CreatePropertySheetPageA
#define PropertySheet PropertySheetA

#define PropSheet_AddPage(hDlg, hpage) SendMessageA(hDlg, PSM_ADDPAGE, 0, (LPARAM)(hpage))
#define PropSheet_RemovePage(hDlg, index, hpage)                                                   \
    SendMessageA(hDlg, PSM_REMOVEPAGE, (WPARAM)(index), (LPARAM)(hpage))
#define PropSheet_SetCurSel(hDlg, hpage, index)                                                    \
    SendMessageA(hDlg, PSM_SETCURSEL, (WPARAM)(index), (LPARAM)(hpage))
#define PropSheet_Changed(hDlg, hwnd) SendMessageA(hDlg, PSM_CHANGED, (WPARAM)(hwnd), 0)
#define PropSheet_UnChanged(hDlg, hwnd) SendMessageA(hDlg, PSM_UNCHANGED, (WPARAM)(hwnd), 0)
#define PropSheet_SetWizButtons(hDlg, dwFlags)                                                     \
    PostMessageA(hDlg, PSM_SETWIZBUTTONS, 0, (LPARAM)(dwFlags))
#define PropSheet_PressButton(hDlg, iButton)                                                       \
    PostMessageA(hDlg, PSM_PRESSBUTTON, (WPARAM)(iButton), 0)
#define PropSheet_GetCurrentPageHwnd(hDlg) ((HWND)SendMessageA(hDlg, PSM_GETCURRENTPAGEHWND, 0, 0))
#define PropSheet_GetTabControl(hDlg) ((HWND)SendMessageA(hDlg, PSM_GETTABCONTROL, 0, 0))
#define PropSheet_Apply(hDlg) SendMessageA(hDlg, PSM_APPLY, 0, 0)
#define PropSheet_CancelToClose(hDlg) PostMessageA(hDlg, PSM_CANCELTOCLOSE, 0, 0)

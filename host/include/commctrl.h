// comctl32: the common controls the package uses (list view in report mode, tab control,
// progress bar) and their notifications.
#pragma once
#include <windows.h>

#include "prsht.h"

// Gives the message numbers, flag bits, records and wrapper macros through which a program drives
// list view, tab and progress windows. A caller registers the classes with InitCommonControlsEx,
// creates a window by class name, then sends it messages, many of which carry a pointer to a
// record in LPARAM. In the item and column records a mask field says which other fields count.
// List views and tab controls report back through WM_NOTIFY, with codes that count down from a
// base for each control.
typedef struct tagINITCOMMONCONTROLSEX {
    // The caller sets this to sizeof(INITCOMMONCONTROLSEX) before the call; it tells the callee
    // which layout it was given.
    DWORD dwSize;
    DWORD dwICC;
} INITCOMMONCONTROLSEX, *LPINITCOMMONCONTROLSEX;

#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_TREEVIEW_CLASSES 0x00000002
#define ICC_BAR_CLASSES 0x00000004
#define ICC_TAB_CLASSES 0x00000008
#define ICC_UPDOWN_CLASS 0x00000010
#define ICC_PROGRESS_CLASS 0x00000020
// Covers the low eight bits, so it already includes the list view, tab and progress bits above.
// ICC_STANDARD_CLASSES (0x4000) lies outside it and has to be ORed in separately.
#define ICC_WIN95_CLASSES 0x000000FF
#define ICC_STANDARD_CLASSES 0x00004000

#define WC_LISTVIEWA "SysListView32"
#define WC_LISTVIEW WC_LISTVIEWA
#define WC_TABCONTROLA "SysTabControl32"
#define WC_TABCONTROL WC_TABCONTROLA
#define PROGRESS_CLASSA "msctls_progress32"
#define PROGRESS_CLASS PROGRESS_CLASSA

// Common notifications (WM_NOTIFY codes are negative numbers in a UINT).
#define NM_FIRST (0U - 0U)
#define NM_OUTOFMEMORY (NM_FIRST - 1)
// The unsigned subtraction wraps: 0U - 2 is 0xFFFFFFFE, which reads as -2 in an int. Compare these
// codes with a UINT, since widening one to a 64-bit signed type gives 4294967294 instead of -2.
#define NM_CLICK (NM_FIRST - 2)
#define NM_DBLCLK (NM_FIRST - 3)
#define NM_RETURN (NM_FIRST - 4)
#define NM_RCLICK (NM_FIRST - 5)
#define NM_RDBLCLK (NM_FIRST - 6)
#define NM_SETFOCUS (NM_FIRST - 7)
#define NM_KILLFOCUS (NM_FIRST - 8)

// ---- List view ----
#define LVS_ICON 0x0000
#define LVS_REPORT 0x0001
#define LVS_SMALLICON 0x0002
#define LVS_LIST 0x0003
// The two low bits hold one view number, not separate flags: LVS_LIST (3) equals LVS_REPORT |
// LVS_SMALLICON. Test with (style & LVS_TYPEMASK) == LVS_REPORT, because a plain & with LVS_REPORT
// also matches LVS_LIST, and LVS_ICON is zero.
#define LVS_TYPEMASK 0x0003
#define LVS_SINGLESEL 0x0004
#define LVS_SHOWSELALWAYS 0x0008
#define LVS_SORTASCENDING 0x0010
#define LVS_SORTDESCENDING 0x0020
#define LVS_SHAREIMAGELISTS 0x0040
#define LVS_NOLABELWRAP 0x0080
#define LVS_AUTOARRANGE 0x0100
#define LVS_EDITLABELS 0x0200
#define LVS_NOSCROLL 0x2000
#define LVS_NOCOLUMNHEADER 0x4000
#define LVS_NOSORTHEADER 0x8000

// These bits are set with LVM_SETEXTENDEDLISTVIEWSTYLE, not in the window's style, where the same
// values would mean other things: 0x0004 there is LVS_SINGLESEL.
#define LVS_EX_GRIDLINES 0x00000001
#define LVS_EX_CHECKBOXES 0x00000004
#define LVS_EX_FULLROWSELECT 0x00000020

#define LVM_FIRST 0x1000
#define LVM_GETITEMCOUNT (LVM_FIRST + 4)
#define LVM_GETITEMA (LVM_FIRST + 5)
#define LVM_SETITEMA (LVM_FIRST + 6)
#define LVM_INSERTITEMA (LVM_FIRST + 7)
#define LVM_DELETEITEM (LVM_FIRST + 8)
#define LVM_DELETEALLITEMS (LVM_FIRST + 9)
#define LVM_GETNEXTITEM (LVM_FIRST + 12)
#define LVM_FINDITEMA (LVM_FIRST + 13)
#define LVM_ENSUREVISIBLE (LVM_FIRST + 19)
#define LVM_REDRAWITEMS (LVM_FIRST + 21)
#define LVM_GETCOLUMNA (LVM_FIRST + 25)
#define LVM_SETCOLUMNA (LVM_FIRST + 26)
#define LVM_INSERTCOLUMNA (LVM_FIRST + 27)
#define LVM_DELETECOLUMN (LVM_FIRST + 28)
#define LVM_GETCOLUMNWIDTH (LVM_FIRST + 29)
#define LVM_SETCOLUMNWIDTH (LVM_FIRST + 30)
#define LVM_GETHEADER (LVM_FIRST + 31)
#define LVM_GETTOPINDEX (LVM_FIRST + 39)
#define LVM_GETCOUNTPERPAGE (LVM_FIRST + 40)
#define LVM_SETITEMSTATE (LVM_FIRST + 43)
#define LVM_GETITEMSTATE (LVM_FIRST + 44)
#define LVM_GETITEMTEXTA (LVM_FIRST + 45)
#define LVM_SETITEMTEXTA (LVM_FIRST + 46)
#define LVM_SETITEMCOUNT (LVM_FIRST + 47)
#define LVM_SORTITEMS (LVM_FIRST + 48)
#define LVM_GETSELECTEDCOUNT (LVM_FIRST + 50)
#define LVM_SETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 54)
#define LVM_GETEXTENDEDLISTVIEWSTYLE (LVM_FIRST + 55)
#define LVM_GETSELECTIONMARK (LVM_FIRST + 66)
#define LVM_SETSELECTIONMARK (LVM_FIRST + 67)
// Differs from LVM_SORTITEMS in what the comparison function receives: item indexes here, the
// items' lParam values there.
#define LVM_SORTITEMSEX (LVM_FIRST + 81)

#define LVIF_TEXT 0x0001
#define LVIF_IMAGE 0x0002
#define LVIF_PARAM 0x0004
#define LVIF_STATE 0x0008
#define LVIF_INDENT 0x0010

#define LVIS_FOCUSED 0x0001
#define LVIS_SELECTED 0x0002
#define LVIS_CUT 0x0004
#define LVIS_DROPHILITED 0x0008

#define LVNI_ALL 0x0000
#define LVNI_FOCUSED 0x0001
#define LVNI_SELECTED 0x0002

#define LVCF_FMT 0x0001
#define LVCF_WIDTH 0x0002
#define LVCF_TEXT 0x0004
#define LVCF_SUBITEM 0x0008

#define LVCFMT_LEFT 0x0000
#define LVCFMT_RIGHT 0x0001
#define LVCFMT_CENTER 0x0002

#define LVFI_PARAM 0x0001
#define LVFI_STRING 0x0002
#define LVFI_PARTIAL 0x0008

// Special widths for LVM_SETCOLUMNWIDTH: the first fits the widest item text, the second also
// takes the header text into account.
#define LVSCW_AUTOSIZE (-1)
#define LVSCW_AUTOSIZE_USEHEADER (-2)

#define LVN_FIRST (0U - 100U)
#define LVN_ITEMCHANGING (LVN_FIRST - 0)
// Works out to 0U - 101, which is -101 as an int. It arrives after the change, while
// LVN_ITEMCHANGING arrives before it and can refuse it.
#define LVN_ITEMCHANGED (LVN_FIRST - 1)
#define LVN_INSERTITEM (LVN_FIRST - 2)
#define LVN_DELETEITEM (LVN_FIRST - 3)
#define LVN_DELETEALLITEMS (LVN_FIRST - 4)
#define LVN_COLUMNCLICK (LVN_FIRST - 8)
#define LVN_ITEMACTIVATE (LVN_FIRST - 14)
#define LVN_KEYDOWN (LVN_FIRST - 55)

typedef struct tagLVITEMA {
    // LVIF_ bits naming the fields that are valid on a set or wanted on a get; a field whose bit
    // is clear is ignored.
    UINT mask;
    int iItem;
    // Zero addresses the item itself, and 1 and up address the further columns of report mode. An
    // insert needs zero here; the other columns are filled afterwards.
    int iSubItem;
    UINT state;
    // Selects which bits of state take part, so the others keep their value.
    UINT stateMask;
    LPSTR pszText;
    // Size of the pszText buffer, counted with its terminator, when text is read; it plays no part
    // when text is set.
    int cchTextMax;
    int iImage;
    // Value owned by the application, and what LVM_SORTITEMS hands to the comparison function, so
    // it should identify the row without relying on its index.
    LPARAM lParam;
    int iIndent;
} LVITEMA, *LPLVITEMA;
typedef LVITEMA LVITEM;
typedef LPLVITEMA LPLVITEM;
#define LV_ITEM LVITEM

typedef struct tagLVCOLUMNA {
    UINT mask;
    int fmt;
    int cx;
    LPSTR pszText;
    int cchTextMax;
    int iSubItem;
} LVCOLUMNA, *LPLVCOLUMNA;
typedef LVCOLUMNA LVCOLUMN;
typedef LPLVCOLUMNA LPLVCOLUMN;
#define LV_COLUMN LVCOLUMN

typedef struct tagLVFINDINFOA {
    // LVFI_ bits that choose the search key: LVFI_PARAM compares lParam, LVFI_STRING compares psz,
    // and LVFI_PARTIAL accepts a match on the start of the text.
    UINT flags;
    LPCSTR psz;
    LPARAM lParam;
    POINT pt;
    UINT vkDirection;
} LVFINDINFOA, *LPFINDINFOA;
typedef LVFINDINFOA LVFINDINFO;

typedef struct tagNMLISTVIEW {
    // Must stay first: a WM_NOTIFY handler reads LPARAM as an NMHDR, checks the code, and only
    // then casts the same pointer to this record.
    NMHDR hdr;
    int iItem;
    int iSubItem;
    // Compare with uOldState to catch a transition: a row has just been selected when
    // LVIS_SELECTED is set here and clear there. Testing this field alone also fires when only the
    // focus moves on a selected row.
    UINT uNewState;
    UINT uOldState;
    // LVIF_ bits telling what changed; the two state fields matter when LVIF_STATE is among them.
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
} NMLISTVIEW, *LPNMLISTVIEW;
typedef NMLISTVIEW NM_LISTVIEW;

// Repeats the fields of NMLISTVIEW in the same order and adds uKeyFlags at the end, so code that
// reads only the shared part can use either type. Keep the two in step.
typedef struct tagNMITEMACTIVATE {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
    UINT uKeyFlags;
} NMITEMACTIVATE, *LPNMITEMACTIVATE;

// The first two arguments describe the items being compared and the third is the lPrm given to the
// sort. The result is negative, zero or positive, as with strcmp.
typedef int(CALLBACK* PFNLVCOMPARE)(LPARAM, LPARAM, LPARAM);

#define ListView_GetItemCount(hwnd) ((int)SendMessageA((hwnd), LVM_GETITEMCOUNT, 0, 0))
// Yields the index the new item really got, or -1 on failure. Use that index for later calls,
// since a sorted list may not honour iItem.
#define ListView_InsertItem(hwnd, pitem)                                                           \
    ((int)SendMessageA((hwnd), LVM_INSERTITEMA, 0, (LPARAM)(const LVITEMA*)(pitem)))
// Later items move down by one, so a loop that removes several should run from the highest index
// to the lowest.
#define ListView_DeleteItem(hwnd, i)                                                               \
    ((BOOL)SendMessageA((hwnd), LVM_DELETEITEM, (WPARAM)(int)(i), 0))
#define ListView_DeleteAllItems(hwnd) ((BOOL)SendMessageA((hwnd), LVM_DELETEALLITEMS, 0, 0))
#define ListView_GetItem(hwnd, pitem)                                                              \
    ((BOOL)SendMessageA((hwnd), LVM_GETITEMA, 0, (LPARAM)(LVITEMA*)(pitem)))
#define ListView_SetItem(hwnd, pitem)                                                              \
    ((BOOL)SendMessageA((hwnd), LVM_SETITEMA, 0, (LPARAM)(const LVITEMA*)(pitem)))
// The search begins after item i, so pass -1 to include item 0 and then feed each result back in;
// -1 as the result ends the loop.
#define ListView_GetNextItem(hwnd, i, flags)                                                       \
    ((int)SendMessageA((hwnd), LVM_GETNEXTITEM, (WPARAM)(int)(i), MAKELPARAM((flags), 0)))
#define ListView_InsertColumn(hwnd, iCol, pcol)                                                    \
    ((int)SendMessageA((hwnd), LVM_INSERTCOLUMNA, (WPARAM)(int)(iCol),                             \
                       (LPARAM)(const LVCOLUMNA*)(pcol)))
// MAKELPARAM keeps only 16 bits of cx, so LVSCW_AUTOSIZE (-1) travels as 0xFFFF and has to be read
// back as a signed 16-bit value.
#define ListView_SetColumnWidth(hwnd, iCol, cx)                                                    \
    ((BOOL)SendMessageA((hwnd), LVM_SETCOLUMNWIDTH, (WPARAM)(int)(iCol), MAKELPARAM((cx), 0)))
// The caller's value goes in WPARAM and the function in LPARAM, the reverse of the macro's
// argument order.
#define ListView_SortItems(hwnd, pfnCompare, lPrm)                                                 \
    ((BOOL)SendMessageA((hwnd), LVM_SORTITEMS, (WPARAM)(LPARAM)(lPrm),                             \
                        (LPARAM)(PFNLVCOMPARE)(pfnCompare)))
#define ListView_GetSelectedCount(hwnd) ((UINT)SendMessageA((hwnd), LVM_GETSELECTEDCOUNT, 0, 0))
// The zero WPARAM means no mask, so ex replaces the whole set: passing only LVS_EX_GRIDLINES
// clears an earlier LVS_EX_FULLROWSELECT. Combine all the wanted bits in one call.
#define ListView_SetExtendedListViewStyle(hwnd, ex)                                                \
    ((DWORD)SendMessageA((hwnd), LVM_SETEXTENDEDLISTVIEWSTYLE, 0, (LPARAM)(ex)))
#define ListView_EnsureVisible(hwnd, i, fPartialOK)                                                \
    ((BOOL)SendMessageA((hwnd), LVM_ENSUREVISIBLE, (WPARAM)(int)(i), MAKELPARAM((fPartialOK), 0)))
// These two evaluate to nothing useful: as in the real header they are statements.
#define ListView_SetItemText(hwnd, i, iSub, text)                                                  \
    do {                                                                                           \
        LVITEMA qx_lvi_;                                                                           \
        qx_lvi_.iSubItem = (iSub);                                                                 \
        qx_lvi_.pszText = (text);                                                                  \
        SendMessageA((hwnd), LVM_SETITEMTEXTA, (WPARAM)(i), (LPARAM)&qx_lvi_);                     \
    } while (0)
// Only bits in mask change: data 0 with mask LVIS_SELECTED deselects, while data LVIS_SELECTED
// with mask 0 does nothing. An index of -1 applies the change to all items. The record's mask
// field is left unset because this message does not use it.
#define ListView_SetItemState(hwnd, i, data, mask)                                                 \
    do {                                                                                           \
        LVITEMA qx_lvi_;                                                                           \
        qx_lvi_.stateMask = (mask);                                                                \
        qx_lvi_.state = (data);                                                                    \
        SendMessageA((hwnd), LVM_SETITEMSTATE, (WPARAM)(i), (LPARAM)&qx_lvi_);                     \
    } while (0)
// The text length returned by the message is dropped; send LVM_GETITEMTEXTA directly when it is
// needed. cch is the full buffer size including the terminator.
#define ListView_GetItemText(hwnd, i, iSub, text, cch)                                             \
    do {                                                                                           \
        LVITEMA qx_lvi_;                                                                           \
        qx_lvi_.iSubItem = (iSub);                                                                 \
        qx_lvi_.cchTextMax = (cch);                                                                \
        qx_lvi_.pszText = (text);                                                                  \
        SendMessageA((hwnd), LVM_GETITEMTEXTA, (WPARAM)(i), (LPARAM)&qx_lvi_);                     \
    } while (0)

// ---- Tab control ----
#define TCS_TABS 0x0000
#define TCS_MULTILINE 0x0200
#define TCS_FOCUSNEVER 0x8000

#define TCM_FIRST 0x1300
#define TCM_GETITEMCOUNT (TCM_FIRST + 4)
#define TCM_GETITEMA (TCM_FIRST + 5)
#define TCM_SETITEMA (TCM_FIRST + 6)
#define TCM_INSERTITEMA (TCM_FIRST + 7)
#define TCM_DELETEITEM (TCM_FIRST + 8)
#define TCM_DELETEALLITEMS (TCM_FIRST + 9)
#define TCM_GETCURSEL (TCM_FIRST + 11)
#define TCM_SETCURSEL (TCM_FIRST + 12)
// WPARAM picks the direction: TRUE turns a display area into the window rectangle it needs, FALSE
// turns a window rectangle into the area left for page content.
#define TCM_ADJUSTRECT (TCM_FIRST + 40)
#define TCM_GETCURFOCUS (TCM_FIRST + 47)
#define TCM_SETCURFOCUS (TCM_FIRST + 48)

#define TCIF_TEXT 0x0001
#define TCIF_IMAGE 0x0002
// Not the value of LVIF_PARAM (0x0004): 0x0008 is LVIF_STATE for a list view, so mixing the two
// families compiles but selects the wrong field.
#define TCIF_PARAM 0x0008
#define TCIF_STATE 0x0010

typedef struct tagTCITEMA {
    UINT mask;
    DWORD dwState;
    DWORD dwStateMask;
    LPSTR pszText;
    int cchTextMax;
    int iImage;
    LPARAM lParam;
} TCITEMA, *LPTCITEMA;
typedef TCITEMA TCITEM;
#define TC_ITEM TCITEM

#define TCN_FIRST (0U - 550U)
#define TCN_SELCHANGE (TCN_FIRST - 1)
// Sent before the switch, and a TRUE result keeps the current tab; TCN_SELCHANGE follows once the
// new tab is selected.
#define TCN_SELCHANGING (TCN_FIRST - 2)

// ---- Progress bar ----
#define PBS_SMOOTH 0x01
#define PBS_VERTICAL 0x04

// Packs both limits into LPARAM as 16-bit halves; PBM_SETRANGE32 passes them as full values in
// WPARAM and LPARAM. Numbers based on WM_USER have meaning only for this window class.
#define PBM_SETRANGE (WM_USER + 1)
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)

typedef struct {
    int iLow;
    int iHigh;
} PBRANGE, *PPBRANGE;

QX_EXTERN_C_BEGIN
void WINAPI InitCommonControls(void);
// Returns FALSE on failure, in which case creating a window of a requested class may fail too.
BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);
QX_EXTERN_C_END

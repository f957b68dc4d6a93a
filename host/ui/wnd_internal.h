// What the library's window, dialog and sheet code share: binding objects to handles and
// running a message through an object.
#pragma once
#include "qxui/wnd.h"

struct WndAccess {
    static bool& Temporary(CWnd* pWnd) { return pWnd->m_bTemporary; }
    static WNDPROC& Super(CWnd* pWnd) { return pWnd->m_pfnSuper; }
};

namespace qxui {

// Enters the object in the handle map for hWnd (FALSE when the handle has one already).
BOOL BindHandle(CWnd* pWnd, HWND hWnd);
void UnbindHandle(HWND hWnd);
// Makes the library's procedure the window's, keeping the old one as the object's default.
void HookProcedure(CWnd* pWnd, HWND hWnd);

// Runs one message through the object: WindowProc, then the clean-up after WM_NCDESTROY.
LRESULT DispatchToObject(CWnd* pWnd, HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// A dialog procedure's answer for a message the object handled: the value itself for the
// messages whose dialog-procedure answer is the result, else TRUE with DWLP_MSGRESULT set.
INT_PTR DialogAnswer(HWND hWnd, UINT message, LRESULT lResult);

// TRUE while the object's default processing for hWnd runs, so that a dialog procedure
// reached from it declines instead of handing the message to the object a second time.
bool InDefaultFor(HWND hWnd);

// The dialog procedure of the library's dialogs and pages, given the object to bind when the
// window has none yet (NULL: decline). Once bound, the window procedure is the library's and
// the dialog manager's own handling is the object's default; when that default calls the
// dialog procedure, it declines so the dialog manager goes on. A message the dialog manager
// hands to the dialog procedure directly (not through the window procedure) still reaches
// the object.
INT_PTR DialogProcFor(CWnd* pNew, HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// The object the next dialog created on this thread belongs to (DoModal and Create set it;
// the dialog procedure takes it on the dialog's first message).
CWnd*& PendingDialog();

} // namespace qxui

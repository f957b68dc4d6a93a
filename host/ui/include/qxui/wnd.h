// CWnd: a C++ object bound to a window handle. The window's procedure is replaced by the
// library's, which finds the object through a handle map and dispatches the message through
// WindowProc: the virtual OnCommand / OnNotify first for WM_COMMAND / WM_NOTIFY, then the
// class's message map (most derived table first), and whatever no one handled goes to the
// window's previous procedure (DefWindowProc for the library's own windows, the dialog or
// control procedure for windows it subclassed).
//
// Handlers such as OnDestroy or OnTimer are plain members that call Default(); a class
// handles the message by declaring its own member of that name and a message-map entry.
#pragma once
#include <windows.h>

#include <string>

#include "qxui/msgmap.h"

// The command the framework sends for Help (the Help button of a sheet, F1 in a dialog).
#ifndef ID_HELP
#define ID_HELP 0xE146
#endif

class CWnd {
public:
    CWnd();
    // Destroys a window that is still bound to this object.
    virtual ~CWnd();
    CWnd(const CWnd&) = delete;
    CWnd& operator=(const CWnd&) = delete;

    HWND m_hWnd;

    HWND GetSafeHwnd() const { return m_hWnd; }
    operator HWND() const { return m_hWnd; }

    // The object bound to a window: a permanent one (created or attached by the library), or
    // else a wrapper kept for that handle (valid as long as the window exists). NULL for NULL.
    static CWnd* FromHandle(HWND hWnd);
    // Only objects bound to the window by the library; NULL for any other handle.
    static CWnd* FromHandlePermanent(HWND hWnd);

    // Binds this object to an existing window without changing its procedure (no messages
    // reach the object); Detach undoes it and returns the handle.
    BOOL Attach(HWND hWnd);
    HWND Detach();
    // Binds this object to an existing window and routes its messages through the object,
    // with the window's own procedure as the default.
    BOOL SubclassWindow(HWND hWnd);
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    HWND UnsubclassWindow();

    // Creates a window of the library's own class (lpszClassName NULL) or of a named class;
    // the object receives every message from the first, WM_NCCREATE and WM_CREATE included,
    // when the class is the library's, and everything after creation otherwise.
    BOOL CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle,
                  int x, int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                  LPVOID lpParam = nullptr);
    BOOL Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                CWnd* pParentWnd, UINT nID);
    virtual BOOL DestroyWindow();

    // The message the object is handling now goes to the default procedure.
    LRESULT Default();
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    // Looks the message up in the message maps; TRUE with *pResult when handled.
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // WM_COMMAND: TRUE when handled. The default looks the command up in the message maps.
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // WM_NOTIFY: TRUE with *pResult when handled. The default looks it up in the maps.
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // Lets the object see a message from the message loop before it is dispatched; TRUE when
    // it was consumed.
    virtual BOOL PreTranslateMessage(MSG* pMsg);
    // Called after the window is gone (WM_NCDESTROY); the object is no longer bound.
    virtual void PostNcDestroy();

    // Window handlers that a class may hide with its own and a message-map entry.
    int OnCreate(LPCREATESTRUCTA lpCreateStruct);
    void OnDestroy();
    void OnClose();
    void OnPaint();
    void OnTimer(UINT_PTR nIDEvent);
    BOOL OnHelpInfo(HELPINFO* pHelpInfo);
    void OnSize(UINT nType, int cx, int cy);
    void OnSysCommand(UINT nID, LPARAM lParam);

    // Thin wrappers over the window functions, on this object's window.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr);
    BOOL KillTimer(UINT_PTR nIDEvent);
    void SetWindowText(LPCSTR lpszString);
    int GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const;
    std::string GetWindowText() const;
    int GetWindowTextLength() const;
    CWnd* GetDlgItem(int nID) const;
    int GetDlgCtrlID() const;
    void SetDlgItemText(int nID, LPCSTR lpszString);
    int GetDlgItemText(int nID, LPSTR lpStr, int nMaxCount) const;
    std::string GetDlgItemText(int nID) const;
    void SetDlgItemInt(int nID, UINT nValue, BOOL bSigned = TRUE);
    UINT GetDlgItemInt(int nID, BOOL* lpTrans = nullptr, BOOL bSigned = TRUE) const;
    void CheckDlgButton(int nIDButton, UINT nCheck);
    UINT IsDlgButtonChecked(int nIDButton) const;
    LRESULT SendDlgItemMessage(int nID, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL ShowWindow(int nCmdShow);
    BOOL EnableWindow(BOOL bEnable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL IsWindowVisible() const;
    BOOL IsIconic() const;
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
    void MoveWindow(LPCRECT lpRect, BOOL bRepaint = TRUE);
    BOOL SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags);
    void GetWindowRect(LPRECT lpRect) const;
    void GetClientRect(LPRECT lpRect) const;
    void ScreenToClient(LPPOINT lpPoint) const;
    void ScreenToClient(LPRECT lpRect) const;
    void ClientToScreen(LPPOINT lpPoint) const;
    void ClientToScreen(LPRECT lpRect) const;
    // Centres the window over its owner (or the work area when it has none).
    void CenterWindow(CWnd* pAlternateOwner = nullptr);
    BOOL SetForegroundWindow();
    void BringWindowToTop();
    CWnd* SetFocus();
    CWnd* GetParent() const;
    HFONT GetFont() const;
    void SetFont(HFONT hFont, BOOL bRedraw = TRUE);
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    HMENU GetMenu() const;
    HMENU GetSystemMenu(BOOL bRevert) const;
    void Invalidate(BOOL bErase = TRUE);
    void UpdateWindow();
    int MessageBox(LPCSTR lpszText, LPCSTR lpszCaption = nullptr, UINT nType = MB_OK);

protected:
    // Tables of this class; QX_DECLARE_MESSAGE_MAP in a derived class overrides both.
    static const ::qxui::MsgMap* GetThisMessageMap();
    virtual const ::qxui::MsgMap* GetMessageMap() const;

    // The procedure messages go to by default (the window's own before the library bound it).
    WNDPROC m_pfnSuper;

private:
    friend struct WndAccess;
    bool m_bTemporary;
};

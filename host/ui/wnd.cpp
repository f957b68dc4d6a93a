// Window objects: the handle map, the library's window procedure and message-map dispatch.
#include "qxui/wnd.h"

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "qxui/app.h"
#include "wnd_internal.h"

namespace qxui {
namespace {

// Handle maps are process-wide (a window may be touched from any thread of its process) and
// guarded by a lock held only for the lookup itself, never across a window call.
struct HandleMaps {
    std::mutex lock;
    // Objects that a program bound to a window, not owned by the map. FromHandle looks here first,
    // so a handle that gains an object after a wrapper was made for it gives the object from then
    // on.
    std::unordered_map<HWND, CWnd*> permanent;
    std::unordered_map<HWND, std::unique_ptr<CWnd>> temporary;
};

HandleMaps& Maps() {
    static HandleMaps maps;
    return maps;
}

// The message each thread is handling now, for Default(), and the handle whose default
// processing runs (see InDefaultFor).
struct CurrentMessage {
    CWnd* pWnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};
thread_local CurrentMessage t_current;
thread_local HWND t_hWndInDefault = nullptr;
thread_local int t_nDispatchDepth = 0;
// The object CreateEx is creating with the library's own class.
thread_local CWnd* t_pCreating = nullptr;
thread_local CWnd* t_pPendingDialog = nullptr;

// Wrappers for windows no object owns are kept while their windows exist; once a good number
// has gathered, those of destroyed windows go at the end of an outermost dispatch, when no
// handler can still hold one.
constexpr size_t TEMPORARY_PRUNE_AT = 64;

// Works in three parts so that IsWindow is called without the lock: copy the handles, test them,
// then take out those that are gone. Each is looked up again in the last part, as the map may have
// changed in between.
void PruneTemporaries() {
    HandleMaps& maps = Maps();
    std::vector<HWND> handles;
    {
        std::lock_guard<std::mutex> guard(maps.lock);
        if (maps.temporary.size() < TEMPORARY_PRUNE_AT)
            return;
        for (auto& entry : maps.temporary)
            handles.push_back(entry.first);
    }
    std::vector<HWND> gone;
    for (HWND h : handles)
        if (!::IsWindow(h))
            gone.push_back(h);
    // Declared outside the locked block, so the wrappers are destroyed after the lock is released.
    // The mutex is not recursive, and CWnd's destructor can reach FromHandlePermanent, which takes
    // it.
    std::vector<std::unique_ptr<CWnd>> doomed;
    {
        std::lock_guard<std::mutex> guard(maps.lock);
        for (HWND h : gone) {
            auto it = maps.temporary.find(h);
            if (it != maps.temporary.end()) {
                doomed.push_back(std::move(it->second));
                maps.temporary.erase(it);
            }
        }
    }
    for (auto& p : doomed)
        p->m_hWnd = nullptr;
}

const char OWN_CLASS_NAME[] = "QxUiWindow";

LRESULT CALLBACK LibraryWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
    if (pWnd == nullptr && t_pCreating != nullptr) {
        // The first message of a window CreateEx makes with the library's class.
        pWnd = t_pCreating;
        // Cleared at once, so that a window which a handler creates during this creation is not
        // bound to the same object.
        t_pCreating = nullptr;
        BindHandle(pWnd, hWnd);
        WndAccess::Super(pWnd) = nullptr;
    }
    // A window of the library's class can be without an object, for instance after Detach. It then
    // gets the system's default processing.
    if (pWnd == nullptr)
        return ::DefWindowProcA(hWnd, message, wParam, lParam);
    return DispatchToObject(pWnd, hWnd, message, wParam, lParam);
}

BOOL RegisterOwnClass() {
    HINSTANCE hInstance = QxGetInstanceHandle();
    WNDCLASSA wc = {};
    // The class is registered once per instance handle. Later calls find it here and succeed
    // without registering it again.
    if (::GetClassInfoA(hInstance, OWN_CLASS_NAME, &wc))
        return TRUE;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = LibraryWndProc;
    wc.hInstance = hInstance;
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    wc.lpszClassName = OWN_CLASS_NAME;
    return ::RegisterClassA(&wc) != 0;
}

// The first entry that matches, walking the class's own table before its base's.
template <class Match> const MsgMapEntry* FindEntry(const MsgMap* pMap, Match match) {
    // The walk ends at a map with no base function, such as CWnd's own. Because the derived table
    // comes first, its entry hides one for the same message in a base class.
    for (; pMap != nullptr; pMap = pMap->pfnGetBaseMap != nullptr ? pMap->pfnGetBaseMap() : nullptr)
        for (const MsgMapEntry* e = pMap->pEntries; e->nKind != MSGMAP_END; ++e)
            if (match(*e))
                return e;
    return nullptr;
}

} // namespace

// Fails when the handle already has an object, and leaves both that binding and pWnd as they were.
// A handle therefore has at most one permanent object.
BOOL BindHandle(CWnd* pWnd, HWND hWnd) {
    HandleMaps& maps = Maps();
    std::lock_guard<std::mutex> guard(maps.lock);
    if (!maps.permanent.emplace(hWnd, pWnd).second)
        return FALSE;
    pWnd->m_hWnd = hWnd;
    return TRUE;
}

void UnbindHandle(HWND hWnd) {
    HandleMaps& maps = Maps();
    std::lock_guard<std::mutex> guard(maps.lock);
    maps.permanent.erase(hWnd);
}

// Puts LibraryWndProc in front of the window's procedure and keeps the old one for DefWindowProc.
// A window that already has LibraryWndProc is left alone: saved as its own predecessor, it would
// call itself without end.
void HookProcedure(CWnd* pWnd, HWND hWnd) {
    WNDPROC pfnOld = reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(hWnd, GWLP_WNDPROC));
    if (pfnOld != LibraryWndProc) {
        ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(LibraryWndProc));
        WndAccess::Super(pWnd) = pfnOld;
    }
}

// Runs one message through the object. Handlers can send further messages, so the thread's current
// message and default mark are saved first and restored at the end; Default() in the outer handler
// then still finds its own message.
LRESULT DispatchToObject(CWnd* pWnd, HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    CurrentMessage saved = t_current;
    HWND hSavedDefault = t_hWndInDefault;
    t_current = {pWnd, message, wParam, lParam};
    t_hWndInDefault = nullptr;
    ++t_nDispatchDepth;
    LRESULT lResult = pWnd->WindowProc(message, wParam, lParam);
    // WM_NCDESTROY is the last message a window gets, so the object lets go of it here, after its
    // handlers have run. The handle comparison skips an object that a handler has already
    // detached.
    if (message == WM_NCDESTROY && pWnd->m_hWnd == hWnd) {
        UnbindHandle(hWnd);
        pWnd->m_hWnd = nullptr;
        WndAccess::Super(pWnd) = nullptr;
        CWinApp* pApp = QxGetApp();
        if (pApp != nullptr && pApp->m_pMainWnd == pWnd) {
            pApp->m_pMainWnd = nullptr;
            // Quit is posted only while m_bRunning is set, because a WM_QUIT left in the queue
            // would end the thread's next message loop.
            if (pApp->m_bRunning)
                ::PostQuitMessage(0);
        }
        // The handle is already unbound and null, so a delete in here does not make the destructor
        // destroy the window again. After this call pWnd must not be used; the lines below touch
        // thread state only.
        pWnd->PostNcDestroy(); // may delete the object
    }
    --t_nDispatchDepth;
    t_current = saved;
    t_hWndInDefault = hSavedDefault;
    if (t_nDispatchDepth == 0)
        PruneTemporaries();
    return lResult;
}

// Turns a handler's result into what a dialog procedure must return. For the messages listed
// Windows takes the return value itself as the answer; for others it reads DWLP_MSGRESULT, and
// TRUE says that the message was handled.
INT_PTR DialogAnswer(HWND hWnd, UINT message, LRESULT lResult) {
    switch (message) {
    case WM_INITDIALOG:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_QUERYDRAGICON:
        return static_cast<INT_PTR>(lResult);
    default:
        ::SetWindowLongPtrA(hWnd, DWLP_MSGRESULT, static_cast<LONG_PTR>(lResult));
        return TRUE;
    }
}

// True while DefWindowProc is passing a message of this window on. A message dispatched to an
// object in the meantime clears the mark for its own duration, so its handlers do not count as
// being inside the outer default processing.
bool InDefaultFor(HWND hWnd) {
    return hWnd != nullptr && t_hWndInDefault == hWnd;
}

// Returns the thread's slot by reference, so a caller can both read and set it. Each thread has
// its own.
CWnd*& PendingDialog() {
    return t_pPendingDialog;
}

} // namespace qxui

using namespace qxui;

CWnd::CWnd() : m_hWnd(nullptr), m_pfnSuper(nullptr), m_bTemporary(false) {}

// Destroys a window still bound to this object; a temporary wrapper never does. The derived part
// is already gone here, so messages sent during the destruction no longer reach a derived class's
// overrides.
CWnd::~CWnd() {
    if (m_hWnd != nullptr && !m_bTemporary && FromHandlePermanent(m_hWnd) == this)
        DestroyWindow();
}

CWnd* CWnd::FromHandlePermanent(HWND hWnd) {
    if (hWnd == nullptr)
        return nullptr;
    HandleMaps& maps = Maps();
    std::lock_guard<std::mutex> guard(maps.lock);
    auto it = maps.permanent.find(hWnd);
    return it == maps.permanent.end() ? nullptr : it->second;
}

// Gives the bound object, or else one wrapper per handle, made on first use. The map owns the
// wrapper and may free it once the window is gone, so callers must not delete it or keep it beyond
// the current handler.
CWnd* CWnd::FromHandle(HWND hWnd) {
    if (hWnd == nullptr)
        return nullptr;
    HandleMaps& maps = Maps();
    std::lock_guard<std::mutex> guard(maps.lock);
    auto it = maps.permanent.find(hWnd);
    if (it != maps.permanent.end())
        return it->second;
    std::unique_ptr<CWnd>& temp = maps.temporary[hWnd];
    if (!temp) {
        temp = std::make_unique<CWnd>();
        temp->m_hWnd = hWnd;
        temp->m_bTemporary = true;
    }
    return temp.get();
}

// Binds the object for lookups and calls only. Messages do not reach it unless the window's
// procedure is LibraryWndProc, which SubclassWindow sees to.
BOOL CWnd::Attach(HWND hWnd) {
    if (m_hWnd != nullptr || hWnd == nullptr)
        return FALSE;
    return BindHandle(this, hWnd);
}

HWND CWnd::Detach() {
    HWND hWnd = m_hWnd;
    if (hWnd != nullptr)
        UnbindHandle(hWnd);
    m_hWnd = nullptr;
    return hWnd;
}

// The object is bound before the procedure is replaced, so the first message through
// LibraryWndProc already finds it.
BOOL CWnd::SubclassWindow(HWND hWnd) {
    if (!Attach(hWnd))
        return FALSE;
    HookProcedure(this, hWnd);
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    if (pParent == nullptr || pParent->m_hWnd == nullptr)
        return FALSE;
    HWND hControl = ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID));
    return hControl != nullptr && SubclassWindow(hControl);
}

// Puts the old procedure back before unbinding. In the other order, messages in between would find
// no object and go to DefWindowProcA, not to the control's own procedure.
HWND CWnd::UnsubclassWindow() {
    if (m_hWnd == nullptr)
        return nullptr;
    if (m_pfnSuper != nullptr)
        ::SetWindowLongPtrA(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    m_pfnSuper = nullptr;
    return Detach();
}

// Creates a window and makes this object its owner in one of two ways. With a null class name the
// object is bound at the window's first message; with another class it takes over only after
// creation, so it does not see the creation messages.
BOOL CWnd::CreateEx(DWORD dwExStyle, LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle,
                    int x, int y, int nWidth, int nHeight, HWND hWndParent, HMENU nIDorHMenu,
                    LPVOID lpParam) {
    if (m_hWnd != nullptr)
        return FALSE;
    bool bOwnClass = lpszClassName == nullptr;
    if (bOwnClass) {
        if (!RegisterOwnClass())
            return FALSE;
        lpszClassName = OWN_CLASS_NAME;
    }
    CWnd* pSaved = t_pCreating;
    if (bOwnClass)
        t_pCreating = this;
    HWND hWnd = ::CreateWindowExA(dwExStyle, lpszClassName, lpszWindowName, dwStyle, x, y, nWidth,
                                  nHeight, hWndParent, nIDorHMenu, QxGetInstanceHandle(), lpParam);
    // Restored even when creation fails. If no message came, LibraryWndProc did not clear the
    // slot, and a later window could be bound to this object.
    t_pCreating = pSaved;
    if (hWnd == nullptr)
        return FALSE;
    if (m_hWnd == nullptr && ::IsWindow(hWnd)) {
        // A class not ours: the object takes the window over from here on.
        if (!SubclassWindow(hWnd)) {
            ::DestroyWindow(hWnd);
            return FALSE;
        }
    }
    return m_hWnd == hWnd;
}

BOOL CWnd::Create(LPCSTR lpszClassName, LPCSTR lpszWindowName, DWORD dwStyle, const RECT& rect,
                  CWnd* pParentWnd, UINT nID) {
    HWND hParent = pParentWnd != nullptr ? pParentWnd->m_hWnd : nullptr;
    // WS_CHILD is added only when there is a parent window. For a child, Windows takes the menu
    // argument as the control id, which is why nID is passed as an HMENU.
    return CreateEx(0, lpszClassName, lpszWindowName, dwStyle | (hParent ? WS_CHILD : 0), rect.left,
                    rect.top, rect.right - rect.left, rect.bottom - rect.top, hParent,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)));
}

BOOL CWnd::DestroyWindow() {
    if (m_hWnd == nullptr)
        return FALSE;
    HWND hWnd = m_hWnd;
    // A window whose messages reach the object unbinds it on WM_NCDESTROY, after which the
    // object may be gone (PostNcDestroy may delete it); one only attached is detached here.
    bool bRouted =
        FromHandlePermanent(hWnd) == this &&
        reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(hWnd, GWLP_WNDPROC)) == LibraryWndProc;
    // bRouted had to be worked out first, since the object may be deleted during this call. When
    // it is true, only local variables are used afterwards.
    BOOL bDone = ::DestroyWindow(hWnd);
    // Detaches only if the window is really gone; after a failed destruction the object stays
    // attached.
    if (!bRouted && !::IsWindow(hWnd))
        Detach();
    return bDone;
}

// Repeats the message now being handled with its original parameters. Called on an object that is
// not handling a message on this thread, it does nothing and returns 0.
LRESULT CWnd::Default() {
    if (t_current.pWnd != this || m_hWnd == nullptr)
        return 0;
    return DefWindowProc(t_current.message, t_current.wParam, t_current.lParam);
}

// Passes the message to the procedure the window had before subclassing, or to the system's when
// there is none. Returns 0 when the object has no window, as after a handler has destroyed it.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (m_hWnd == nullptr)
        return 0;
    HWND hSaved = t_hWndInDefault;
    t_hWndInDefault = m_hWnd;
    LRESULT lResult = m_pfnSuper != nullptr
                          ? ::CallWindowProcA(m_pfnSuper, m_hWnd, message, wParam, lParam)
                          : ::DefWindowProcA(m_hWnd, message, wParam, lParam);
    t_hWndInDefault = hSaved;
    return lResult;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT lResult = 0;
    if (!OnWndMsg(message, wParam, lParam, &lResult))
        lResult = DefWindowProc(message, wParam, lParam);
    return lResult;
}

// FALSE means not handled, and WindowProc then runs the default processing. WM_COMMAND and
// WM_NOTIFY go to their own functions, so a plain message entry for either is not looked at.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    *pResult = 0;
    if (message == WM_COMMAND)
        return OnCommand(wParam, lParam);
    if (message == WM_NOTIFY)
        return lParam != 0 && OnNotify(wParam, lParam, pResult);
    const MsgMapEntry* e = FindEntry(GetMessageMap(), [message](const MsgMapEntry& entry) {
        // A registered message's number is read through a pointer at lookup time. While it is
        // still 0 the entry is passed over; otherwise it would match message 0, WM_NULL.
        return (entry.nKind == MSGMAP_MESSAGE && entry.nMessage == message) ||
               (entry.nKind == MSGMAP_REGISTERED && *entry.pnRegistered != 0 &&
                *entry.pnRegistered == message);
    });
    if (e == nullptr)
        return FALSE;
    MsgContext msg = {message, wParam, lParam};
    return e->pfnCall(this, msg, pResult);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT nID = LOWORD(wParam);
    UINT nCode = HIWORD(wParam);
    // An accelerator (code 1, no control) is the same command as its menu item.
    if (lParam == 0 && nCode == 1)
        nCode = 0;
    // An entry covers the ids from nID to nLastID, both included. The code must match too: an
    // accelerator arrives with code 1 and no control and is looked up as 0, while a control's own
    // code 1 stays 1.
    const MsgMapEntry* e = FindEntry(GetMessageMap(), [nCode, nID](const MsgMapEntry& entry) {
        return entry.nKind == MSGMAP_COMMAND && entry.nCode == nCode && nID >= entry.nID &&
               nID <= entry.nLastID;
    });
    if (e != nullptr) {
        MsgContext msg = {WM_COMMAND, wParam, lParam};
        LRESULT lIgnored = 0;
        return e->pfnCall(this, msg, &lIgnored);
    }
    // Reached when no map has an entry for the Help command. Without an application object it
    // counts as not handled.
    if (nID == ID_HELP && nCode == 0) {
        if (CWinApp* pApp = QxGetApp()) {
            pApp->WinHelp(0, HELP_CONTEXT);
            return TRUE;
        }
    }
    return FALSE;
}

// Matches on the sender's id and notification code, both read from the header. OnWndMsg has
// already turned away a null lParam, so a direct caller must not pass one.
BOOL CWnd::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    const NMHDR* pHdr = reinterpret_cast<const NMHDR*>(lParam);
    UINT nID = static_cast<UINT>(pHdr->idFrom);
    const MsgMapEntry* e = FindEntry(GetMessageMap(), [pHdr, nID](const MsgMapEntry& entry) {
        return entry.nKind == MSGMAP_NOTIFY && entry.nCode == pHdr->code && nID >= entry.nID &&
               nID <= entry.nLastID;
    });
    if (e == nullptr)
        return FALSE;
    MsgContext msg = {WM_NOTIFY, wParam, lParam};
    return e->pfnCall(this, msg, pResult);
}

BOOL CWnd::PreTranslateMessage(MSG*) {
    return FALSE;
}

void CWnd::PostNcDestroy() {}

const MsgMap* CWnd::GetThisMessageMap() {
    // The end of the chain of maps: a table with nothing but its end mark, in a map with a null
    // base function.
    static const MsgMapEntry entries[] = {{MSGMAP_END, 0, nullptr, 0, 0, 0, nullptr}};
    static const MsgMap map = {nullptr, &entries[0]};
    return &map;
}

const MsgMap* CWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

// This and the handlers below repeat the current message through Default() and ignore their
// arguments. A derived handler that passes changed values to the base version therefore does not
// change what the default processing sees.
int CWnd::OnCreate(LPCREATESTRUCTA) {
    return static_cast<int>(Default());
}
void CWnd::OnDestroy() {
    Default();
}
void CWnd::OnClose() {
    Default();
}
void CWnd::OnPaint() {
    Default();
}
void CWnd::OnTimer(UINT_PTR) {
    Default();
}
BOOL CWnd::OnHelpInfo(HELPINFO*) {
    return static_cast<BOOL>(Default());
}
void CWnd::OnSize(UINT, int, int) {
    Default();
}
void CWnd::OnSysCommand(UINT, LPARAM) {
    Default();
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer) {
    return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
}
BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    return ::KillTimer(m_hWnd, nIDEvent);
}

void CWnd::SetWindowText(LPCSTR lpszString) {
    ::SetWindowTextA(m_hWnd, lpszString);
}

int CWnd::GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const {
    return ::GetWindowTextA(m_hWnd, lpszStringBuf, nMaxCount);
}

std::string CWnd::GetWindowText() const {
    int nLength = ::GetWindowTextLengthA(m_hWnd);
    if (nLength <= 0)
        return std::string();
    // One character more than the length, for the terminating null: "page" has length 4, needs 5,
    // and is cut back to the 4 copied. The resize also covers a text that turned out shorter than
    // the reported length.
    std::string text(static_cast<size_t>(nLength) + 1, '\0');
    int nGot = ::GetWindowTextA(m_hWnd, text.data(), nLength + 1);
    text.resize(nGot > 0 ? static_cast<size_t>(nGot) : 0);
    return text;
}

int CWnd::GetWindowTextLength() const {
    return ::GetWindowTextLengthA(m_hWnd);
}

// Null when there is no such control, because FromHandle passes a null handle on as null.
// Otherwise the result may be a temporary wrapper, with the lifetime FromHandle gives it.
CWnd* CWnd::GetDlgItem(int nID) const {
    return FromHandle(::GetDlgItem(m_hWnd, nID));
}
int CWnd::GetDlgCtrlID() const {
    return ::GetDlgCtrlID(m_hWnd);
}

void CWnd::SetDlgItemText(int nID, LPCSTR lpszString) {
    ::SetDlgItemTextA(m_hWnd, nID, lpszString);
}

int CWnd::GetDlgItemText(int nID, LPSTR lpStr, int nMaxCount) const {
    return static_cast<int>(::GetDlgItemTextA(m_hWnd, nID, lpStr, nMaxCount));
}

std::string CWnd::GetDlgItemText(int nID) const {
    HWND hItem = ::GetDlgItem(m_hWnd, nID);
    if (hItem == nullptr)
        return std::string();
    return FromHandle(hItem)->GetWindowText();
}

void CWnd::SetDlgItemInt(int nID, UINT nValue, BOOL bSigned) {
    ::SetDlgItemInt(m_hWnd, nID, nValue, bSigned);
}

UINT CWnd::GetDlgItemInt(int nID, BOOL* lpTrans, BOOL bSigned) const {
    return ::GetDlgItemInt(m_hWnd, nID, lpTrans, bSigned);
}

void CWnd::CheckDlgButton(int nIDButton, UINT nCheck) {
    ::CheckDlgButton(m_hWnd, nIDButton, nCheck);
}
UINT CWnd::IsDlgButtonChecked(int nIDButton) const {
    return ::IsDlgButtonChecked(m_hWnd, nIDButton);
}

LRESULT CWnd::SendDlgItemMessage(int nID, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendDlgItemMessageA(m_hWnd, nID, message, wParam, lParam);
}
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageA(m_hWnd, message, wParam, lParam);
}
BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageA(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::ShowWindow(int nCmdShow) {
    return ::ShowWindow(m_hWnd, nCmdShow);
}
BOOL CWnd::EnableWindow(BOOL bEnable) {
    return ::EnableWindow(m_hWnd, bEnable);
}
BOOL CWnd::IsWindowEnabled() const {
    return ::IsWindowEnabled(m_hWnd);
}
BOOL CWnd::IsWindowVisible() const {
    return ::IsWindowVisible(m_hWnd);
}
BOOL CWnd::IsIconic() const {
    return ::IsIconic(m_hWnd);
}

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint) {
    ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
}
void CWnd::MoveWindow(LPCRECT lpRect, BOOL bRepaint) {
    ::MoveWindow(m_hWnd, lpRect->left, lpRect->top, lpRect->right - lpRect->left,
                 lpRect->bottom - lpRect->top, bRepaint);
}

BOOL CWnd::SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
    return ::SetWindowPos(m_hWnd, hWndInsertAfter, x, y, cx, cy, nFlags);
}

void CWnd::GetWindowRect(LPRECT lpRect) const {
    ::GetWindowRect(m_hWnd, lpRect);
}
void CWnd::GetClientRect(LPRECT lpRect) const {
    ::GetClientRect(m_hWnd, lpRect);
}
void CWnd::ScreenToClient(LPPOINT lpPoint) const {
    ::ScreenToClient(m_hWnd, lpPoint);
}
void CWnd::ScreenToClient(LPRECT lpRect) const {
    ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<LPPOINT>(lpRect), 2);
}
void CWnd::ClientToScreen(LPPOINT lpPoint) const {
    ::ClientToScreen(m_hWnd, lpPoint);
}
void CWnd::ClientToScreen(LPRECT lpRect) const {
    ::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<LPPOINT>(lpRect), 2);
}

void CWnd::CenterWindow(CWnd* pAlternateOwner) {
    RECT rcArea = {};
    HWND hOwner =
        pAlternateOwner != nullptr ? pAlternateOwner->m_hWnd : ::GetWindow(m_hWnd, GW_OWNER);
    // A hidden or minimized owner has no useful place on the screen, so the window is then centred
    // in the work area, the desktop without the taskbar.
    if (hOwner != nullptr && ::IsWindowVisible(hOwner) && !::IsIconic(hOwner))
        ::GetWindowRect(hOwner, &rcArea);
    else
        ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &rcArea, 0);
    RECT rc = {};
    ::GetWindowRect(m_hWnd, &rc);
    int cx = rc.right - rc.left;
    int cy = rc.bottom - rc.top;
    // The middle of the area less half the window: in an area from 0 to 1024, a window 300 wide
    // gets x = 512 - 150 = 362.
    int x = (rcArea.left + rcArea.right) / 2 - cx / 2;
    int y = (rcArea.top + rcArea.bottom) / 2 - cy / 2;
    // The position so far is in screen coordinates, but SetWindowPos places a child relative to
    // its parent's client area.
    if (::GetWindowLongPtrA(m_hWnd, GWL_STYLE) & WS_CHILD) {
        POINT pt = {x, y};
        ::ScreenToClient(::GetParent(m_hWnd), &pt);
        x = pt.x;
        y = pt.y;
    }
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL CWnd::SetForegroundWindow() {
    return ::SetForegroundWindow(m_hWnd);
}
void CWnd::BringWindowToTop() {
    ::BringWindowToTop(m_hWnd);
}
CWnd* CWnd::SetFocus() {
    return FromHandle(::SetFocus(m_hWnd));
}
CWnd* CWnd::GetParent() const {
    return FromHandle(::GetParent(m_hWnd));
}

HFONT CWnd::GetFont() const {
    return reinterpret_cast<HFONT>(::SendMessageA(m_hWnd, WM_GETFONT, 0, 0));
}
void CWnd::SetFont(HFONT hFont, BOOL bRedraw) {
    ::SendMessageA(m_hWnd, WM_SETFONT, reinterpret_cast<WPARAM>(hFont), bRedraw);
}
HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    return reinterpret_cast<HICON>(::SendMessageA(
        m_hWnd, WM_SETICON, bBigIcon ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(hIcon)));
}
HMENU CWnd::GetMenu() const {
    return ::GetMenu(m_hWnd);
}
HMENU CWnd::GetSystemMenu(BOOL bRevert) const {
    return ::GetSystemMenu(m_hWnd, bRevert);
}
void CWnd::Invalidate(BOOL bErase) {
    ::InvalidateRect(m_hWnd, nullptr, bErase);
}
void CWnd::UpdateWindow() {
    ::UpdateWindow(m_hWnd);
}

// A null caption becomes the application's name. With no application object it stays null, and
// Windows shows its own default title.
int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
    if (lpszCaption == nullptr) {
        CWinApp* pApp = QxGetApp();
        lpszCaption = pApp != nullptr ? pApp->m_pszAppName : nullptr;
    }
    return ::MessageBoxA(m_hWnd, lpszText, lpszCaption, nType);
}

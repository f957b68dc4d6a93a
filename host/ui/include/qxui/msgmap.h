// Message maps: a static table per window class that says which member function handles which
// message, command or notification. A class declares its table with QX_DECLARE_MESSAGE_MAP()
// and defines it between QX_BEGIN_MESSAGE_MAP(Class, Base) and QX_END_MESSAGE_MAP(). Lookup
// walks the class's own table first, then its base's, so a derived entry hides a base entry
// for the same message; within one table the first matching entry wins.
//
// Each entry calls its handler through a small function generated from the handler's member
// pointer, so a handler of the wrong signature is a compile error, not a bad call at run time.
#pragma once
#include <windows.h>

class CWnd;

namespace qxui {

// What an entry matches.
enum MsgMapKind : UINT {
    MSGMAP_END = 0,
    MSGMAP_MESSAGE,    // one window message (nMessage)
    MSGMAP_REGISTERED, // a registered message whose number is read from *pnRegistered
    MSGMAP_COMMAND,    // WM_COMMAND with notification code nCode, id in [nID, nLastID]
    MSGMAP_NOTIFY,     // WM_NOTIFY with code nCode, control id in [nID, nLastID]
};

// The decoded message handed to an entry's caller.
struct MsgContext {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Calls the handler with the message's arguments decoded; the message counts as handled (TRUE)
// and the handler's result goes to *pResult.
typedef BOOL (*MsgMapCall)(CWnd* pWnd, const MsgContext& msg, LRESULT* pResult);

struct MsgMapEntry {
    UINT nKind;
    UINT nMessage;
    const UINT* pnRegistered;
    UINT nCode;
    UINT nID;
    UINT nLastID;
    MsgMapCall pfnCall;
};

struct MsgMap {
    const MsgMap* (*pfnGetBaseMap)();
    const MsgMapEntry* pEntries;
};

// The class a member function pointer belongs to, so that the generated caller can cast the
// window object to it.
template <class> struct MemberOf;
template <class C, class R, class... A> struct MemberOf<R (C::*)(A...)> { typedef C Class; };

template <auto Fn> inline auto* Target(CWnd* pWnd) {
    return static_cast<typename MemberOf<decltype(Fn)>::Class*>(pWnd);
}

// Callers, one per handler signature.
template <auto Fn> // void OnX()
BOOL CallVoid(CWnd* pWnd, const MsgContext&, LRESULT* pResult) {
    (Target<Fn>(pWnd)->*Fn)();
    *pResult = 0;
    return TRUE;
}
template <auto Fn> // void OnX(UINT nID): command ranges
BOOL CallRange(CWnd* pWnd, const MsgContext& msg, LRESULT* pResult) {
    (Target<Fn>(pWnd)->*Fn)(LOWORD(msg.wParam));
    *pResult = 0;
    return TRUE;
}
template <auto Fn> // void OnX(NMHDR*, LRESULT*)
BOOL CallNotify(CWnd* pWnd, const MsgContext& msg, LRESULT* pResult) {
    *pResult = 0;
    (Target<Fn>(pWnd)->*Fn)(reinterpret_cast<NMHDR*>(msg.lParam), pResult);
    return TRUE;
}
template <auto Fn> // void OnX(UINT nID, NMHDR*, LRESULT*): notify ranges
BOOL CallNotifyRange(CWnd* pWnd, const MsgContext& msg, LRESULT* pResult) {
    NMHDR* pHdr = reinterpret_cast<NMHDR*>(msg.lParam);
    *pResult = 0;
    (Target<Fn>(pWnd)->*Fn)(static_cast<UINT>(pHdr->idFrom), pHdr, pResult);
    return TRUE;
}
template <auto Fn> // LRESULT OnX(WPARAM, LPARAM)
BOOL CallMessage(CWnd* pWnd, const MsgContext& msg, LRESULT* pResult) {
    *pResult = (Target<Fn>(pWnd)->*Fn)(msg.wParam, msg.lParam);
    return TRUE;
}
template <auto Fn> // int OnCreate(LPCREATESTRUCTA)
BOOL CallCreate(CWnd* pWnd, const MsgContext& msg, LRESULT* pResult) {
    *pResult = (Target<Fn>(pWnd)->*Fn)(reinterpret_cast<LPCREATESTRUCTA>(msg.lParam));
    return TRUE;
}
template <auto Fn> // void OnTimer(UINT_PTR nIDEvent)
BOOL CallTimer(CWnd* pWnd, const MsgContext& msg, LRESULT* pResult) {
    (Target<Fn>(pWnd)->*Fn)(static_cast<UINT_PTR>(msg.wParam));
    *pResult = 0;
    return TRUE;
}
template <auto Fn> // BOOL OnHelpInfo(HELPINFO*)
BOOL CallHelpInfo(CWnd* pWnd, const MsgContext& msg, LRESULT* pResult) {
    *pResult = (Target<Fn>(pWnd)->*Fn)(reinterpret_cast<HELPINFO*>(msg.lParam));
    return TRUE;
}
template <auto Fn> // void OnSize(UINT nType, int cx, int cy)
BOOL CallSize(CWnd* pWnd, const MsgContext& msg, LRESULT* pResult) {
    (Target<Fn>(pWnd)->*Fn)(static_cast<UINT>(msg.wParam), static_cast<short>(LOWORD(msg.lParam)),
                            static_cast<short>(HIWORD(msg.lParam)));
    *pResult = 0;
    return TRUE;
}
template <auto Fn> // void OnSysCommand(UINT nID, LPARAM lParam)
BOOL CallSysCommand(CWnd* pWnd, const MsgContext& msg, LRESULT* pResult) {
    (Target<Fn>(pWnd)->*Fn)(static_cast<UINT>(msg.wParam), msg.lParam);
    *pResult = 0;
    return TRUE;
}

} // namespace qxui

// clang-format off
// In the class body, best at its end (the access that follows it is protected).
#define QX_DECLARE_MESSAGE_MAP()                                                                   \
protected:                                                                                         \
    static const ::qxui::MsgMap* GetThisMessageMap();                                              \
    const ::qxui::MsgMap* GetMessageMap() const override;

#define QX_BEGIN_MESSAGE_MAP(theClass, baseClass)                                                  \
    const ::qxui::MsgMap* theClass::GetMessageMap() const { return GetThisMessageMap(); }          \
    const ::qxui::MsgMap* theClass::GetThisMessageMap() {                                          \
        typedef theClass ThisClass;                                                                \
        typedef baseClass TheBaseClass;                                                            \
        static const ::qxui::MsgMapEntry entries[] = {

#define QX_END_MESSAGE_MAP()                                                                       \
            {::qxui::MSGMAP_END, 0, nullptr, 0, 0, 0, nullptr}};                                   \
        static const ::qxui::MsgMap map = {&TheBaseClass::GetThisMessageMap, &entries[0]};         \
        return &map;                                                                               \
    }

// One entry: what it matches and the caller for its handler, type-checked against the handler
// signature the macro names.
#define QX_MSGMAP_ENTRY(kind, message, pnRegistered, code, id, idLast, caller, signature, fn)     \
    {::qxui::kind, (UINT)(message), pnRegistered, (UINT)(code), (UINT)(id), (UINT)(idLast),        \
     &::qxui::caller<static_cast<signature>(&ThisClass::fn)>},

// Commands: WM_COMMAND from a menu, an accelerator or a control's click (code 0 = BN_CLICKED).
#define QX_ON_COMMAND(id, fn)                                                                      \
    QX_MSGMAP_ENTRY(MSGMAP_COMMAND, WM_COMMAND, nullptr, 0, id, id, CallVoid,                      \
                    void (ThisClass::*)(), fn)
// A range of command ids; the handler receives the id.
#define QX_ON_COMMAND_RANGE(id, idLast, fn)                                                        \
    QX_MSGMAP_ENTRY(MSGMAP_COMMAND, WM_COMMAND, nullptr, 0, id, idLast, CallRange,                 \
                    void (ThisClass::*)(UINT), fn)
// A control's notification through WM_COMMAND (BN_, EN_, CBN_, LBN_ codes).
#define QX_ON_CONTROL(code, id, fn)                                                                \
    QX_MSGMAP_ENTRY(MSGMAP_COMMAND, WM_COMMAND, nullptr, code, id, id, CallVoid,                   \
                    void (ThisClass::*)(), fn)
#define QX_ON_BN_CLICKED(id, fn) QX_ON_CONTROL(BN_CLICKED, id, fn)
#define QX_ON_CBN_SELCHANGE(id, fn) QX_ON_CONTROL(CBN_SELCHANGE, id, fn)
#define QX_ON_LBN_DBLCLK(id, fn) QX_ON_CONTROL(LBN_DBLCLK, id, fn)

// WM_NOTIFY with a code from a control id (NM_CLICK, LVN_ITEMCHANGED, ...).
#define QX_ON_NOTIFY(code, id, fn)                                                                 \
    QX_MSGMAP_ENTRY(MSGMAP_NOTIFY, WM_NOTIFY, nullptr, code, id, id, CallNotify,                   \
                    void (ThisClass::*)(NMHDR*, LRESULT*), fn)
#define QX_ON_NOTIFY_RANGE(code, id, idLast, fn)                                                   \
    QX_MSGMAP_ENTRY(MSGMAP_NOTIFY, WM_NOTIFY, nullptr, code, id, idLast, CallNotifyRange,          \
                    void (ThisClass::*)(UINT, NMHDR*, LRESULT*), fn)

// Any window message, handler LRESULT fn(WPARAM, LPARAM).
#define QX_ON_MESSAGE(message, fn)                                                                 \
    QX_MSGMAP_ENTRY(MSGMAP_MESSAGE, message, nullptr, 0, 0, 0, CallMessage,                        \
                    LRESULT (ThisClass::*)(WPARAM, LPARAM), fn)
// A registered message: `nMessageVar` is a UINT variable (static or global) holding the number
// RegisterWindowMessageA gave; it is read at dispatch time, and 0 never matches.
#define QX_ON_REGISTERED_MESSAGE(nMessageVar, fn)                                                  \
    QX_MSGMAP_ENTRY(MSGMAP_REGISTERED, 0, &(nMessageVar), 0, 0, 0, CallMessage,                    \
                    LRESULT (ThisClass::*)(WPARAM, LPARAM), fn)

// The window messages the package handles, with their decoded arguments.
#define QX_ON_WM_CREATE()                                                                          \
    QX_MSGMAP_ENTRY(MSGMAP_MESSAGE, WM_CREATE, nullptr, 0, 0, 0, CallCreate,                       \
                    int (ThisClass::*)(LPCREATESTRUCTA), OnCreate)
#define QX_ON_WM_DESTROY()                                                                         \
    QX_MSGMAP_ENTRY(MSGMAP_MESSAGE, WM_DESTROY, nullptr, 0, 0, 0, CallVoid,                        \
                    void (ThisClass::*)(), OnDestroy)
#define QX_ON_WM_CLOSE()                                                                           \
    QX_MSGMAP_ENTRY(MSGMAP_MESSAGE, WM_CLOSE, nullptr, 0, 0, 0, CallVoid,                          \
                    void (ThisClass::*)(), OnClose)
#define QX_ON_WM_PAINT()                                                                           \
    QX_MSGMAP_ENTRY(MSGMAP_MESSAGE, WM_PAINT, nullptr, 0, 0, 0, CallVoid,                          \
                    void (ThisClass::*)(), OnPaint)
#define QX_ON_WM_TIMER()                                                                           \
    QX_MSGMAP_ENTRY(MSGMAP_MESSAGE, WM_TIMER, nullptr, 0, 0, 0, CallTimer,                         \
                    void (ThisClass::*)(UINT_PTR), OnTimer)
#define QX_ON_WM_HELPINFO()                                                                        \
    QX_MSGMAP_ENTRY(MSGMAP_MESSAGE, WM_HELP, nullptr, 0, 0, 0, CallHelpInfo,                       \
                    BOOL (ThisClass::*)(HELPINFO*), OnHelpInfo)
#define QX_ON_WM_SIZE()                                                                            \
    QX_MSGMAP_ENTRY(MSGMAP_MESSAGE, WM_SIZE, nullptr, 0, 0, 0, CallSize,                           \
                    void (ThisClass::*)(UINT, int, int), OnSize)
#define QX_ON_WM_SYSCOMMAND()                                                                      \
    QX_MSGMAP_ENTRY(MSGMAP_MESSAGE, WM_SYSCOMMAND, nullptr, 0, 0, 0, CallSysCommand,               \
                    void (ThisClass::*)(UINT, LPARAM), OnSysCommand)
// clang-format on

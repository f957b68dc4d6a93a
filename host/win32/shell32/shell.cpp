// shell32: the notification area, application bars and ShellExecute, recorded for the desktop.
#include <shellapi.h>

#include "shell_records.h"
#include "shell_records_internal.h"
#include "tray_remote.h"
#include "server/client.h"
#include "win32/kernel32/paths.h"
#include "win32/user32/answers.h"

#include <algorithm>
#include <cctype>
#include <cstring>

using namespace qxhost;

namespace {

// Answers tray icon, application bar and ShellExecute calls from records kept in the shared
// Shell() state under its lock. Tray and application bar calls find an entry by its window (and
// icon id) and add, change or remove it; TrayIconClick and AppBarsFullScreen go the other way and
// send messages to the recorded windows. Both ShellExecute entry points go through Execute, which
// takes a result from the desktop's answer function, starts a process when the file is a program,
// and logs the request.
std::string Bounded(const char* text, size_t capacity) {
    return text ? std::string(text, strnlen(text, capacity)) : std::string();
}

// Goes by the file name's ending alone, in any case. The name must be longer than the extension,
// so "A.EXE" is a program and a bare ".exe" is not; a name without an extension is not one either.
bool IsProgram(const std::string& file) {
    std::string f = FoldCase(file);
    for (const char* ext : {".exe", ".com", ".bat"})
        if (f.size() > strlen(ext) && f.compare(f.size() - strlen(ext), strlen(ext), ext) == 0)
            return true;
    return false;
}

// One ShellExecute: asks the desktop's rule, starts programs, records the request.
UINT_PTR Execute(const char* verb, const char* file, const char* parameters, const char* directory,
                 int show, HANDLE* process) {
    ShellRequest req;
    req.verb = verb ? verb : "";
    req.file = file ? file : "";
    req.parameters = parameters ? parameters : "";
    req.directory = directory ? directory : "";
    req.show = show;
    std::function<UINT_PTR(const ShellRequest&)> answer;
    {
        // The answer function is copied under the lock and called after it is let go, so it may
        // use the shell records itself without a deadlock.
        std::lock_guard<std::mutex> g(Shell().lock);
        answer = Shell().shellAnswer;
    }
    // Results above 32 mean success, as ShellExecute defines them. With no answer function, a
    // named file gives 42 and an empty name gives SE_ERR_FNF.
    req.result = answer ? answer(req) : (req.file.empty() ? SE_ERR_FNF : 42);
    // The default verb and "open" run a program; other verbs (a property page, "print") act on
    // their object and start nothing we could wait for.
    bool runs = req.verb.empty() || FoldCase(req.verb) == "open";
    if (req.result > 32 && runs && IsProgram(req.file)) {
        // The file is quoted so that blanks in its path don't split it: C:\My App\a.exe with
        // parameters /s becomes "C:\My App\a.exe" /s.
        std::string commandLine = "\"" + req.file + "\"";
        if (!req.parameters.empty())
            commandLine += " " + req.parameters;
        HANDLE h = nullptr;
        DWORD error = 0;
        if (StartRecordedProcess(req.file, commandLine, req.directory, show, &h, nullptr,
                                 &req.processId, &error)) {
            // The handle goes to the caller when it asked for one, and is then the caller's to
            // close; otherwise it is closed here so that it doesn't leak.
            if (process)
                *process = h;
            else
                CloseHandle(h);
        } else {
            req.result = error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : SE_ERR_FNF;
        }
    }
    // Logged last, so the record carries the final result and process id, and failed requests are
    // recorded too.
    std::lock_guard<std::mutex> g(Shell().lock);
    Shell().shellRequests.push_back(req);
    return req.result;
}

} // namespace

namespace qxhost {

// Returns false when the icon is unknown or has no callback message. The message carries the icon
// id in wParam and the mouse message in lParam, as a tray callback expects, and is posted after
// the lock is let go.
bool TrayIconClick(HWND hwnd, UINT id, UINT mouseMessage) {
    UINT callback = 0;
    {
        std::lock_guard<std::mutex> g(Shell().lock);
        for (const TrayIcon& t : Shell().tray)
            if (t.hwnd == hwnd && t.id == id)
                callback = t.callbackMessage;
    }
    return callback && PostMessageA(hwnd, callback, id, static_cast<LPARAM>(mouseMessage));
}

void AppBarsFullScreen(bool fullScreen) {
    std::vector<AppBar> bars = AppBars();
    for (const AppBar& b : bars)
        SendMessageA(b.hwnd, b.callbackMessage, ABN_FULLSCREENAPP, fullScreen ? 1 : 0);
}

} // namespace qxhost

namespace {
BOOL NotifyIcon(DWORD dwMessage, PNOTIFYICONDATAA lpData) {
    if (!lpData || lpData->cbSize < sizeof(NOTIFYICONDATAA) || !lpData->hWnd)
        return FALSE;
    // The live view looks at the tray again once the lock below is let go.
    struct ChangeNote {
        // Runs on each return below, refusals included. It must stay declared before the lock
        // guard: locals are destroyed in reverse order, so the lock goes first.
        ~ChangeNote() { qxhost::DesktopNoteChange(); }
    } note;
    ShellState& s = Shell();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = std::find_if(s.tray.begin(), s.tray.end(), [&](const TrayIcon& t) {
        return t.hwnd == lpData->hWnd && t.id == lpData->uID;
    });
    // Copies just the fields the flags name: a NIM_MODIFY with NIF_TIP alone keeps the old icon
    // and callback message.
    auto apply = [&](TrayIcon& t) {
        if (lpData->uFlags & NIF_MESSAGE)
            t.callbackMessage = lpData->uCallbackMessage;
        if (lpData->uFlags & NIF_ICON)
            t.icon = lpData->hIcon;
        if (lpData->uFlags & NIF_TIP)
            t.tip = Bounded(lpData->szTip, sizeof(lpData->szTip));
    };
    switch (dwMessage) {
    case NIM_ADD: {
        // A window and id pair names one icon, so adding it a second time is refused and the first
        // entry stays as it was.
        if (it != s.tray.end())
            return FALSE;
        TrayIcon t;
        t.hwnd = lpData->hWnd;
        t.id = lpData->uID;
        apply(t);
        s.tray.push_back(t);
        s.trayHistory.push_back({NIM_ADD, t});
        return TRUE;
    }
    case NIM_MODIFY:
        if (it == s.tray.end())
            return FALSE;
        apply(*it);
        s.trayHistory.push_back({NIM_MODIFY, *it});
        return TRUE;
    case NIM_DELETE:
        if (it == s.tray.end())
            return FALSE;
        // The history entry copies the icon, so it has to be made before the erase invalidates the
        // iterator.
        s.trayHistory.push_back({NIM_DELETE, *it});
        s.tray.erase(it);
        return TRUE;
    default:
        return FALSE;
    }
}
} // namespace

extern "C" BOOL WINAPI Shell_NotifyIconA(DWORD dwMessage, PNOTIFYICONDATAA lpData) {
    // NotifyIcon has released the lock by the time the server is told. A TRUE result also means
    // lpData passed the null check, so its fields can be read below.
    const BOOL done = NotifyIcon(dwMessage, lpData);
    // A served machine's tray is the machine's: the server learns of the change.
    if (done && qxserver::IsClient())
        qxhost::remote::TellTray(dwMessage, lpData->hWnd, lpData->uID);
    return done;
}

extern "C" UINT_PTR WINAPI SHAppBarMessage(DWORD dwMessage, PAPPBARDATA pData) {
    if (!pData || pData->cbSize < sizeof(APPBARDATA))
        return 0;
    ShellState& s = Shell();
    std::lock_guard<std::mutex> g(s.lock);
    auto it = std::find_if(s.appBars.begin(), s.appBars.end(),
                           [&](const AppBar& b) { return b.hwnd == pData->hWnd; });
    switch (dwMessage) {
    case ABM_NEW:
        // A window can register one bar; a second ABM_NEW for it fails, while ABM_REMOVE of an
        // unregistered window still returns TRUE.
        if (!pData->hWnd || it != s.appBars.end())
            return FALSE;
        s.appBars.push_back({pData->hWnd, pData->uCallbackMessage});
        return TRUE;
    case ABM_REMOVE:
        if (it != s.appBars.end())
            s.appBars.erase(it);
        return TRUE;
    case ABM_GETSTATE:
        return 0; // neither auto-hide nor always on top
    default:
        return 0;
    }
}

extern "C" HINSTANCE WINAPI ShellExecuteA(HWND, LPCSTR lpOperation, LPCSTR lpFile,
                                          LPCSTR lpParameters, LPCSTR lpDirectory, INT nShowCmd) {
    // The returned HINSTANCE is just the result number. With no place given for a process handle,
    // Execute closes it.
    return reinterpret_cast<HINSTANCE>(
        Execute(lpOperation, lpFile, lpParameters, lpDirectory, nShowCmd, nullptr));
}

extern "C" BOOL WINAPI ShellExecuteExA(SHELLEXECUTEINFOA* info) {
    if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HANDLE process = nullptr;
    UINT_PTR r = Execute(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory,
                         info->nShow, &process);
    // Set on failure too, so the caller can read the SE_ERR code there as well as through
    // GetLastError.
    info->hInstApp = reinterpret_cast<HINSTANCE>(r);
    info->hProcess = nullptr;
    if (process) {
        // With SEE_MASK_NOCLOSEPROCESS the caller owns the handle and must close it; without it,
        // hProcess stays null.
        if (info->fMask & SEE_MASK_NOCLOSEPROCESS)
            info->hProcess = process;
        else
            CloseHandle(process);
    }
    if (r <= 32) {
        SetLastError(r == SE_ERR_PNF            ? ERROR_PATH_NOT_FOUND
                     : r == SE_ERR_ACCESSDENIED ? ERROR_ACCESS_DENIED
                                                : ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    return TRUE;
}

// GetWindowTextW. A window of the calling thread answers through its procedure, as with the ANSI
// form; another thread's window gives the caption it keeps, without a message, as Windows reads
// the caption of another program's window, so a waiting program never depends on that window's
// thread answering.
#include <windows.h>

#include "user.h"
#include "window_remote.h"
#include "win32/kernel32/resource.h"

#include <string>
#include <vector>

extern "C" int WINAPI GetWindowTextW(HWND hwnd, LPWSTR buf, int cch) {
    if (!buf || cch <= 0)
        return 0;
    buf[0] = 0;
    if (!IsWindow(hwnd)) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    std::string text;
    if (qxhost::WindowThread(hwnd) == GetCurrentThreadId()) {
        std::vector<char> a(static_cast<size_t>(cch) + 1, '\0');
        int n = GetWindowTextA(hwnd, a.data(), cch);
        text.assign(a.data(), n > 0 ? static_cast<size_t>(n) : 0);
    } else {
        std::lock_guard<std::mutex> guard(qxhost::UserLock());
        qxhost::Window* w = qxhost::FindWindowLocked(hwnd);
        if (w)
            text = w->text;
    }
    qxhost::remote::MachineWindow other;
    if (!qxhost::remote::IsLocalWindow(hwnd) && qxhost::remote::FindMachineWindow(hwnd, &other))
        text = other.text; // another program's window: the caption the machine keeps
    size_t n =
        text.size() < static_cast<size_t>(cch - 1) ? text.size() : static_cast<size_t>(cch - 1);
    for (size_t i = 0; i < n; ++i)
        buf[i] = qxhost::Cp1252ToWide(static_cast<unsigned char>(text[i]));
    buf[n] = 0;
    return static_cast<int>(n);
}

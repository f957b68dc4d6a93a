// MessageBoxA: a modal box the desktop answers. The box is a real dialog window owned by the
// caller (disabled meanwhile) whose modal loop keeps dispatching — the program's timers fire
// while it is up — until the desktop's answer arrives after its delay, or a script clicks it.
#include "user.h"

#include "answers.h"

#include <algorithm>
#include <vector>

namespace qxhost {
namespace {

constexpr UINT_PTR ANSWER_TIMER = 1;

struct BoxParams {
    int answer = IDCANCEL;
    uint64_t afterNs = 0;
};

INT_PTR CALLBACK BoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_INITDIALOG: {
        auto* p = reinterpret_cast<BoxParams*>(lParam);
        SetWindowLongPtrA(hwnd, DWLP_USER, p->answer);
        if (p->answer == 0)
            return FALSE; // up until the person clicks one of its buttons
        if (p->afterNs == 0)
            PostMessageA(hwnd, WM_COMMAND, MAKEWPARAM(p->answer, BN_CLICKED), 0);
        else
            SetSystemTimer(hwnd, ANSWER_TIMER,
                           static_cast<UINT>(std::max<uint64_t>(p->afterNs / 1000000, 1)));
        return FALSE;
    }
    case WM_TIMER:
        if (wParam == ANSWER_TIMER) {
            KillTimer(hwnd, ANSWER_TIMER);
            EndDialog(hwnd, GetWindowLongPtrA(hwnd, DWLP_USER));
        }
        return TRUE;
    case WM_COMMAND:
        EndDialog(hwnd, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

void PutWord(std::vector<BYTE>* out, WORD w) {
    out->push_back(static_cast<BYTE>(w));
    out->push_back(static_cast<BYTE>(w >> 8));
}

// A template of the box's frame: caption only; the text is what the desktop records and shows.
std::vector<BYTE> BoxTemplate(const std::string& caption) {
    std::vector<BYTE> t;
    DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER;
    PutWord(&t, LOWORD(style));
    PutWord(&t, HIWORD(style));
    PutWord(&t, 0); // extended style
    PutWord(&t, 0);
    PutWord(&t, 0); // no items
    PutWord(&t, 0); // x, y, cx, cy
    PutWord(&t, 0);
    PutWord(&t, 180);
    PutWord(&t, 70);
    PutWord(&t, 0); // menu
    PutWord(&t, 0); // class
    for (unsigned char c : caption)
        PutWord(&t, c);
    PutWord(&t, 0);
    return t;
}

const char* IconName(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        return "error";
    case MB_ICONQUESTION:
        return "question";
    case MB_ICONEXCLAMATION:
        return "warning";
    case MB_ICONASTERISK:
        return "information";
    }
    return "";
}

} // namespace
} // namespace qxhost

using namespace qxhost;

extern "C" int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    MessageBoxRecord rec;
    rec.owner = owner;
    rec.caption = caption ? caption : "Error";
    rec.text = text ? text : "";
    rec.type = type;
    rec.icon = IconName(type);
    BoxParams p;
    rec.answered = DesktopTakeBoxAnswer(&p.answer, &p.afterNs);
    if (!rec.answered) {
        p.answer = DesktopUnansweredBox(rec.caption, rec.text, type);
        p.afterNs = 0;
    }
    if (owner && !IsWindow(owner))
        owner = nullptr;
    std::vector<BYTE> t = BoxTemplate(rec.caption);
    HWND box = CreateDialogFromTemplate(nullptr, t.data(), t.size(), owner, BoxProc,
                                        reinterpret_cast<LPARAM>(&p), true);
    rec.window = box;
    const size_t index = DesktopRecordMessageBox(rec);
    int result = box ? static_cast<int>(RunModalDialog(box)) : 0;
    DesktopCloseMessageBox(index, result);
    return result;
}

extern "C" int WINAPI MessageBoxExA(HWND owner, LPCSTR text, LPCSTR caption, UINT type, WORD) {
    return MessageBoxA(owner, text, caption, type);
}

extern "C" BOOL WINAPI MessageBeep(UINT type) {
    DesktopRecordBeep(type); // the desktop heard it
    return TRUE;
}

// The open and save file dialogs, answered by the desktop: the next queued answer, else the
// dialog counts as cancelled (or, for a person at the live view, waits for the person's answer).
// Either way the request is recorded.
#include <commdlg.h>

#include "win32/shell32/shell_records.h"
#include "win32/shell32/shell_records_internal.h"
#include "win32/user32/answers.h"
#include "win32/user32/user.h"

#include <algorithm>
#include <cstring>

using namespace qxhost;

namespace {

thread_local DWORD t_lastDialogError = 0;

constexpr size_t TEXT_LIMIT = 4096;

std::string Bounded(const char* p) {
    return p ? std::string(p, strnlen(p, TEXT_LIMIT)) : std::string();
}

// A filter is pairs of zero-terminated texts ended by an empty one; shown as "a|b|c|d||".
std::string FilterText(const char* p) {
    std::string out;
    if (!p)
        return out;
    size_t used = 0;
    while (*p && used < TEXT_LIMIT) {
        size_t n = strnlen(p, TEXT_LIMIT - used);
        out.append(p, n);
        out += '|';
        used += n + 1;
        p += n + 1;
    }
    out += '|';
    return out;
}

BOOL RunFileDialog(LPOPENFILENAMEA ofn, bool save) {
    t_lastDialogError = 0;
    if (!ofn || (ofn->lStructSize != sizeof(OPENFILENAMEA) &&
                 ofn->lStructSize != OPENFILENAME_SIZE_VERSION_400A)) {
        t_lastDialogError = CDERR_STRUCTSIZE;
        return FALSE;
    }
    FileDialogRequest req;
    req.save = save;
    req.owner = ofn->hwndOwner;
    req.title = Bounded(ofn->lpstrTitle);
    req.filter = FilterText(ofn->lpstrFilter);
    if (ofn->lpstrFile && ofn->nMaxFile)
        req.initialFile = std::string(ofn->lpstrFile, strnlen(ofn->lpstrFile, ofn->nMaxFile));
    req.defaultExtension = Bounded(ofn->lpstrDefExt);
    req.flags = ofn->Flags;
    FileDialogAnswer answer;
    uint64_t waiting = 0;
    {
        std::lock_guard<std::mutex> g(Shell().lock);
        Shell().fileRequests.push_back(req);
        if (!Shell().fileAnswers.empty()) {
            answer = Shell().fileAnswers.front();
            Shell().fileAnswers.pop_front();
        } else if (Shell().fileDialogsWait) {
            waiting = Shell().nextFileDialog++;
            ShellState::OpenDialog open;
            open.dialog = OpenFileDialog{waiting, req};
            open.thread = qxsched::CurrentThreadId();
            Shell().openFileDialogs.push_back(open);
        }
    }
    if (waiting) {
        // Up until the person answers it; the program's timers keep firing meanwhile.
        DesktopNoteChange();
        auto answered = [&] {
            std::lock_guard<std::mutex> g(Shell().lock);
            auto& open = Shell().openFileDialogs;
            for (auto it = open.begin(); it != open.end(); ++it) {
                if (it->dialog.serial == waiting) {
                    if (!it->answered)
                        return false;
                    answer = it->answer;
                    open.erase(it);
                    return true;
                }
            }
            return true; // forgotten (the records were reset): cancelled
        };
        if (!RunModalLoop(nullptr, answered)) {
            // The program is quitting: the dialog goes, cancelled.
            std::lock_guard<std::mutex> g(Shell().lock);
            auto& open = Shell().openFileDialogs;
            open.erase(std::remove_if(open.begin(), open.end(),
                                      [&](const ShellState::OpenDialog& d) {
                                          return d.dialog.serial == waiting;
                                      }),
                       open.end());
            answer = FileDialogAnswer{};
        }
        DesktopNoteChange();
    }
    if (!answer.ok)
        return FALSE; // cancelled: CommDlgExtendedError answers 0
    std::string path = answer.path;
    // The default extension goes on a name typed without one, as the dialog does.
    size_t slash = path.find_last_of("\\/");
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = path.find('.', nameStart);
    if (dot == std::string::npos && !req.defaultExtension.empty())
        path += "." + req.defaultExtension;
    if (!ofn->lpstrFile || path.size() + 1 > ofn->nMaxFile) {
        // The caller's buffer is too small: its first two bytes get the size it needs.
        if (ofn->lpstrFile && ofn->nMaxFile >= 2) {
            WORD need = static_cast<WORD>(std::min<size_t>(path.size() + 1, 0xFFFF));
            memcpy(ofn->lpstrFile, &need, sizeof(need));
        }
        t_lastDialogError = FNERR_BUFFERTOOSMALL;
        return FALSE;
    }
    memcpy(ofn->lpstrFile, path.c_str(), path.size() + 1);
    ofn->nFileOffset = static_cast<WORD>(nameStart);
    dot = path.find_last_of('.');
    ofn->nFileExtension =
        static_cast<WORD>(dot == std::string::npos || dot < nameStart ? path.size() : dot + 1);
    if (ofn->lpstrFileTitle && ofn->nMaxFileTitle) {
        std::string title = path.substr(nameStart);
        size_t n = std::min<size_t>(title.size(), ofn->nMaxFileTitle - 1);
        memcpy(ofn->lpstrFileTitle, title.data(), n);
        ofn->lpstrFileTitle[n] = '\0';
    }
    return TRUE;
}

} // namespace

extern "C" BOOL WINAPI GetSaveFileNameA(LPOPENFILENAMEA lpofn) {
    return RunFileDialog(lpofn, true);
}

extern "C" BOOL WINAPI GetOpenFileNameA(LPOPENFILENAMEA lpofn) {
    return RunFileDialog(lpofn, false);
}

extern "C" DWORD WINAPI CommDlgExtendedError(void) {
    return t_lastDialogError;
}

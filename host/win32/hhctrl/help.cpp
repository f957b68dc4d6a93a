// WinHelpA and the HTML Help control's HtmlHelpA: the host shows no help window; every request
// is recorded for the desktop, which shows it as the person would have seen it asked.
#include <htmlhelp.h>

#include "win32/shell32/shell_records.h"
#include "win32/shell32/shell_records_internal.h"

#include <cstring>

using namespace qxhost;

namespace {

constexpr size_t TOPIC_LIMIT = 4096; // a topic longer than this is cut, never read past

std::string TextAt(ULONG_PTR data) {
    const char* p = reinterpret_cast<const char*>(data);
    return p ? std::string(p, strnlen(p, TOPIC_LIMIT)) : std::string();
}

// Records one request; `dataIsText` says the data points at a topic or keyword.
void Record(const char* api, HWND owner, LPCSTR file, UINT command, ULONG_PTR data,
            bool dataIsText) {
    HelpRequest req;
    req.api = api;
    req.owner = owner;
    req.file = file ? std::string(file, strnlen(file, TOPIC_LIMIT)) : std::string();
    req.command = command;
    req.data = data;
    if (dataIsText)
        req.topic = TextAt(data);
    std::lock_guard<std::mutex> g(Shell().lock);
    Shell().helpRequests.push_back(std::move(req));
}

} // namespace

extern "C" BOOL WINAPI WinHelpA(HWND hWndMain, LPCSTR lpszHelp, UINT uCommand, ULONG_PTR dwData) {
    Record("WinHelp", hWndMain, lpszHelp, uCommand, dwData,
           uCommand == HELP_KEY || uCommand == HELP_PARTIALKEY || uCommand == HELP_COMMAND);
    return TRUE;
}

extern "C" HWND WINAPI HtmlHelpA(HWND hwndCaller, LPCSTR pszFile, UINT uCommand, DWORD_PTR dwData) {
    Record("HtmlHelp", hwndCaller, pszFile, uCommand, dwData, uCommand == HH_DISPLAY_TOPIC);
    return nullptr;
}

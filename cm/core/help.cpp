// Help: the first existing of the product's compiled HTML help and WinHelp files in the
// program's folder, chosen once.
#include "core/help.h"

#include "core/oem_settings.h"
#include "core/text_functions.h"

#include "qxui/app.h"

#include <htmlhelp.h>

#include <cstring>

namespace {

std::string g_helpFile;
HMODULE g_htmlHelp = nullptr;

typedef HWND(WINAPI* HtmlHelpFn)(HWND, LPCSTR, UINT, DWORD_PTR);

// The class library's default help path: the program's own path with ".hlp".
std::string ProgramFolder() {
    char path[MAX_PATH] = "";
    const DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string text = Lower(std::string(path, n < MAX_PATH ? n : 0));
    const size_t cut = text.find_last_of('\\');
    return cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
}

void ChooseHelpFile() {
    const std::string folder = ProgramFolder();
    const std::string code = Lower(Oem().productCode);
    static const char* const candidates[] = {"cmxxxnls.chm", "cmxxx.chm",    "cmkdhnls.chm",
                                             "cmkdh.chm",    "cmxxxnls.hlp", "cmxxx.hlp",
                                             "cmkdhnls.hlp", "cmkdh.hlp"};
    for (const char* name : candidates) {
        g_helpFile = folder + ReplaceAll(name, "xxx", code);
        if (FileExists(g_helpFile.c_str()))
            return;
    }
}

// The HTML Help control, from the system folder by its full path: a copy of the same name in
// the current folder must not be loaded instead.
HtmlHelpFn HtmlHelpEntry() {
    if (g_htmlHelp == nullptr) {
        char system[MAX_PATH] = "";
        const UINT n = ::GetSystemDirectoryA(system, MAX_PATH);
        if (n == 0 || n >= MAX_PATH)
            return nullptr;
        g_htmlHelp = ::LoadLibraryA((std::string(system) + "\\hhctrl.ocx").c_str());
        if (g_htmlHelp == nullptr)
            return nullptr;
    }
    return reinterpret_cast<HtmlHelpFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(g_htmlHelp, "HtmlHelpA")));
}

} // namespace

const std::string& HelpFilePath() {
    return g_helpFile;
}

void ShowHelpTopic(const char* topic, DWORD contextId) {
    CWinApp* app = QxGetApp();
    HWND owner = app != nullptr && app->m_pMainWnd != nullptr ? app->m_pMainWnd->m_hWnd : nullptr;
    if (g_helpFile.empty())
        ChooseHelpFile();
    if (g_helpFile.find(".hlp") != std::string::npos) {
        ::WinHelpA(owner, g_helpFile.c_str(), HELP_CONTEXT, contextId);
    } else if (g_helpFile.find(".chm") != std::string::npos) {
        char buffer[120] = "";
        if (topic != nullptr) {
            std::strncpy(buffer, topic, sizeof buffer - 1);
        }
        if (HtmlHelpFn help = HtmlHelpEntry())
            help(owner, g_helpFile.c_str(), HH_DISPLAY_TOPIC,
                 buffer[0] != '\0' ? reinterpret_cast<DWORD_PTR>(buffer) : 0);
    }
}

void CloseHelp() {
    if (g_htmlHelp == nullptr)
        return;
    if (HtmlHelpFn help = HtmlHelpEntry())
        help(nullptr, nullptr, HH_CLOSE_ALL, 0);
    ::FreeLibrary(g_htmlHelp);
    g_htmlHelp = nullptr;
}

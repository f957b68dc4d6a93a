// The Client Manager's start-up, single instance and clean-up.
#include "client_manager_app.h"

#include "core/bs_names.h"
#include "core/card_status.h"
#include "core/command_line.h"
#include "core/compat_range.h"
#include "core/help.h"
#include "core/oem_settings.h"
#include "resource.h"
#include "core/text_functions.h"
#include "tray/tray_dlg.h"

#include <cstdio>
#include <initializer_list>

namespace {

void StopBox(const std::string& text) {
    ::MessageBoxA(nullptr, text.c_str(), nullptr, MB_OK | MB_ICONSTOP);
}

} // namespace

// Reads the product code from the OEM settings, so InitInstance calls it only after
// LoadOemSettings. The result is cut to 63 characters by the buffer.
std::string SingleInstanceName() {
    char name[64];
    std::snprintf(name, sizeof name, "Cm%s.exe", Oem().productCode.c_str());
    return name;
}

CClientManagerApp::CClientManagerApp() : CWinApp(nullptr) {
    // The identity and the actor ranges exist before anything reads them.
    ProgramIdentity();
    ActorRange(ACTOR_IF_DRIVER);
}

CClientManagerApp::~CClientManagerApp() = default;

// Runs on the failure exits after the resource module is loaded and again at the normal end. Each
// handle is tested and then set to null, so a second call releases nothing twice.
void CClientManagerApp::Cleanup() {
    if (m_mutex != nullptr) {
        ::ReleaseMutex(m_mutex);
        ::CloseHandle(m_mutex);
        m_mutex = nullptr;
    }
    // Saving comes while the resource handle is still set, because a failed save shows a message
    // built with ResString.
    if (BsNames().Changed())
        BsNames().SaveBsNames();
    // The framework drops the handle before the module is freed, so nothing looks up resources in
    // an unloaded module.
    QxSetResourceHandle(nullptr);
    if (m_resources != nullptr)
        ::FreeLibrary(m_resources);
    m_resources = nullptr;
}

BOOL CClientManagerApp::InitInstance() {
    const CommandLineOptions options = ParseCommandLine(m_lpCmdLine);
    std::string name = Lower(m_pszExeName != nullptr ? m_pszExeName : "");
    // The resource module: cmzeb gives cmzebnls.dll, else cmzeb.dll.
    name = name.find('.') == std::string::npos ? name + "nls.dll"
                                               : ReplaceAll(name, ".exe", "nls.dll");
    m_resources = ::LoadLibraryA(name.c_str());
    if (m_resources == nullptr) {
        name = ReplaceAll(name, "nls.dll", ".dll");
        m_resources = ::LoadLibraryA(name.c_str());
    }
    m_resourceName = name;
    // Nothing has been acquired yet at this point, so this exit needs no Cleanup.
    if (m_resources == nullptr) {
        StopBox(name + " not found");
        return FALSE;
    }
    QxSetResourceHandle(m_resources);
    char path[MAX_PATH] = "";
    const DWORD n = ::GetModuleFileNameA(m_resources, path, MAX_PATH);
    const IdentityBuffer& own = ProgramIdentity();
    // A length of MAX_PATH means the path was cut short; it is treated like a failed read, since
    // the version check needs the whole path.
    if (n == 0 || n >= MAX_PATH ||
        !CheckResourceModuleVersion(path, own.Variant, own.Major, own.Minor)) {
        StopBox(name + " not compatible");
        Cleanup();
        return FALSE;
    }
    LoadOemSettings();

    const std::string instance = SingleInstanceName();
    // Every process that registers the same string gets the same message number, which is how a
    // second instance reaches the first.
    const UINT message = ::RegisterWindowMessageA(instance.c_str());
    m_mutex = ::CreateMutexA(nullptr, TRUE, instance.c_str());
    // GetLastError has to be read directly after CreateMutexA, before another call can replace the
    // value.
    if (m_mutex != nullptr && ::GetLastError() == ERROR_ALREADY_EXISTS) {
        if (message != 0) {
            ::PostMessageA(HWND_BROADCAST, message, SINGLE_INSTANCE_TAG,
                           SingleInstanceWord(options));
        }
        ::CloseHandle(m_mutex); // not ours to release: the first instance owns it
        m_mutex = nullptr;
        Cleanup();
        return FALSE;
    }

    const int missing = LoadOemTables(m_resources);
    // Bits 1, 4 and 8 each give their own box and bit 2 only a debug line; the start goes on
    // regardless. A result of 5 shows two boxes.
    for (int bit : {1, 4, 8}) {
        if ((missing & bit) == 0)
            continue;
        char text[32];
        std::snprintf(text, sizeof text, "dll problem %lu",
                      static_cast<unsigned long>(ERROR_PROC_NOT_FOUND));
        ::MessageBoxA(nullptr, text, nullptr, MB_OK);
    }
    if ((missing & 2) != 0)
        ::OutputDebugStringA("DEBUG No OEMdescription array found");
    Enable3dControls();
    ResetCardStatus();

    CTrayDlg tray;
    m_pMainWnd = &tray;
    // The options are handed over before DoModal, which does not return until the dialog ends.
    tray.m_openStatusAtStart = options.openStatus;
    tray.m_configureAndQuit = options.configure;
    tray.m_singleInstanceMessage = message;
    tray.DoModal();
    // The tray object lives on this stack frame, so the pointer is cleared before the function
    // returns.
    m_pMainWnd = nullptr;
    Cleanup();
    return FALSE;
}

void CClientManagerApp::WinHelp(DWORD_PTR, UINT) {
    ShowHelpTopic("CM_main.htm", 0x21000);
}

// The application object, the module's instance and resource handles, and the program entry.
#include "qxui/app.h"

#include <cstring>

namespace {

// One of each per module: the library is linked into every module that uses it, and each
// keeps its own application object and handles, as a module on Windows does.
CWinApp* g_pApp = nullptr;
// Null until SetStartup or QxSetInstanceHandle sets it, or QxGetInstanceHandle first needs it.
HINSTANCE g_hInstance = nullptr;
// Null means that resources come from the instance.
HINSTANCE g_hResource = nullptr;

// The program file's name without folder and extension.
std::string ProgramBaseName() {
    char path[MAX_PATH] = {};
    DWORD nLength = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    // Zero is a failure, and a length of MAX_PATH means the path was cut. Either gives an empty
    // name rather than a wrong one.
    if (nLength == 0 || nLength >= MAX_PATH)
        return std::string();
    std::string name(path, nLength);
    // The folder goes first so that a dot in it is not taken for the extension: "C:\v1.2\tool"
    // gives "tool". Only the last extension is dropped, so "a.b.exe" gives "a.b".
    size_t nSlash = name.find_last_of("\\/:");
    if (nSlash != std::string::npos)
        name.erase(0, nSlash + 1);
    size_t nDot = name.find_last_of('.');
    if (nDot != std::string::npos)
        name.erase(nDot);
    return name;
}

} // namespace

CWinApp* QxGetApp() {
    return g_pApp;
}

BOOL QxHelpEnabled() {
    return g_pApp != nullptr;
}

HINSTANCE QxGetInstanceHandle() {
    if (g_hInstance == nullptr)
        g_hInstance = ::GetModuleHandleA(nullptr);
    return g_hInstance;
}

// The fallback is looked up on each call and not stored, so a later change of the instance handle
// is followed. Setting a null resource handle returns to it.
HINSTANCE QxGetResourceHandle() {
    return g_hResource != nullptr ? g_hResource : QxGetInstanceHandle();
}

void QxSetResourceHandle(HINSTANCE hResource) {
    g_hResource = hResource;
}
void QxSetInstanceHandle(HINSTANCE hInstance) {
    g_hInstance = hInstance;
}

// m_pPreviousApp takes the old g_pApp in the initializer list, before the body replaces it.
// m_pszAppName points into m_strAppName, so changing that string later requires setting the
// pointer again.
CWinApp::CWinApp(LPCSTR lpszAppName)
    : m_pszAppName(nullptr), m_pszExeName(nullptr), m_hInstance(nullptr), m_lpCmdLine(nullptr),
      m_nCmdShow(SW_SHOWNORMAL), m_pMainWnd(nullptr), m_nExitCode(0), m_bRunning(FALSE),
      m_pPreviousApp(g_pApp) {
    if (lpszAppName != nullptr) {
        m_strAppName = lpszAppName;
        m_pszAppName = m_strAppName.c_str();
    }
    g_pApp = this;
}

CWinApp::~CWinApp() {
    // An object that a newer one has replaced must not take the newer one's place when it goes.
    if (g_pApp == this)
        g_pApp = m_pPreviousApp;
}

// Must run before InitInstance: a global application object is constructed before the entry
// receives these values.
void CWinApp::SetStartup(HINSTANCE hInstance, LPSTR lpCmdLine, int nCmdShow) {
    m_hInstance = hInstance != nullptr ? hInstance : ::GetModuleHandleA(nullptr);
    g_hInstance = m_hInstance;
    // m_lpCmdLine is a non-const pointer, so a null command line is replaced by a writable static
    // buffer and code can read it without a null test.
    static char empty[1] = "";
    m_lpCmdLine = lpCmdLine != nullptr ? lpCmdLine : empty;
    m_nCmdShow = nCmdShow;
    m_strExeName = ProgramBaseName();
    m_pszExeName = m_strExeName.c_str();
    // A name given to the constructor wins over the program file's name.
    if (m_pszAppName == nullptr) {
        m_strAppName = m_strExeName;
        m_pszAppName = m_strAppName.c_str();
    }
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::Run() {
    m_bRunning = TRUE;
    MSG msg = {};
    for (;;) {
        // GetMessage has three outcomes: 0 for WM_QUIT, -1 for an error, anything else for a
        // message. Treating -1 as a message would dispatch stale data and could loop forever.
        BOOL bGot = ::GetMessageA(&msg, nullptr, 0, 0);
        if (bGot == 0) {
            m_nExitCode = static_cast<int>(msg.wParam);
            break;
        }
        if (bGot == -1) {
            m_nExitCode = -1;
            break;
        }
        // A consumed message must be neither translated nor dispatched, or it would act twice.
        if (!PreTranslateMessage(&msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
    m_bRunning = FALSE;
    return ExitInstance();
}

int CWinApp::ExitInstance() {
    return m_nExitCode;
}

BOOL CWinApp::PreTranslateMessage(MSG* pMsg) {
    // The innermost window is asked first. Windows without a library object are passed over, and a
    // thread message without a window ends at once with FALSE. GetParent also returns a popup's
    // owner, so the walk can leave a dialog for the window that owns it.
    for (HWND hWnd = pMsg->hwnd; hWnd != nullptr; hWnd = ::GetParent(hWnd)) {
        CWnd* pWnd = CWnd::FromHandlePermanent(hWnd);
        if (pWnd != nullptr && pWnd->PreTranslateMessage(pMsg))
            return TRUE;
    }
    return FALSE;
}

void CWinApp::WinHelp(DWORD_PTR dwData, UINT nCmd) {
    // A program named "cmzeb" asks for "cmzeb.HLP"; without a name the help file is passed as
    // null.
    std::string helpFile = m_strExeName.empty() ? std::string() : m_strExeName + ".HLP";
    HWND hMain = m_pMainWnd != nullptr ? m_pMainWnd->m_hWnd : nullptr;
    ::WinHelpA(hMain, helpFile.empty() ? nullptr : helpFile.c_str(), nCmd, dwData);
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return ::LoadIconA(QxGetResourceHandle(), MAKEINTRESOURCEA(nIDResource));
}

HICON CWinApp::LoadStandardIcon(LPCSTR lpszIconName) const {
    // The null module selects the system's predefined icons instead of the program's resources.
    return ::LoadIconA(nullptr, lpszIconName);
}

int QxWinMain(HINSTANCE hInstance, HINSTANCE, LPSTR lpCmdLine, int nCmdShow) {
    CWinApp* pApp = QxGetApp();
    if (pApp == nullptr)
        return -1;
    pApp->SetStartup(hInstance, lpCmdLine, nCmdShow);
    if (!pApp->InitInstance()) {
        if (pApp->m_pMainWnd != nullptr && pApp->m_pMainWnd->m_hWnd != nullptr)
            pApp->m_pMainWnd->DestroyWindow();
        // A program that ran its main window modally inside InitInstance ends with the code
        // of the quit that ended that window, if one is still waiting.
        MSG msg = {};
        // Runs after DestroyWindow so that a quit posted while the window went down is seen too.
        // Without a waiting quit, m_nExitCode keeps its value.
        if (::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) && msg.message == WM_QUIT)
            pApp->m_nExitCode = static_cast<int>(msg.wParam);
        return pApp->ExitInstance();
    }
    return pApp->Run();
}

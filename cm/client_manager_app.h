// CClientManagerApp: the application object. It loads and checks the resource module, reads
// the OEM settings, keeps the Client Manager to one instance and runs the hidden tray dialog
// modally; InitInstance always answers FALSE, so the program ends when the tray dialog ends.
#pragma once
#include <windows.h>

#include "qxui/app.h"

#include <string>

class CClientManagerApp : public CWinApp {
public:
    CClientManagerApp();
    ~CClientManagerApp() override;

    BOOL InitInstance() override;
    void WinHelp(DWORD_PTR dwData, UINT nCmd = HELP_CONTEXT) override;

    // The resource module's name as formed from the program's name (empty before the start).
    const std::string& ResourceModuleName() const { return m_resourceName; }

private:
    void Cleanup();

    HMODULE m_resources = nullptr;
    HANDLE m_mutex = nullptr;
    std::string m_resourceName;
};

// The name of the single-instance mutex and message: "Cm" + the product code + ".exe".
std::string SingleInstanceName();

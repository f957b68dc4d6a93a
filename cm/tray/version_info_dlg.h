// CVersionInfoDlg: the version information window: the versions of the Client Manager, the
// driver, the adapter (with its vendor description, encryption, best rate and serial number),
// the USB bridge or PCI adapter and the firmware parts, read once when it opens. Modeless and
// without parent; the tray window opens it from its menu.
#pragma once
#include <windows.h>

#include "qx_typed.h"
#include "qxui/dialog.h"

#include <string>

class CVersionInfoDlg : public CDialog {
public:
    CVersionInfoDlg();
    ~CVersionInfoDlg() override;

    // Creates the window; a second request while it is open changes nothing.
    void Open(const std::string& adapterName);
    bool IsOpen() const { return m_hWnd != nullptr; }

    BOOL OnInitDialog() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnCancel() override;
    void Close();

    void Fill();
    // "Variante 1,\tVersión 3.02" of an identity.
    static std::string VersionText(int variant, int major, int minor);

private:
    void SetText(int id, const std::string& text);
    void ShowIdentity(int nameId, int versionId, const IdentityBuffer& identity);

    std::string m_adapterName;
};

// The process's version window (open or not).
CVersionInfoDlg& VersionWindow();

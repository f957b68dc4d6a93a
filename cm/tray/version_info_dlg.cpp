// The version information window.
#include "tray/version_info_dlg.h"

#include "core/api_binding.h"
#include "core/card_status.h"
#include "core/compat_range.h"
#include "diag/diagnostics_report.h"
#include "core/help.h"
#include "core/oem_settings.h"
#include "resource.h"
#include "core/text_functions.h"

#include "qx_ltv.h"
#include "qx_records.h"
#include "qxui/app.h"

#include <cstdio>
#include <cstring>

namespace {

// Shows the version window: Open creates it modeless, and OnInitDialog sets the caption and icon
// and then runs Fill. Fill blanks the fields, writes the program's own identity, opens an API
// session, asks each component for its identity in turn and closes the session. Text reaches the
// controls by id through SetText, with identities formatted by ShowIdentity and VersionText.
// m_hWnd is the shared state: non-null means the window is open.
constexpr int REPORT_BUTTON = 3;
constexpr int HELP_BUTTON = 1006;
constexpr int USB_DRIVER_COMPONENT = 51;
constexpr int PCI_COMPONENT = 9;
constexpr int CONNECT_ATTEMPTS = 5;
constexpr int CLEARED[] = {1020, 1025, 1021, 1026, 1022, 1027, 1032,
                           1033, 1035, 1023, 1028, 1024, 1029};

// The typed header must be set before each identity call; the rest starts as zeros.
IdentityBuffer NewIdentity() {
    IdentityBuffer b{};
    b.TS = TypedHeader<IdentityBuffer>();
    return b;
}

} // namespace

// The window object is built on the first call and lives until the process exits, when its
// destructor destroys a window still open.
CVersionInfoDlg& VersionWindow() {
    static CVersionInfoDlg window;
    return window;
}

CVersionInfoDlg::CVersionInfoDlg() : CDialog(IDD_VERSION) {}

CVersionInfoDlg::~CVersionInfoDlg() {
    if (m_hWnd != nullptr)
        DestroyWindow();
}

void CVersionInfoDlg::Open(const std::string& adapterName) {
    if (IsOpen())
        return;
    m_adapterName = adapterName;
    Create(IDD_VERSION, nullptr);
    if (m_hWnd != nullptr)
        ::ShowWindow(m_hWnd, SW_SHOW);
}

void CVersionInfoDlg::Close() {
    if (m_hWnd != nullptr)
        DestroyWindow();
}

// The minor number is padded to two digits, so major 3 and minor 2 give "3.02", and minor 12 gives
// "3.12". Text beyond 95 characters is cut.
std::string CVersionInfoDlg::VersionText(int variant, int major, int minor) {
    char text[96];
    std::snprintf(text, sizeof text, "%s %d,\t%s %d.%02d", ResString(IDS_VARIANT).c_str(), variant,
                  ResString(IDS_VERSION).c_str(), major, minor);
    return text;
}

void CVersionInfoDlg::SetText(int id, const std::string& text) {
    ::SetDlgItemTextA(m_hWnd, id, text.c_str());
}

void CVersionInfoDlg::ShowIdentity(int nameId, int versionId, const IdentityBuffer& identity) {
    SetText(nameId, ComponentName(identity.Comp));
    SetText(versionId, VersionText(identity.Variant, identity.Major, identity.Minor));
}

BOOL CVersionInfoDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The template's own caption is read first because the next call replaces it with brand, title
    // and that caption.
    char caption[128] = "";
    ::GetWindowTextA(m_hWnd, caption, sizeof caption);
    ::SetWindowTextA(m_hWnd, (Oem().brand + " " + Oem().title + " - " + caption).c_str());
    SetText(REPORT_BUTTON, ResString(IDS_MAKE_REPORT));
    if (HICON big = ::LoadIconA(QxGetResourceHandle(), MAKEINTRESOURCEA(3000)))
        ::SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big));
    Fill();
    return TRUE;
}

void CVersionInfoDlg::Fill() {
    for (int id : CLEARED)
        SetText(id, "");
    ShowIdentity(1020, 1025, ProgramIdentity());
    CardStatusRecord& card = CardStatus();
    // Tries up to five times, 10 ms apart, and stops early once the depth reaches 2. A depth of 1
    // is still enough to go on; at 0 only the program's identity is shown.
    for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
        ApiConnect(card.selectedAdapterId);
        if (card.connectionDepth >= 2)
            break;
        ::Sleep(10);
    }
    if (card.connectionDepth == 0)
        return;
    IdentityBuffer driver = NewIdentity();
    if (ReportApiResult(CM_CALL(QXDRVIdentityGet, &driver)) == QX_SUCCESS)
        ShowIdentity(1021, 1026, driver);
    else
        driver.Comp = 0;
    // A failed driver read sets Comp to 0, so this branch is skipped whatever the call left in the
    // buffer.
    if (driver.Comp == USB_DRIVER_COMPONENT) {
        IdentityBuffer bridge = NewIdentity();
        if (ReportApiResult(CM_CALL(QXUBIIdentityGet, &bridge)) == QX_SUCCESS) {
            // The bridge is shown only if its range can be read and the first entry's variant is
            // not 2.
            CompatibilityRangeBuffer range{};
            range.TS = TypedHeader<CompatibilityRangeBuffer>();
            if (ReportApiResult(CM_CALL(QXUBISupRangeGet, &range)) == QX_SUCCESS &&
                range.Vbt[0].Variant != 2)
                ShowIdentity(1036, 1037, bridge);
        }
        IdentityBuffer loader = NewIdentity();
        if (ReportApiResult(CM_CALL(QXUDIIdentityGet, &loader)) == QX_SUCCESS)
            ShowIdentity(1038, 1039, loader);
    }
    IdentityBuffer nic = NewIdentity();
    if (ReportApiResult(CM_CALL(QXNICIdentityGet, &nic)) == QX_SUCCESS) {
        SetText(1027, VersionText(nic.Variant, nic.Major, nic.Minor));
        const CardProfileBuffer profile = ReadCardProfile();
        SetText(1022, ReadVendorDescription());
        SetText(1032, EncryptionText(profile.Value[1]));
        SetText(1033, MaxRateText(profile.Value[2]));
        char serial[40] = {};
        // One less than the buffer, keeping the last byte for the terminator. The 11-character
        // label and at most 39 characters of serial fit in text[64].
        unsigned serialSize = 39;
        if (ReportApiResult(CM_CALL(QXNICSerialNumberGet, serial, &serialSize)) == QX_SUCCESS) {
            serial[sizeof serial - 1] = '\0';
            CountedTextToPlain(serial, sizeof serial);
            char text[64];
            std::snprintf(text, sizeof text, "Serial no: %s", serial);
            SetText(1035, text);
        }
    }
    // Read, not reported, even when a failed read above has ended the session: the library
    // then connects for this one read.
    LtvRecord<107> pci{};
    pci.L = 107;
    pci.T = CFG_PCI_INFO_STRCT;
    pci.Value[0] = 2;
    // The length is checked again because the call may change it; the values at 11 to 16 count
    // only in a full reply. A match overwrites the controls the USB bridge uses.
    if (CM_CALL(QXGenericGet, reinterpret_cast<Ltv*>(&pci)) == QX_SUCCESS && pci.L == 107 &&
        pci.Value[11] > 1 && pci.Value[13] == PCI_COMPONENT) {
        SetText(1036, ComponentName(PCI_COMPONENT));
        SetText(1037, VersionText(pci.Value[14], pci.Value[15], pci.Value[16]));
    }
    IdentityBuffer primary = NewIdentity();
    if (ReportApiResult(CM_CALL(QXPRIIdentityGet, &primary)) == QX_SUCCESS)
        ShowIdentity(1023, 1028, primary);
    IdentityBuffer station = NewIdentity();
    if (ReportApiResult(CM_CALL(QXSTAIdentityGet, &station)) == QX_SUCCESS)
        ShowIdentity(1024, 1029, station);
    // Failed reads above don't return early, so this is reached whenever the depth test passed.
    ApiDisconnect();
}

BOOL CVersionInfoDlg::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (LOWORD(wParam) == HELP_BUTTON) {
        ShowHelpTopic("CM_CDvv.htm", 0x21101);
        return TRUE;
    }
    if (LOWORD(wParam) == REPORT_BUTTON && HIWORD(wParam) == BN_CLICKED) {
        WriteDiagnosticsReport(true);
        return TRUE;
    }
    return CDialog::OnCommand(wParam, lParam);
}

// F1 arrives as WM_HELP rather than as a command, so it is caught here and opens the Help button's
// topic.
LRESULT CVersionInfoDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_HELP) {
        ShowHelpTopic("CM_CDvv.htm", 0x21101);
        return TRUE;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}

// A modeless window has to be destroyed; EndDialog is for modal dialogs.
void CVersionInfoDlg::OnCancel() {
    DestroyWindow();
}

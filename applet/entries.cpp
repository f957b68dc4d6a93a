// The applet's entries: the Control Panel's CPlApplet, the installer's NetrovaConfigure and the
// command word of CMConfigure.
#include "entries.h"

#include <cpl.h>
#include <stdio.h>

#include "applet_state.h"
#include "command.h"
#include "import.h"
#include "os.h"
#include "qx_settings.h"
#include "resources.h"

namespace {

// Within the entry: the list is released on every return.
struct ListScope {
    // Building the list can run the settings import, which sets the show-dialog flag. Create the
    // scope before reading that flag.
    ListScope() : count(EnsureAdapterList()) {}
    ~ListScope() { ReleaseAdapterList(); }
    int count;
};

// Cuts a text that is too long and still ends it with a zero, so the fixed NEWCPLINFO fields can't
// overflow.
void CopyText(char* to, size_t size, const char* text) {
    snprintf(to, size, "%s", text);
}

} // namespace

// Any component other than 48 gets the USB texts. The pointers lead to string literals, so the
// caller may keep them and must not free them.
ControlPanelTexts ControlPanelTextsOf(int componentId) {
    if (componentId == 48)
        return {QX_BRAND " PCCard Network", "Configures your " QX_BRAND " PC Card"};
    return {QX_BRAND " USB Network", "Configures your " QX_BRAND " USB adapter"};
}

LONG AppletCPlApplet(HWND window, UINT message, LPARAM parameter1, LPARAM parameter2) {
    (void)parameter1;
    switch (message) {
    case CPL_INIT: {
        ListScope list;
        // A zero answer makes the Control Panel drop the applet, so it stays out of sight without
        // an adapter or when hiding is asked for.
        return list.count > 0 && !ShouldHideApplet() ? 1 : 0;
    }
    case CPL_GETCOUNT:
        return 1;
    case CPL_INQUIRE: {
        CPLINFO* info = reinterpret_cast<CPLINFO*>(parameter2);
        // Zero in these fields is CPL_DYNAMIC_RES, which makes the Control Panel ask again with
        // CPL_NEWINQUIRE, where the icon and texts are supplied.
        if (info != nullptr)
            *info = CPLINFO{};
        return 0;
    }
    case CPL_DBLCLK: {
        ListScope list;
        SetAppletParentWindow(window);
        // Read after the list was built, so an import that asked for Silent just now already
        // counts and no dialog opens.
        if (ShowDialogFlag()) {
            DWORD answer = 0;
            RunConfiguration(1, &answer, nullptr);
        }
        return 0;
    }
    case CPL_NEWINQUIRE: {
        NEWCPLINFOA* info = reinterpret_cast<NEWCPLINFOA*>(parameter2);
        if (info == nullptr)
            return 0;
        *info = NEWCPLINFOA{};
        info->dwSize = sizeof(NEWCPLINFOA);
        info->lData = APPLET_ICON;
        HINSTANCE res = ResourceInstance();
        info->hIcon = static_cast<HICON>(LoadImageA(res, MAKEINTRESOURCEA(APPLET_ICON), IMAGE_ICON,
                                                    GetSystemMetrics(SM_CXICON),
                                                    GetSystemMetrics(SM_CYICON), 0));
        // The sized load can fail, for example when the icon resource is missing; the second try
        // asks for the default size.
        if (info->hIcon == nullptr)
            info->hIcon = LoadIconA(res, MAKEINTRESOURCEA(APPLET_ICON));
        const ControlPanelTexts texts = ControlPanelTextsOf(QX_COMPONENT_ID);
        CopyText(info->szName, sizeof(info->szName), texts.name);
        CopyText(info->szInfo, sizeof(info->szInfo), texts.info);
        CopyText(info->szHelpFile, sizeof(info->szHelpFile), APPLET_HELP_FILE);
        return 0;
    }
    default: // CPL_SELECT, CPL_STOP, CPL_EXIT
        return 0;
    }
}

int AppletNetrovaConfigure(int count, char** arguments, const char** status) {
    ListScope list;
    const char* result = "STATUS_FAILED";
    // Both arguments must be there and not empty, but their contents are not used. Bad arguments
    // are the one case that answers 0.
    if (count != 2 || arguments == nullptr || arguments[0] == nullptr || arguments[0][0] == '\0' ||
        arguments[1] == nullptr || arguments[1][0] == '\0') {
        if (status != nullptr)
            *status = result;
        return 0;
    }
    SetAppletParentWindow(GetActiveWindow());
    DetectOSType(nullptr, 0);
    if (list.count > 0)
        ProbeRegistryAccess();
    AdapterNode* chosen = nullptr;
    // Stops at the first adapter that passes the test; with none, the selection stays as the list
    // build left it.
    for (AdapterNode* m = FirstAdapter(); m != nullptr && chosen == nullptr; m = NextAdapter(m))
        if (AdapterApModeAbsent(m))
            chosen = m;
    if (chosen != nullptr)
        SetSelectedAdapter(chosen);
    if (list.count > 0) {
        DWORD answer = 0;
        RunConfiguration(0, &answer, nullptr);
        result = chosen != nullptr ? "STATUS_SUCCESSFUL" : "STATUS_USERCANCEL";
    }
    // With an empty list the status is still STATUS_FAILED here, although the return value is 1.
    if (status != nullptr)
        *status = result;
    return 1;
}

DWORD AppletCMConfigure(DWORD command) {
    ListScope list;
    SetAppletParentWindow(GetActiveWindow());
    DetectOSType(nullptr, 0);
    // The command is the low word: 0x00010100 is handled as 0x0100. Words below 0x0100 are refused
    // before the adapter check, so a bad command gives CM_ERR_COMMAND even with no adapter.
    command &= 0xFFFF;
    if (command < 0x0100)
        return CM_ERR_COMMAND;
    if (list.count == 0)
        return CM_ERR_NO_ADAPTER;
    switch (command) {
    // These queries are answered without a dialog, but they too need a non-empty list.
    case CM_COMMAND_IF_BOTTOM:
        return APPLET_IF_BOTTOM;
    case CM_COMMAND_IF_TOP:
        return APPLET_IF_TOP;
    case CM_COMMAND_VARIANT:
        return QX_VARIANT;
    case CM_COMMAND_MAJOR:
        return QX_DRIVER_VERSION_MAJOR;
    case CM_COMMAND_MINOR:
        return QX_DRIVER_VERSION_MINOR;
    case CM_COMMAND_CUR_PROFILE:
        return SelectedAdapter() != nullptr
                   ? static_cast<DWORD>(AdapterCurrentProfile(SelectedAdapter()))
                   : 0;
    case CM_COMMAND_NO_OF_ADAPTERS: {
        DWORD present = 0;
        // Counts the adapters present, so the answer can be lower than list.count, even 0.
        for (AdapterNode* m = FirstAdapter(); m != nullptr; m = NextAdapter(m))
            present += AdapterPresent(m) ? 1 : 0;
        return present;
    }
    default:
        break;
    }
    // Probed only now: an adapter is there, and the command may change its settings.
    ProbeRegistryAccess();
    DWORD answer = 0;
    switch (RunConfiguration(command, &answer, GetActiveWindow())) {
    case RUN_HANDLED:
    case RUN_CANCELLED:
        return answer;
    // The caller gets the same code here as for an empty list.
    case RUN_ALREADY_OPEN:
        return CM_ERR_NO_ADAPTER;
    default:
        return CM_ERROR; // the dialog could not be created
    }
}

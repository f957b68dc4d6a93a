// The command layer shared by the applet's entries: see command.h.
#include "command.h"

#include <stdio.h>
#include <string.h>
#include <winsvc.h>

#include "adapter_list.h"
#include "applet_state.h"
#include "import.h"
#include "ip_renew.h"
#include "os.h"
#include "profile_dialog.h"
#include "profile_model.h"
#include "qx_settings.h"
#include "resources.h"

namespace {

// Takes an entry's command word through to its result. EnsureAdapterList must come first, since
// the rest works on the selected adapter, and ReleaseAdapterList must close each such call.
// RunConfiguration checks the driver version, offers the word to ExecuteCommand and, when that
// answers 0, applies the profile or opens the dialog. The rights and restart flags it consults
// live in the applet state, so they outlast the list.
int g_ListCount = 0;
int g_ListDepth = 0; // entries inside one another

bool IsNtFamily() {
    return OS_IS_NT_FAMILY(ProfileOSType());
}

} // namespace

int EnsureAdapterList() {
    // The depth rises even when no adapter is found, so every call needs its own release. A nested
    // call gets the outermost call's count and neither rebuilds the list nor imports again, which
    // would free nodes still in use.
    if (g_ListDepth++ > 0)
        return g_ListCount;
    g_ListCount = BuildAdapterList(APPLET_PROFILE_ROOT, QX_PRODUCT_CODE);
    if (g_ListCount > 0)
        ImportSettings();
    return g_ListCount;
}

void ReleaseAdapterList() {
    // The zero test keeps an unmatched release from driving the depth negative. Going from 2 to 1
    // leaves the list alone; going from 1 to 0 frees it.
    if (g_ListDepth == 0 || --g_ListDepth > 0)
        return;
    FreeAdapterList();
    g_ListCount = 0;
}

int AppletListCount() {
    return g_ListCount;
}

bool CheckDriverVersion(AdapterNode* node) {
    if (node == nullptr)
        return false;
    AppletProfile* r = AdapterRecord(node);
    if (r->Configured == 0)
        SetProfileDefaults(r);
    // All three must be equal, so a newer driver is refused just like an older one.
    return r->DriverVariant == QX_VARIANT && r->DriverMajor == QX_DRIVER_VERSION_MAJOR &&
           r->DriverMinor == QX_DRIVER_VERSION_MINOR;
}

bool ProbeRegistryAccess() {
    AdapterNode* node = SelectedAdapter();
    if (node == nullptr)
        return AppletNoRights();
    HKEY key = nullptr;
    // Full access, the key made when it is missing: only someone who may write the driver key
    // may change what the driver runs with.
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, AdapterKeyPathOf(node), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr);
    // Any other error leaves the flag as it was, so the answer may then come from an earlier
    // probe.
    if (rc == ERROR_ACCESS_DENIED) {
        SetAppletNoRights(true);
    } else if (rc == ERROR_SUCCESS) {
        SetAppletNoRights(false);
        RegDeleteValueA(key, APPLET_PROBE_VALUE);
        RegCloseKey(key);
    }
    return AppletNoRights();
}

void WriteVersionStamp() {
    char text[32];
    snprintf(text, sizeof(text), "%d.%d.%d", QX_VARIANT, QX_DRIVER_VERSION_MAJOR,
             QX_DRIVER_VERSION_MINOR);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, APPLET_PROFILE_ROOT, 0, nullptr, 0, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return; // a user without rights: the stamp waits for the next entry that may write it
    // The length counts the terminating zero, which REG_SZ data has to include.
    RegSetValueExA(key, APPLET_VERSION_VALUE, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>(strlen(text) + 1));
    RegCloseKey(key);
}

void AskRestart() {
    HINSTANCE res = ResourceInstance();
    // On the NT family ExitWindowsEx needs the shutdown privilege enabled in the process token,
    // which is off by default even for users who hold it.
    if (IsNtFamily()) {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
            ResourceMessageBox(res, IDS_RESTART_NEEDED, AppletParentWindow(), IDS_RESTART_CAPTION,
                               MB_ICONQUESTION | MB_SETFOREGROUND);
            return;
        }
        TOKEN_PRIVILEGES privileges{};
        privileges.PrivilegeCount = 1;
        privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        // AdjustTokenPrivileges returns success even when the user does not hold the privilege,
        // and only GetLastError tells (ERROR_NOT_ALL_ASSIGNED). It has to be read before
        // CloseHandle, which may change it.
        bool enabled =
            LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &privileges.Privileges[0].Luid) &&
            AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
            GetLastError() == ERROR_SUCCESS;
        CloseHandle(token);
        if (!enabled) {
            // Without the privilege the restart would fail: say so instead of asking.
            ResourceMessageBox(res, IDS_RESTART_NEEDED, AppletParentWindow(), IDS_RESTART_CAPTION,
                               MB_ICONQUESTION | MB_SETFOREGROUND);
            return;
        }
    }
    if (ResourceMessageBox(res, IDS_RESTART_ASK, AppletParentWindow(), IDS_RESTART_CAPTION,
                           MB_YESNO | MB_ICONQUESTION | MB_SETFOREGROUND) != IDYES)
        return;
    // Stamped before the restart begins, as the process may be ended before RunConfiguration
    // reaches its own stamp.
    WriteVersionStamp();
    if (!ExitWindowsEx(EWX_REBOOT, 0))
        ResourceMessageBox(res, IDS_RESTART_FAILED, AppletParentWindow(), IDS_RESTART_CAPTION,
                           MB_ICONWARNING | MB_SETFOREGROUND);
}

DWORD ZeroConfigServiceControl(int kind) {
    // The 1 equals SERVICE_STOPPED, so on other systems a caller asking for the state sees a
    // stopped service.
    if (ProfileOSType() != OS_WIN2001)
        return 1;
    SC_HANDLE manager = OpenSCManagerA(nullptr, "ServicesActive", SC_MANAGER_ALL_ACCESS);
    if (manager == nullptr)
        return 0;
    // 0 stays when a service call fails or the kind is unknown; it is not a valid service state,
    // so callers can tell it apart.
    DWORD answer = 0;
    SC_HANDLE service = OpenServiceA(manager, "WZCSVC", SERVICE_ALL_ACCESS);
    if (service != nullptr) {
        // Start answers RUNNING as soon as the request is accepted, without waiting. Stop answers
        // the state the service reported back, which may still be SERVICE_STOP_PENDING.
        SERVICE_STATUS status{};
        if (kind == 1 && QueryServiceStatus(service, &status))
            answer = status.dwCurrentState;
        else if (kind == 2 && StartServiceA(service, 0, nullptr))
            answer = SERVICE_RUNNING;
        else if (kind == 3 && ControlService(service, SERVICE_CONTROL_STOP, &status))
            answer = status.dwCurrentState;
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return answer;
}

bool ShouldHideApplet() {
    // Judges by the first adapter in the list, not the selected one. A failed state query gives 0,
    // which differs from SERVICE_STOPPED and so counts as hide.
    AdapterNode* first = FirstAdapter();
    return first != nullptr && !AdapterApModeAbsent(first) && ProfileOSType() == OS_WIN2001 &&
           ZeroConfigServiceControl(1) != SERVICE_STOPPED;
}

int ExecuteCommand(DWORD word, DWORD* answer) {
    *answer = 0;
    SetAppletCommandWord(word);
    AdapterNode* selected = SelectedAdapter();
    // Returning 0 with *answer 0 hands the word back to RunConfiguration, which goes on to the
    // apply or dialog path.
    if (selected == nullptr || AdapterCurrentProfile(selected) == 0)
        return 0;
    HINSTANCE res = ResourceInstance();
    switch (AppletCommand()) {
    case 0x0000:
    case CM_COMMAND_DIALOG:
    case 0xFF00:
        return 0;
    // Word 0x0203 asks for profile 3. The number is checked first, then the rights, and only then
    // is the profile selected, so a refusal on either of the first two leaves the current profile
    // untouched.
    case CM_COMMAND_PROFILE:
        if (AppletArgument() >= PROFILE_NONE) {
            *answer = CM_ERR_PROFILE;
        } else if (AppletNoRights()) {
            ResourceMessageBox(res, IDS_NO_RIGHTS, AppletParentWindow(), IDS_NO_RIGHTS_CAPTION,
                               MB_ICONWARNING);
        } else if (!SelectProfile(selected, static_cast<int>(AppletArgument())) ||
                   AdapterRecord(selected)->ConfigName[0] == '\0' ||
                   AdapterRecord(selected)->NewProfile) {
            *answer = CM_ERR_PROFILE;
        } else if (ApplyProfile(selected)) {
            RenewIpAddress();
        } else {
            *answer = CM_ERROR; // a driver did not take it
        }
        return 1;
    case CM_COMMAND_RADIO: {
        if (AppletNoRights()) {
            ResourceMessageBox(res, IDS_NO_RIGHTS, AppletParentWindow(), IDS_NO_RIGHTS_CAPTION,
                               MB_ICONWARNING);
            return 1;
        }
        // Read once from the selected adapter, so that the loop puts all adapters on the same
        // profile number.
        const int n = AdapterCurrentProfile(selected);
        for (AdapterNode* m = FirstAdapter(); m != nullptr; m = NextAdapter(m)) {
            SelectProfile(m, n);
            // The argument is inverted: 0x0300 sets DriverEnable to 1, and 0x0301, or any other
            // nonzero argument, sets it to 0. It must follow SelectProfile, which loads the
            // record.
            AdapterRecord(m)->DriverEnable = AppletArgument() == 0 ? 1 : 0;
        }
        if (!ApplyProfile(selected))
            *answer = CM_ERROR;
        return 1;
    }
    default:
        *answer = CM_ERR_COMMAND;
        return 1;
    }
}

int RunConfiguration(DWORD word, DWORD* answer, HWND owner) {
    int result = RUN_HANDLED;
    AdapterNode* selected = SelectedAdapter();
    // A null selection fails here as well, so the code below can use the adapter without a null
    // test.
    if (!CheckDriverVersion(selected)) {
        *answer = CM_ERR_DRIVER;
        ResourceMessageBox(ResourceInstance(), IDS_DRIVER_WRONG, AppletParentWindow(),
                           IDS_ERROR_CAPTION, MB_ICONWARNING | MB_SETFOREGROUND);
        WriteVersionStamp();
        return result;
    }
    if (ExecuteCommand(word, answer) == 1) {
        WriteVersionStamp();
        return result;
    }
    if (AdapterApModeAbsent(selected)) {
        if (!ApplyProfile(selected))
            *answer = CM_ERROR;
    } else {
        // Refreshes the no-rights flag before the dialog runs.
        ProbeRegistryAccess();
        INT_PTR dialog;
        if (owner != nullptr) {
            dialog = DialogBoxParamA(ResourceInstance(), MAKEINTRESOURCEA(IDD_PROFILE_DIALOG),
                                     owner, ProfileDialogProc, 0);
        } else if (ProfileDialogWindow() != nullptr && IsWindow(ProfileDialogWindow())) {
            SetForegroundWindow(ProfileDialogWindow());
            dialog = RUN_ALREADY_OPEN;
        } else {
            dialog = DialogBoxParamA(ResourceInstance(), MAKEINTRESOURCEA(IDD_PROFILE_DIALOG),
                                     GetActiveWindow(), ProfileDialogProc, 0);
        }
        // The dialog's own result goes out unchanged: IDCANCEL is 2, the same as RUN_CANCELLED,
        // and -1 means that the dialog could not be created. These paths skip the restart question
        // and the card warning.
        if (dialog != IDOK) {
            WriteVersionStamp();
            return static_cast<int>(dialog);
        }
    }
    if (AppletRestartNeeded() && !AdapterApModeAbsent(selected))
        AskRestart();
    else if (!AppletRestartNeeded() && !AdapterApModeAbsent(selected) &&
             AdapterRecord(selected)->Loaded == 0)
        ResourceMessageBox(ResourceInstance(), IDS_CARD_NOT_REACHED, AppletParentWindow(),
                           IDS_CARD_ERROR_CAPTION, MB_ICONWARNING | MB_SETFOREGROUND);
    WriteVersionStamp();
    return result;
}

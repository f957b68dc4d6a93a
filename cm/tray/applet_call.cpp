// Calls into the Control Panel applet.
#include "tray/applet_call.h"

#include "core/api_binding.h"
#include "core/card_status.h"
#include "core/compat_range.h"
#include "core/oem_settings.h"

namespace {

// Finds the Control Panel applet that goes with the installed driver and talks to it through one
// exported function, CMConfigure. A call builds a list of file names, loads the first that opens,
// asks it for the bottom and top of its command interface, and sends the real command when that
// range fits. The in-progress flag and the timer hooks are shared by all calls, so counting the
// adapters also stops and re-arms the tray timer. The remaining functions ask the driver library
// directly and need no applet.
typedef DWORD(__cdecl* CMConfigureFn)(DWORD command);

// Set for the whole call: an applet that shows a dialog runs a message loop, through which a
// second command could arrive before the first returns.
bool g_inProgress = false;
TrayTimerHooks g_hooks;

// Empty on failure. GetSystemDirectoryA returns 0 on an error and the needed size when the buffer
// is too short, hence both bounds on n.
std::string SystemFolder() {
    char folder[MAX_PATH] = "";
    const UINT n = ::GetSystemDirectoryA(folder, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::string(folder, n) : std::string();
}

} // namespace

void SetTrayTimerHooks(const TrayTimerHooks& hooks) {
    g_hooks = hooks;
}

// The order counts, because the caller stops at the first file that loads. Both branches set
// errorText.
std::vector<std::string> AppletCandidates(std::string* errorText) {
    std::vector<std::string> names;
    const CardStatusRecord& card = CardStatus();
    if (!card.driverName.empty()) {
        std::string first = card.driverName + ".CPL";
        // The second letter becomes N: driver QXZE gives QNZE.CPL.
        if (first.size() > 1)
            first[1] = 'N';
        names.push_back(first);
        // The name's first 7 characters, all of a shorter name: QXZE gives QNZED.CPL.
        std::string stem = card.driverName.substr(0, 7);
        // Without the extension the stem may be a single character, so index 1 needs this check.
        if (stem.size() > 1)
            stem[1] = 'N';
        // For a name of up to 7 characters the last tail repeats the first candidate: QXZE ends
        // the list with QNZE.CPL again.
        for (const char* tail : {"D.CPL", "C.CPL", "B.CPL", "A.CPL", ".CPL"})
            names.push_back(stem + tail);
        *errorText = ResString(IDS_APPLET_OPEN_ERROR) + " : " + first;
    } else {
        // Five characters, so that a two-digit tail with a letter makes an 8.3 name: code "ze"
        // gives "qnzexx.cpl", cut to "qnzex", then "qnzex41B.CPL".
        const std::string stem =
            ReplaceAll("qn$oem$xx.cpl", "$oem$", Oem().productCode).substr(0, 5);
        static const char* const win95[] = {"41B.CPL", "41A.CPL", "41.CPL"};
        static const char* const nt4[] = {"52D.CPL", "52C.CPL", "52B.CPL", "52A.CPL", "52.CPL"};
        static const char* const other[] = {"48D.CPL", "48C.CPL", "48B.CPL", "48A.CPL", "48.CPL",
                                            "51D.CPL", "51C.CPL", "51B.CPL", "51A.CPL", "51.CPL"};
        if (card.osType == 1)
            for (const char* t : win95)
                names.push_back(stem + t);
        else if (card.osType == 4)
            for (const char* t : nt4)
                names.push_back(stem + t);
        else
            for (const char* t : other)
                names.push_back(stem + t);
        *errorText = ResString(IDS_NO_DRIVER_DETAIL);
    }
    return names;
}

// From the flag on there is one way out, at the end. An early return would leave the timer stopped
// and every later call refused.
DWORD CallControlPanelApplet(DWORD command) {
    if (g_inProgress) {
        const std::string text = ResString(IDS_PROFILE_DIALOG_OPEN);
        ::MessageBoxA(nullptr, text.c_str(), Oem().title.c_str(), MB_OK | MB_ICONEXCLAMATION);
        return CM_ERROR;
    }
    g_inProgress = true;
    if (g_hooks.stop != nullptr)
        g_hooks.stop();
    std::string errorText;
    const std::vector<std::string> candidates = AppletCandidates(&errorText);
    // From the system folder by full path: an applet of the same name in the current folder
    // must not run inside this program.
    const std::string folder = SystemFolder();
    HMODULE applet = nullptr;
    for (const std::string& name : candidates) {
        // With an empty folder the path would begin with a backslash and point at the root of the
        // current drive.
        if (folder.empty())
            break;
        applet = ::LoadLibraryA((folder + "\\" + name).c_str());
        if (applet != nullptr)
            break;
    }
    DWORD answer = CM_ERROR;
    if (applet != nullptr) {
        CMConfigureFn configure = reinterpret_cast<CMConfigureFn>(
            reinterpret_cast<void (*)()>(::GetProcAddress(applet, "CMConfigure")));
        if (configure != nullptr) {
            const DWORD bottom = configure(CM_COMMAND_IF_BOTTOM);
            answer = bottom;
            // Tests the bit, not equality, since an error answer such as 0x8002 carries a code in
            // its low bits.
            if ((bottom & CM_ERROR) == 0) {
                const DWORD top = configure(CM_COMMAND_IF_TOP);
                answer = top;
                if ((top & CM_ERROR) == 0) {
                    // The applet is described as supplier of variant 1 with the low 16 bits of
                    // both answers: bottom 1 and top 3 give {1, 1, 3}.
                    CompatibilityRangeBuffer supplier = EmptyRange();
                    supplier.Role = COMP_ROLE_SUPL;
                    supplier.Num = 1;
                    supplier.Vbt[0] = {1, static_cast<int32_t>(bottom & 0xFFFF),
                                       static_cast<int32_t>(top & 0xFFFF)};
                    // An applet that does not speak the program's command interface gets no
                    // command, and its silence is an error, not an answer.
                    answer = CheckCompatRange(supplier, ActorRange(ACTOR_IF_APPLET)) == COMPAT_OK
                                 ? configure(command)
                                 : CM_ERROR;
                }
            }
        }
        // One text for every failure once an applet file loaded: its answers do not say which
        // fault it met (0x8002 is both "no adapter" and "its dialog is open already").
        errorText += "- Incompatible";
    }
    if ((answer & CM_ERROR) != 0)
        ::MessageBoxA(nullptr, errorText.c_str(), Oem().title.c_str(), MB_OK | MB_ICONSTOP);
    // Unloaded after the last call into it has returned; configure points into this module.
    if (applet != nullptr)
        ::FreeLibrary(applet);
    if (g_hooks.start != nullptr)
        g_hooks.start(1000);
    g_inProgress = false;
    return answer;
}

bool IsXpManagingAdapter() {
    int status = 0;
    return CardStatus().osType == 32 && CM_CALL(QXZeroConfigStatusGet, &status) == QX_SUCCESS &&
           status == 2;
}

int GetActiveProfileNumber() {
    int number = 0;
    return CM_CALL(QXActiveProfileNumberGet, &number) == QX_SUCCESS ? number : -1;
}

int GetAdapterCount() {
    if (IsXpManagingAdapter())
        return -1;
    const CardStatusRecord& card = CardStatus();
    if (ApiConnect(card.selectedAdapterId) != QX_SUCCESS)
        return -1;
    // The connection was just a probe, and is given up before the applet runs.
    ApiDisconnect();
    if (card.osType == 1 || card.osType == 2)
        return -1;
    const DWORD answer = CallControlPanelApplet(CM_COMMAND_NO_OF_ADAPTERS);
    return (answer & CM_ERROR) != 0 ? -2 : static_cast<int>(answer);
}

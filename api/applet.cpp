/*
 * Runs one command of the Control Panel applet that belongs to this library and passes its answer
 * to the two exports. CplFunction derives the applet's file name from the library's own name,
 * loads it, calls CMConfigure and unloads it again. Before that, both exports look at the Windows
 * version and, on OS_WIN2001, at the zero configuration state: once that is started, the adapter
 * count is refused, while the dialog request goes to QXOpenXpCplGet instead.
 */
#include "applet.h"

#include <stdio.h>
#include <string.h>

#include "identity.h"
#include "ipconfig.h"
#include "ostype.h"
#include "qx_status.h"
#include "trace.h"
#include "zeroconf.h"

bool AppletFileName(char* name, size_t size) {
    char own[32];
    unsigned length = sizeof(own);
    // A length below 2 is refused because own[1] is overwritten next. A library named ABCD gives
    // ANCD.CPL.
    if (QXDAINameGet(own, &length) != QX_SUCCESS || length < 2)
        return false;
    own[1] = 'N';
    int n = snprintf(name, size, "%s.CPL", own);
    // snprintf returns the length it needed, so n >= size means the name was cut and must not be
    // loaded.
    return n > 0 && static_cast<size_t>(n) < size;
}

DWORD CplFunction(DWORD command) {
    TRACE_ENTER();
    char file[40];
    if (!AppletFileName(file, sizeof(file)))
        return static_cast<DWORD>(
            TRACE_RETURN_BECAUSE("QXDAINameGet (buf, &sz) != QX_SUCCESS", CM_ERROR));
    // The applet is a Control Panel applet: it lives in the system folder, and only there is it
    // looked for.
    char path[MAX_PATH];
    HMODULE hCPLDll = SystemLibraryPath(file, path, sizeof(path)) ? LoadLibraryA(path) : nullptr;
    if (hCPLDll == NULL)
        return static_cast<DWORD>(TRACE_RETURN_BECAUSE("hCPLDll == NULL", CM_ERROR));
    auto configure = reinterpret_cast<CMConfigureFn>(
        reinterpret_cast<void (*)()>(GetProcAddress(hCPLDll, "CMConfigure")));
    DWORD answer = configure ? configure(command) : CM_ERROR;
    // The answer is already copied. From here on configure points into an unloaded module and must
    // not be called.
    FreeLibrary(hCPLDll);
    return static_cast<DWORD>(TRACE_RETURN(static_cast<int>(answer)));
}

extern "C" int WINAPI QXCfgNoOfAdaptersGet(int* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    int os = OS_UNKNOWN;
    int retval = QXOSTypeGet(&os);
    if (retval != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("retval != QX_SUCCESS", retval);
    // Only the count is refused on these systems; QXCfgDialogGet has no such test.
    if (os == OS_WIN95 || os == OS_WIN98)
        return TRACE_RETURN_BECAUSE("OSType == OS_WIN95 || OSType == OS_WIN98",
                                    QX_DATA_NOT_AVAILABLE);
    if (os == OS_WIN2001) {
        int state = 0;
        retval = QXZeroConfigStatusGet(&state);
        if (retval != QX_SUCCESS)
            return TRACE_RETURN_BECAUSE("retval != QX_SUCCESS", retval);
        if (state == ZC_COMMAND_START)
            return TRACE_RETURN_BECAUSE("ZeroConfigStatus == ZC_COMMAND_START",
                                        QX_DATA_NOT_AVAILABLE);
    }
    DWORD answer = CplFunction(CM_COMMAND_NO_OF_ADAPTERS);
    // The failure bit is tested with a mask: 0x0002 means two adapters, 0x8002 a failure. *Val is
    // written only after this test.
    if (answer & CM_ERROR)
        return TRACE_RETURN_BECAUSE("answer & CM_ERROR", QX_DATA_NOT_AVAILABLE);
    *Val = static_cast<int>(answer);
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXCfgDialogGet() {
    TRACE_ENTER();
    int os = OS_UNKNOWN;
    int retval = QXOSTypeGet(&os);
    if (retval != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("retval != QX_SUCCESS", retval);
    if (os == OS_WIN2001) {
        int state = 0;
        retval = QXZeroConfigStatusGet(&state);
        if (retval != QX_SUCCESS)
            return TRACE_RETURN_BECAUSE("retval != QX_SUCCESS", retval);
        if (state == ZC_COMMAND_START) {
            retval = QXOpenXpCplGet();
            if (retval & CM_ERROR)
                return TRACE_RETURN_BECAUSE("retval & CM_ERROR", QX_DATA_NOT_AVAILABLE);
            return TRACE_RETURN(retval);
        }
    }
    DWORD answer = CplFunction(CM_COMMAND_DIALOG);
    if (answer & CM_ERROR)
        return TRACE_RETURN_BECAUSE("answer & CM_ERROR", QX_DATA_NOT_AVAILABLE);
    return TRACE_RETURN(static_cast<int>(answer));
}

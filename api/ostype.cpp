/*
 * Detects the operating system on demand and lets the answer choose where the adapter's key is
 * searched and how numbers are stored. OSTypeGet fills type and text together, so callers need no
 * prior initialisation. The driver key is cached separately, and only by a successful search.
 */
#include "ostype.h"

#include <stdio.h>
#include <string.h>

#include "adapters.h"
#include "qx_settings.h"
#include "registry.h"
#include "trace.h"

namespace {

int g_osType = OS_UNKNOWN;
char g_osText[OS_TEXT_SIZE] = "";
char g_driverKey[ADAPTER_KEY_PATH_SIZE] = "";

} // namespace

int OSTypeGet() {
    if (g_osType != OS_UNKNOWN) {
        return g_osType;
    }
    g_osType = DetectOSType(g_osText, sizeof(g_osText));
    QXLog("OSType <%d>, OSName <%s>\n", g_osType, g_osText);
    return g_osType;
}

extern "C" int WINAPI QXOSTypeGet(int* Val) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    *Val = OSTypeGet(); // an unknown system is 0, and still a success
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXOSTypeNameGet(char* Val, unsigned* Size) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Size == NULL, QX_INVALID_PARAMETER);
    // The capacity must cover the whole text buffer: 127 is refused even for a short name.
    TRACE_CHECK(*Size < 128, QX_INPUT_BUFFER_INSUFFICIENT);
    // Called for its side effect of filling g_osText.
    OSTypeGet();
    size_t length = strlen(g_osText); // at most 127: the text buffer is 128
    memcpy(Val, g_osText, length + 1);
    *Size = static_cast<unsigned>(length);
    return TRACE_RETURN(QX_SUCCESS);
}

const char* DriverKeyGet() {
    if (g_driverKey[0] != '\0') {
        return g_driverKey;
    }
    int os = OSTypeGet();
    if (os == OS_UNKNOWN) {
        return g_driverKey;
    }
    if (FindAdapterKey(AdapterSearchList(os), QX_PRODUCT_CODE)) {
        snprintf(g_driverKey, sizeof(g_driverKey), "%s", AdapterKeyPath);
        QXLog("NetrovaKey <%s>\n", g_driverKey);
    }
    return g_driverKey;
}

int RegWriteNumber(HKEY root, LPCSTR path, LPCSTR name, DWORD value) {
    if (OS_IS_NT_FAMILY(OSTypeGet())) {
        return RegWriteDwordValue(root, path, name, value);
    }
    // The largest DWORD, 4294967295, needs 11 of these 16 bytes with its terminator.
    char text[16];
    snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(value));
    return RegWriteStringValue(root, path, name, text);
}

void OSTypeResetForTest() {
    g_osType = OS_UNKNOWN;
    g_osText[0] = '\0';
    // DriverKeyGet returns a filled key without consulting the type, so clearing the type alone
    // would keep the old system's key.
    g_driverKey[0] = '\0';
}

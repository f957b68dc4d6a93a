/*
 * Reads texts about the adapter from the registry and copies them, cut to a fixed limit, into the
 * caller's buffer. The three driver-key exports differ only in the value name and share
 * DriverKeyText, which checks the arguments and calls QXRegistryAnyGet. The DHCP address takes two
 * steps: the adapter's instance identifier comes from the driver key, then names the TCP/IP
 * interface key that holds the address.
 */
#include "drvkey.h"

#include <stdio.h>
#include <string.h>

#include "ostype.h"
#include "qx_status.h"
#include "registry.h"
#include "trace.h"

namespace {

constexpr char TCPIP_INTERFACES[] =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

// Copies the text in `text` into Val (of `capacity` bytes), at most `limit` bytes, terminated
// when room remains; answers the number of text bytes copied.
unsigned CopyCut(const char* text, char* Val, unsigned capacity, unsigned limit) {
    size_t length = strlen(text);
    unsigned n = static_cast<unsigned>(length < limit ? length : limit);
    if (n > capacity)
        n = capacity;
    memcpy(Val, text, n);
    // A text of 200 characters with capacity and limit both 128 fills all 128 bytes and gets no
    // terminator; with capacity 129 the terminator goes to index 128. Callers must therefore go by
    // the returned count.
    if (n < capacity)
        Val[n] = '\0';
    return n;
}

// The export's own checks, then the driver-key value. `function` names the export in the trace.
int DriverKeyText(const char* function, const char* name, char* Val, unsigned* Size) {
    QXLog("\n>>> entering %s ***\n", function);
    if (Val == NULL)
        return TraceReturn(function, "Val == NULL", QX_INVALID_PARAMETER, __LINE__);
    if (Size == NULL)
        return TraceReturn(function, "Size == NULL", QX_INVALID_PARAMETER, __LINE__);
    if (*Size < DRVKEY_TEXT_SIZE)
        return TraceReturn(function, "*Size < BUFLEN", QX_INVALID_PARAMETER, __LINE__);
    return TraceReturn(function, nullptr, QXRegistryAnyGet(name, Val, Size), __LINE__);
}

} // namespace

int QXRegistryAnyGet(const char* name, char* Val, unsigned* Size) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Size == NULL, QX_INVALID_PARAMETER);
    if (*Size < DRVKEY_TEXT_SIZE)
        return TRACE_RETURN_BECAUSE("*Size < SIZEOF (buf)", QX_INVALID_PARAMETER);
    const char* key = DriverKeyGet();
    if (key[0] == '\0')
        return TRACE_RETURN_BECAUSE("_tcscmp (key, TEXT (\"\")) == 0", QX_DATA_NOT_AVAILABLE);
    char buf[REG_READ_BUFFER] = "";
    // The last byte is held back from the read, because registry text may be stored without a
    // terminator; the line after the read puts one there.
    if (!RegReadValue(HKEY_LOCAL_MACHINE, key, name, buf, sizeof(buf) - 1))
        buf[0] = '\0'; // a missing value is an empty text
    buf[sizeof(buf) - 1] = '\0';
    *Size = CopyCut(buf, Val, *Size, DRVKEY_TEXT_SIZE);
    QXLog("%s <%s>\n", name, buf);
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXVendorDescriptionGet(char* Val, unsigned* Size) {
    return DriverKeyText(__func__, "VendorDescription", Val, Size);
}

extern "C" int WINAPI QXDriverVersionGet(char* Val, unsigned* Size) {
    return DriverKeyText(__func__, "DriverVersion", Val, Size);
}

extern "C" int WINAPI QXComponentIdGet(char* Val, unsigned* Size) {
    return DriverKeyText(__func__, "ComponentId", Val, Size);
}

extern "C" int WINAPI QXDHCPIPAddressGet(char* Val, unsigned* Size) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Size == NULL, QX_INVALID_PARAMETER);
    if (*Size < DHCP_ADDRESS_SIZE)
        return TRACE_RETURN_BECAUSE("*Size < SIZEOF (DhcpIpAddress)", QX_INVALID_PARAMETER);
    // One byte more than is announced in sz: a 128-byte identifier comes back without a
    // terminator, and NetCfgInstanceId[128] still has room for it.
    char NetCfgInstanceId[DRVKEY_TEXT_SIZE + 1] = "";
    unsigned sz = DRVKEY_TEXT_SIZE;
    if (QXRegistryAnyGet("NetCfgInstanceId", NetCfgInstanceId, &sz) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE(
            "QXRegistryAnyGet (TEXT (\"NetCfgInstanceId\"), NetCfgInstanceId, &sz) != QX_SUCCESS",
            QX_DATA_NOT_AVAILABLE);
    NetCfgInstanceId[sz] = '\0';
    if (NetCfgInstanceId[0] == '\0')
        return TRACE_RETURN_BECAUSE("_tcscmp (NetCfgInstanceId, TEXT (\"\")) == 0",
                                    QX_DATA_NOT_AVAILABLE);
    // An identifier with a backslash would lead out of the interface's own key.
    if (strchr(NetCfgInstanceId, '\\') != nullptr)
        return TRACE_RETURN_BECAUSE("_tcschr (NetCfgInstanceId, TEXT ('\\\\')) != NULL",
                                    QX_DATA_NOT_AVAILABLE);
    // sizeof already counts the prefix's terminator, so the sum covers prefix, backslash, 128
    // identifier bytes and terminator with one byte to spare, and snprintf does not cut the path.
    char path[sizeof(TCPIP_INTERFACES) + DRVKEY_TEXT_SIZE + 2];
    snprintf(path, sizeof(path), "%s\\%s", TCPIP_INTERFACES, NetCfgInstanceId);
    char DhcpIpAddress[REG_READ_BUFFER] = "";
    if (!RegReadValue(HKEY_LOCAL_MACHINE, path, "DhcpIPAddress", DhcpIpAddress,
                      sizeof(DhcpIpAddress) - 1))
        DhcpIpAddress[0] = '\0';
    DhcpIpAddress[sizeof(DhcpIpAddress) - 1] = '\0';
    // Unlike the driver-key texts, a missing or empty address is reported as a failure, and Val
    // and *Size stay as they were.
    if (DhcpIpAddress[0] == '\0')
        return TRACE_RETURN_BECAUSE("_tcscmp (DhcpIpAddress, TEXT (\"\")) == 0",
                                    QX_DATA_NOT_AVAILABLE);
    // A dotted address and its terminator fill the 16 bytes; a longer text is cut.
    *Size = CopyCut(DhcpIpAddress, Val, DHCP_ADDRESS_SIZE, DHCP_ADDRESS_SIZE - 1);
    return TRACE_RETURN(QX_SUCCESS);
}

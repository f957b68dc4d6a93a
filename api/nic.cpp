/*
 * Finds the network adapters in the Windows class key that carry a vendor description, and
 * remembers one of them as the current one. Enumeration walks the subkeys with a shared index and
 * passes each name through IsThisOurNic, which reads the registry through QXNICAnyGet. Setting the
 * current adapter uses the same test, and the information call fills its record from the adapter's
 * values. The index and the current name are process-wide and have no lock here, so callers must
 * not overlap.
 */
#include "nic.h"

#include <stdio.h>
#include <string.h>

#include "os.h"
#include "ostype.h"
#include "qx_status.h"
#include "registry.h"
#include "trace.h"

namespace {

constexpr char NIC_CLASS_9X[] = "System\\CurrentControlSet\\Services\\Class\\Net";
constexpr char NIC_CLASS_NT[] =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
// The most of a NIC value the library takes.
constexpr unsigned NIC_VALUE_MAX = 128;

char CurrentNIC[CURRENT_NIC_MAX + 1] = "";
// The subkey the next enumeration step looks at; it is kept between calls.
DWORD NicIndex = 0;

} // namespace

const char* NicClassKeyGet() {
    // Windows 95 keeps its adapters where 98 and Me do.
    return OS_IS_WIN9X(OSTypeGet()) ? NIC_CLASS_9X : NIC_CLASS_NT;
}

// Size is the buffer's capacity on entry and the number of bytes copied on return. A missing value
// is a success with an empty text, so callers test for Size 0. With *Size 256 and a 200-character
// value, 128 bytes are copied and a terminator is added. When the copy fills the whole buffer
// there is no terminator, and the caller has to add one.
int QXNICAnyGet(const char* nic, const char* value, char* Val, unsigned* Size) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Size == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(nic == NULL, QX_INVALID_PARAMETER);
    char path[REG_READ_BUFFER];
    snprintf(path, sizeof(path), "%s\\%s", NicClassKeyGet(), nic);
    char buf[REG_READ_BUFFER] = "";
    // The last byte is held back from the read so that there is room for the terminator set below.
    if (!RegReadValue(HKEY_LOCAL_MACHINE, path, value, buf, sizeof(buf) - 1))
        buf[0] = '\0';
    buf[sizeof(buf) - 1] = '\0';
    unsigned limit = *Size < NIC_VALUE_MAX ? *Size : NIC_VALUE_MAX;
    // Counting stops at the first terminator, so a list of strings yields only its first entry.
    size_t length = strlen(buf);
    unsigned n = static_cast<unsigned>(length < limit ? length : limit);
    memcpy(Val, buf, n);
    if (n < *Size)
        Val[n] = '\0';
    *Size = n;
    return TRACE_RETURN(QX_SUCCESS);
}

int IsThisOurNic(const char* name) {
    printf("Name %s, buf %s\n", name, "");
    // One subkey name only: anything with a separator would reach another key.
    if (name[0] == '\0' || strchr(name, '\\') != nullptr)
        return QX_DATA_NOT_AVAILABLE;
    char buf[256];
    unsigned size = sizeof(buf);
    // Success alone does not show that the description exists; only a nonzero size does.
    if (QXNICAnyGet(name, "VendorDescription", buf, &size) != QX_SUCCESS || size == 0)
        return QX_DATA_NOT_AVAILABLE;
    return QX_SUCCESS;
}

extern "C" int WINAPI QXFirstNICGet(char* Name, unsigned* Size) {
    TRACE_ENTER();
    TRACE_CHECK(Name == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Size == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(*Size <= 32, QX_INVALID_PARAMETER);
    // Rewinding the index is all that sets this call apart from the next one.
    NicIndex = 0;
    return TRACE_RETURN(QXNextNICGet(Name, Size));
}

extern "C" int WINAPI QXNextNICGet(char* Name, unsigned* Size) {
    TRACE_ENTER();
    TRACE_CHECK(Name == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Size == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(*Size <= 32, QX_INVALID_PARAMETER);
    for (;;) {
        LONG error = RegEnumSubkeyName(HKEY_LOCAL_MACHINE, NicClassKeyGet(), NicIndex, Name, *Size);
        if (error != ERROR_SUCCESS) {
            printf("NICIndex %d, Name %s\n", static_cast<int>(NicIndex), "");
            // Any enumeration error ends the walk, not just the end of the list. *Size is still
            // the caller's own value here.
            NicIndex = 0; // the next call starts the list again
            return TRACE_RETURN_BECAUSE("RegEnumKey (...) != ERROR_SUCCESS", QX_DATA_NOT_AVAILABLE);
        }
        Name[*Size - 1] = '\0';
        printf("NICIndex %d, Name %s\n", static_cast<int>(NicIndex), Name);
        // The index moves on before the test, so rejected subkeys are skipped and the next call
        // starts after the name returned here.
        ++NicIndex;
        if (IsThisOurNic(Name) == QX_SUCCESS) {
            *Size = static_cast<unsigned>(strlen(Name));
            return TRACE_RETURN(QX_SUCCESS);
        }
    }
}

extern "C" int WINAPI QXCurrentNICGet(char* Val, unsigned* Size) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Size == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(*Size <= 8, QX_INVALID_PARAMETER);
    // With no adapter chosen this copies just the terminator and reports length 0.
    size_t length = strlen(CurrentNIC); // at most 8, and the buffer holds more
    memcpy(Val, CurrentNIC, length + 1);
    *Size = static_cast<unsigned>(length);
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXCurrentNICSet(const char* Val, unsigned Size) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Size > 8, QX_INVALID_PARAMETER);
    // The caller's bytes need not be terminated: take at most Size of them.
    char name[CURRENT_NIC_MAX + 1] = "";
    // The zero-filled array supplies the terminator: "0007" with Size 8 copies four bytes.
    memcpy(name, Val, strnlen(Val, Size));
    // The test comes before the copy, so a rejected name leaves the earlier choice in place.
    if (IsThisOurNic(name) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("IsThisOurNic (Val) != QX_SUCCESS", QX_INVALID_PARAMETER);
    memcpy(CurrentNIC, name, sizeof(CurrentNIC));
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXCurrentNICInfoGet(CurrentNICInfoBuffer* Val) {
    TRACE_ENTER();
    if (const char* fault = TypedBufferFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);
    // An empty current name fails this test too, so an adapter must have been set first.
    if (IsThisOurNic(CurrentNIC) != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("IsThisOurNic (CurrentNIC) != QX_SUCCESS",
                                    QX_INVALID_PARAMETER);
    // The first co-installer entry is "FILE,ENTRY": the co-installer's file name, which differs
    // from the library's only in its second letter.
    unsigned size = sizeof(Val->LibraryName);
    QXNICAnyGet(CurrentNIC, "CoInstallers32", Val->LibraryName, &size);
    // A value that fills the field comes back without a terminator, and strchr below needs one.
    Val->LibraryName[sizeof(Val->LibraryName) - 1] = '\0';
    if (char* comma = strchr(Val->LibraryName, ','))
        *comma = '\0';
    // The replacement keeps the letter's case: "xdyz.dll" becomes "xayz.dll" and "XDYZ.DLL"
    // becomes "XAYZ.DLL". Names shorter than two characters are left alone.
    if (Val->LibraryName[0] != '\0' && Val->LibraryName[1] != '\0')
        Val->LibraryName[1] = Val->LibraryName[1] == 'd' ? 'a' : 'A';
    // The previous read overwrote size with its byte count, so it must be set again.
    size = sizeof(Val->Description);
    QXNICAnyGet(CurrentNIC, "VendorDescription", Val->Description, &size);
    Val->Description[sizeof(Val->Description) - 1] = '\0';
    Val->Flag = 1;
    return TRACE_RETURN(QX_SUCCESS);
}

// Restores the starting state of both process-wide variables, so one test's choice does not reach
// the next.
void NicResetForTest() {
    CurrentNIC[0] = '\0';
    NicIndex = 0;
}

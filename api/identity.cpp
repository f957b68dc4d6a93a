// Identity readers, the library's identity and name, and the component names.
#include "identity.h"

#include <string.h>

#include "ostype.h"
#include "profile.h"
#include "qx_compnames.h"
#include "qx_records.h"
#include "qx_settings.h"
#include "record.h"
#include "registry.h"
#include "trace.h"

// Must stay a string literal: QXDAINameGet takes sizeof of it, which for a pointer would be the
// pointer's size.
#define THIS_DLL QX_LIBRARY_NAME

namespace {

// One export per identity record: check, read, trace under the export's name.
int IdentityExport(const char* name, IdentityBuffer* Val, uint16_t type) {
    TYPED_ENTER(name);
    // A faulty header is refused before any record is read; QXIdentityBufferGet repeats the test
    // for callers that come to it directly.
    if (const char* fault = TypedBufferFault(Val))
        return TYPED_LEAVE(name, fault, QX_INVALID_PARAMETER);
    return TYPED_LEAVE(name, nullptr, QXIdentityBufferGet(Val, type));
}

} // namespace

// The initialiser is positional: its order must match the members of IdentityBuffer, that is
// header, component, variant, major, minor.
IdentityBuffer DaiIdentity() {
    return {TypedHeader<IdentityBuffer>(), QX_COMPONENT_ID, QX_VARIANT, QX_DRIVER_VERSION_MAJOR,
            QX_DRIVER_VERSION_MINOR};
}

int QXIdentityBufferGet(IdentityBuffer* Val, uint16_t type) {
    TRACE_ENTER();
    if (const char* fault = TypedBufferFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);
    LtvBuffer<4> rec{};
    // L counts the words after itself: the type and the four values.
    rec.Record.L = 5;
    rec.Record.T = type;
    int retval = GetRecord(&rec.Record);
    // On failure the caller's fields stay as they were; on success the header is left alone and
    // the four words go out in record order.
    if (retval == QX_SUCCESS) {
        Val->Comp = AnswerWord(rec.Record, 0);
        Val->Variant = AnswerWord(rec.Record, 1);
        Val->Major = AnswerWord(rec.Record, 2);
        Val->Minor = AnswerWord(rec.Record, 3);
    }
    return TRACE_RETURN(retval);
}

// Tests both headers first, then asks for exact equality of variant, major and minor: 1, 4, 2
// against 1, 4, 3 gives QX_INCOMPATIBLE at the last test. Comp is not compared, so identities of
// two different components can match.
int QXIdentityCheck(const IdentityBuffer* Id1, const IdentityBuffer* Id2) {
    TRACE_ENTER();
    TRACE_CHECK(Id1 == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Id1->TS.Type != IdentityBufferType, QX_INVALID_PARAMETER);
    if (Id1->TS.Size != TypedKind<IdentityBuffer>::SIZE)
        return TRACE_RETURN_BECAUSE("Id1->TS.Size != sizeof (IdentityBuffer)",
                                    QX_INVALID_PARAMETER);
    TRACE_CHECK(Id2 == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Id2->TS.Type != IdentityBufferType, QX_INVALID_PARAMETER);
    if (Id2->TS.Size != TypedKind<IdentityBuffer>::SIZE)
        return TRACE_RETURN_BECAUSE("Id2->TS.Size != sizeof (IdentityBuffer)",
                                    QX_INVALID_PARAMETER);
    TRACE_CHECK(Id1->Variant != Id2->Variant, QX_INCOMPATIBLE);
    TRACE_CHECK(Id1->Major != Id2->Major, QX_INCOMPATIBLE);
    TRACE_CHECK(Id1->Minor != Id2->Minor, QX_INCOMPATIBLE);
    return TRACE_RETURN(QX_COMPATIBLE);
}

// The record exports from here on differ only in the record type; each passes its own __func__, so
// that the trace names the export.
extern "C" int WINAPI QXPRIIdentityGet(IdentityBuffer* Val) {
    return IdentityExport(__func__, Val, CFG_PRI_IDENTITY);
}
extern "C" int WINAPI QXNICIdentityGet(IdentityBuffer* Val) {
    return IdentityExport(__func__, Val, CFG_NIC_IDENTITY);
}
extern "C" int WINAPI QXSTAIdentityGet(IdentityBuffer* Val) {
    return IdentityExport(__func__, Val, CFG_STA_IDENTITY);
}
extern "C" int WINAPI QXDRVIdentityGet(IdentityBuffer* Val) {
    return IdentityExport(__func__, Val, CFG_DRV_IDENTITY);
}
extern "C" int WINAPI QXUBIIdentityGet(IdentityBuffer* Val) {
    return IdentityExport(__func__, Val, CFG_UBI_IDENTITY);
}
extern "C" int WINAPI QXUDIIdentityGet(IdentityBuffer* Val) {
    return IdentityExport(__func__, Val, CFG_UDI_IDENTITY);
}

// Answers from built-in constants, without a record read. The assignment replaces the whole
// structure, header included, so DaiIdentity has to supply a complete header.
extern "C" int WINAPI QXDAIIdentityGet(IdentityBuffer* Val) {
    TRACE_ENTER();
    if (const char* fault = TypedBufferFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);
    *Val = DaiIdentity();
    return TRACE_RETURN(QX_SUCCESS);
}

// The driver's identity as installed: the adapter's driver key. The profile record takes its
// copy of the key's values on the way. Only a key that holds all three values tells an
// identity; a missing one would otherwise hand on whatever the caller's buffer held.
extern "C" int WINAPI QXREGIdentityGet(IdentityBuffer* Val) {
    TRACE_ENTER();
    if (const char* fault = TypedBufferFault(Val))
        return TRACE_RETURN_BECAUSE(fault, QX_INVALID_PARAMETER);
    ReadRegistryInfo();
    const char* driverKey = DriverKeyGet();
    DWORD variant = 0, major = 0, minor = 0;
    // The chain stops at the first value that cannot be read, and an empty key skips these reads
    // altogether. The results go to locals, so Val is untouched unless all three reads succeed.
    bool read = driverKey[0] != '\0' &&
                RegReadDwordValue(HKEY_LOCAL_MACHINE, driverKey, "DriverVariant", &variant) &&
                RegReadDwordValue(HKEY_LOCAL_MACHINE, driverKey, "DriverMajor", &major) &&
                RegReadDwordValue(HKEY_LOCAL_MACHINE, driverKey, "DriverMinor", &minor);
    if (!read)
        return TRACE_RETURN_BECAUSE("ReadRegistryInfo () != TRUE", QX_DATA_NOT_AVAILABLE);
    Val->Variant = static_cast<int32_t>(variant);
    Val->Major = static_cast<int32_t>(major);
    Val->Minor = static_cast<int32_t>(minor);
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXDAINameGet(char* Val, unsigned* Size) {
    TRACE_ENTER();
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Size == NULL, QX_INVALID_PARAMETER);
    // The size passed in counts the terminator, the size handed back does not: a name of 8
    // characters needs a *Size of at least 9 and comes back as 8. A refusal does not report the
    // size needed.
    if (*Size < sizeof(THIS_DLL))
        return TRACE_RETURN_BECAUSE("*Size < SIZEOF (THIS_DLL)", QX_INPUT_BUFFER_INSUFFICIENT);
    QXLog("%s", THIS_DLL);
    memcpy(Val, THIS_DLL, sizeof(THIS_DLL));
    *Size = sizeof(THIS_DLL) - 1;
    return TRACE_RETURN(QX_SUCCESS);
}

extern "C" int WINAPI QXComponentNameGet(int Comp, char* Val, unsigned* Size) {
    TRACE_ENTER();
    if (CompName(Comp) == nullptr)
        return TRACE_RETURN_BECAUSE("!INTERVAL (0, <=, Comp, <=, (int) NCompNames - 1)",
                                    QX_INVALID_PARAMETER);
    TRACE_CHECK(Val == NULL, QX_INVALID_PARAMETER);
    TRACE_CHECK(Size == NULL, QX_INVALID_PARAMETER);
    // The demand is fixed, whatever the length of the name: a smaller buffer is refused even if
    // this name would fit. The copy below is bounded by nothing else, so each name with its
    // terminator must fit in COMP_NAME_SIZE bytes.
    if (*Size < static_cast<unsigned>(COMP_NAME_SIZE))
        return TRACE_RETURN_BECAUSE("*Size < 64", QX_INPUT_BUFFER_INSUFFICIENT);
    const char* name = CompName(Comp);
    size_t length = strlen(name);
    memcpy(Val, name, length + 1);
    *Size = static_cast<unsigned>(length);
    return TRACE_RETURN(QX_SUCCESS);
}

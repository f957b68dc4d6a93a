// Identity readers, the library's identity and name, and the component names.
#include <string.h>

#include <vector>

#include "connect_fixture.h"
#include "identity.h"
#include "ostype.h"
#include "qx_compnames.h"
#include "qx_records.h"
#include "registry.h"
#include "status.h"

namespace qxtest {
namespace {

using IdentityTest = LibraryTest;

// All four fields start at -7, a value no reader here is expected to hand out, so a field still at
// -7 after a call was not written.
IdentityBuffer Fresh() {
    return {TypedHeader<IdentityBuffer>(), -7, -7, -7, -7};
}

TEST_F(IdentityTest, EachReaderReadsItsRecord) {
    struct Case {
        int(WINAPI* Export)(IdentityBuffer*);
        WORD Type;
    } cases[] = {
        {QXPRIIdentityGet, CFG_PRI_IDENTITY}, {QXNICIdentityGet, CFG_NIC_IDENTITY},
        {QXSTAIdentityGet, CFG_STA_IDENTITY}, {QXDRVIdentityGet, CFG_DRV_IDENTITY},
        {QXUBIIdentityGet, CFG_UBI_IDENTITY}, {QXUDIIdentityGet, CFG_UDI_IDENTITY},
    };
    for (const Case& c : cases) {
        // The record is a length, a type and the value words; the length 5 counts the type and
        // four values. The last value is the low byte of the type, which ties the answer to the
        // record that was asked for.
        driver->SetRecord({5, c.Type, 0xFFFF, 2, 7, static_cast<WORD>(c.Type & 0xFF)});
        IdentityBuffer id = Fresh();
        // Wire is compared whole below, so the traffic of the previous reader has to be dropped
        // first.
        Forget();
        EXPECT_EQ(c.Export(&id), QX_SUCCESS) << std::hex << c.Type;
        char get[16];
        snprintf(get, sizeof(get), "get %04X", c.Type);
        // Exactly one get between connect and disconnect: a reader that asks twice or leaves the
        // connection open fails here.
        EXPECT_EQ(Wire(), std::string(CONNECT) + ", " + get + ", disconnect");
        // Words are zero-extended: 0xFFFF is 65535, not -1.
        EXPECT_EQ(id.Comp, 65535);
        EXPECT_EQ(id.Variant, 2);
        EXPECT_EQ(id.Major, 7);
        EXPECT_EQ(id.Minor, c.Type & 0xFF);
        EXPECT_EQ(id.TS.Type, IdentityBufferType);
        EXPECT_EQ(id.TS.Size, 24);
    }
}

TEST_F(IdentityTest, RefusedBuffersSendNothingAndStayUnchanged) {
    // The header {0, 0} is wrong in both type and size and must be reported as the type, which
    // fixes the order of the two checks.
    struct Case {
        TS Header;
        const char* Condition;
    } cases[] = {
        {{IdentityBufferType, 28}, "Val->TS.Size != sizeof (IdentityBuffer)"},
        {{CompatibilityRangeBufferType, 24}, "Val->TS.Type != IdentityBufferType"},
        {{0, 0}, "Val->TS.Type != IdentityBufferType"},
    };
    // QXDAIIdentityGet and QXREGIdentityGet send nothing even when they succeed, so for them the
    // condition and the untouched fields carry the check.
    for (auto exportFn : {QXDRVIdentityGet, QXDAIIdentityGet, QXREGIdentityGet, QXPCIIdentityGet}) {
        for (const Case& c : cases) {
            IdentityBuffer id = Fresh();
            id.TS = c.Header;
            Forget();
            EXPECT_EQ(exportFn(&id), QX_INVALID_PARAMETER);
            EXPECT_EQ(LastCondition(), c.Condition);
            EXPECT_EQ(Wire(), "");
            // The first and the last field stand for all four.
            EXPECT_EQ(id.Comp, -7);
            EXPECT_EQ(id.Minor, -7);
        }
        EXPECT_EQ(exportFn(nullptr), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Val == NULL");
    }
}

TEST_F(IdentityTest, FailedReadLeavesTheBuffer) {
    driver->SetRecord({1, CFG_STA_IDENTITY}); // the card has no station firmware yet
    IdentityBuffer id = Fresh();
    EXPECT_EQ(QXSTAIdentityGet(&id), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(id.Comp, -7);
    EXPECT_EQ(id.Minor, -7);
    // A short answer hands on only the words it has.
    driver->SetRecord({3, CFG_PRI_IDENTITY, 21, 1});
    EXPECT_EQ(QXPRIIdentityGet(&id), QX_SUCCESS);
    EXPECT_EQ(id.Comp, 21);
    EXPECT_EQ(id.Variant, 1);
    // Length 3 is the type and two words, 21 and 1. The two missing words come out as 0, not as
    // the old -7, and the call still succeeds, so a caller can't tell a missing word from a zero.
    EXPECT_EQ(id.Major, 0);
    EXPECT_EQ(id.Minor, 0);
}

TEST_F(IdentityTest, LibraryIdentityAndName) {
    IdentityBuffer id = Fresh();
    EXPECT_EQ(QXDAIIdentityGet(&id), QX_SUCCESS);
    EXPECT_EQ(id.Comp, QX_COMPONENT_ID);
    EXPECT_EQ(id.Variant, QX_VARIANT);
    EXPECT_EQ(id.Major, QX_DRIVER_VERSION_MAJOR);
    EXPECT_EQ(id.Minor, QX_DRIVER_VERSION_MINOR);
    EXPECT_EQ(Wire(), "");

    // The sizeof of the literal counts its closing zero, so need - 1 is the length of the name.
    const unsigned need = sizeof(QX_LIBRARY_NAME);
    char name[32];
    memset(name, 'x', sizeof(name));
    // One byte short: the characters would fit, their closing zero would not.
    unsigned size = need - 1;
    EXPECT_EQ(QXDAINameGet(name, &size), QX_INPUT_BUFFER_INSUFFICIENT);
    EXPECT_EQ(LastCondition(), "*Size < SIZEOF (THIS_DLL)");
    EXPECT_EQ(name[0], 'x');
    // A refusal does not hand back the room that is needed; the size stays as the caller gave it.
    EXPECT_EQ(size, need - 1);
    size = need;
    EXPECT_EQ(QXDAINameGet(name, &size), QX_SUCCESS);
    EXPECT_STREQ(name, QX_LIBRARY_NAME);
    // The size goes in as room with the closing zero and comes out as the length without it.
    EXPECT_EQ(size, need - 1);
    EXPECT_NE(Log().find(QX_LIBRARY_NAME "\n<<< function <QXDAINameGet>"), std::string::npos);
    EXPECT_EQ(QXDAINameGet(nullptr, &size), QX_INVALID_PARAMETER);
    EXPECT_EQ(QXDAINameGet(name, nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "Size == NULL");
}

TEST_F(IdentityTest, ComponentNames) {
    char name[80];
    // Valid components run from 0 to 95, so -1 and 96 are the nearest values outside. The row with
    // 96 and no buffer must report the interval, which shows that Comp is checked before Val.
    struct Case {
        int Comp;
        bool HasVal, HasSize;
        unsigned Size;
        int Code;
        const char* Condition;
    } cases[] = {
        {-1, true, true, 64, QX_INVALID_PARAMETER,
         "!INTERVAL (0, <=, Comp, <=, (int) NCompNames - 1)"},
        {96, true, true, 64, QX_INVALID_PARAMETER,
         "!INTERVAL (0, <=, Comp, <=, (int) NCompNames - 1)"},
        {96, false, true, 64, QX_INVALID_PARAMETER,
         "!INTERVAL (0, <=, Comp, <=, (int) NCompNames - 1)"},
        {51, false, true, 64, QX_INVALID_PARAMETER, "Val == NULL"},
        {51, true, false, 64, QX_INVALID_PARAMETER, "Size == NULL"},
        {51, true, true, 63, QX_INPUT_BUFFER_INSUFFICIENT, "*Size < 64"},
        {51, true, true, 64, QX_SUCCESS, "NORMAL RETURN"},
        {0, true, true, 80, QX_SUCCESS, "NORMAL RETURN"},
        {95, true, true, 64, QX_SUCCESS, "NORMAL RETURN"},
    };
    for (const Case& c : cases) {
        unsigned size = c.Size;
        // Emptied for each row, so that a name left by an earlier success can't pass for this
        // one's.
        name[0] = '\0';
        EXPECT_EQ(
            QXComponentNameGet(c.Comp, c.HasVal ? name : nullptr, c.HasSize ? &size : nullptr),
            c.Code)
            << c.Comp;
        EXPECT_EQ(LastCondition(), c.Condition) << c.Comp;
        if (c.Code == QX_SUCCESS) {
            EXPECT_STREQ(name, CompName(c.Comp));
            // A room of 64 is demanded however short the name is, but the size that comes back is
            // the name's own length.
            EXPECT_EQ(size, strlen(CompName(c.Comp)));
        } else {
            EXPECT_EQ(size, c.Size);
        }
    }
}

TEST_F(IdentityTest, RegistryIdentityNeedsTheDriverKeyValues) {
    IdentityBuffer id = Fresh();
    id.Comp = 51;
    EXPECT_EQ(QXREGIdentityGet(&id), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(LastCondition(), "ReadRegistryInfo () != TRUE");
    EXPECT_EQ(id.Variant, -7);

    const char* key = DriverKeyGet();
    // The writes below need the driver's key, so an empty path ends the test here.
    ASSERT_NE(key[0], '\0');
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, key, "DriverVariant", 1);
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, key, "DriverMajor", 7);
    EXPECT_EQ(QXREGIdentityGet(&id), QX_DATA_NOT_AVAILABLE); // the minor is missing
    // The variant could already be read, yet it is not handed out: the three values arrive
    // together or not at all.
    EXPECT_EQ(id.Variant, -7);
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, key, "DriverMinor", 86);
    EXPECT_EQ(QXREGIdentityGet(&id), QX_SUCCESS);
    EXPECT_EQ(id.Comp, 51); // the registry does not tell the component
    EXPECT_EQ(id.Variant, 1);
    EXPECT_EQ(id.Major, 7);
    EXPECT_EQ(id.Minor, 86);
    EXPECT_EQ(Wire(), "");
}

} // namespace
} // namespace qxtest

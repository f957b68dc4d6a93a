// The typed-buffer headers, the range rule and the component-name table.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "qx_compnames.h"
#include "qx_typed.h"

namespace {

// Compile-time: the rule holds in constant expressions, so the Client Manager can check its own
// built-in ranges at build time.
constexpr CompatibilityRangeBuffer Range(int32_t role, int32_t num, VariantBottomTop first) {
    // The braces zero the whole buffer, so Id and the elements after the first start at 0. Num is
    // stored unchecked, which lets the tests build faulty ranges; a caller that passes 2 must fill
    // Vbt[1] itself.
    CompatibilityRangeBuffer b{};
    b.TS = TypedHeader<CompatibilityRangeBuffer>();
    b.Role = role;
    b.Num = num;
    b.Vbt[0] = first;
    return b;
}
// A named object is needed because CompatibilityRangeFault takes a pointer, and the address of a
// temporary cannot be taken.
constexpr CompatibilityRangeBuffer LIBRARY_SUPPLIER = Range(COMP_ROLE_SUPL, 1, {1, 2, 2});
static_assert(CompatibilityRangeFault(&LIBRARY_SUPPLIER) == nullptr);
static_assert(CompatRangeCheck(Range(COMP_ROLE_SUPL, 1, {1, 2, 2}),
                               Range(COMP_ROLE_ACT, 1, {1, 2, 2})) == COMP_RANGE_COMPATIBLE);

// A fault is reported as the text of the condition that failed, and null means the header is good.
// The order is pointer, type, size.
TEST(TypedBuffer, HeaderFaultsInOrder) {
    IdentityBuffer id{};
    // The template argument is spelled out because a bare nullptr gives the compiler no buffer
    // type to deduce.
    EXPECT_STREQ(TypedBufferFault<IdentityBuffer>(nullptr), "Val == NULL");
    id.TS = {IdentityBufferType, 28};
    EXPECT_STREQ(TypedBufferFault(&id), "Val->TS.Size != sizeof (IdentityBuffer)");
    id.TS = {CompatibilityRangeBufferType, 28}; // both wrong: the type is named first
    EXPECT_STREQ(TypedBufferFault(&id), "Val->TS.Type != IdentityBufferType");
    id.TS = TypedHeader<IdentityBuffer>();
    EXPECT_EQ(TypedBufferFault(&id), nullptr);

    SupportedDataRateBuffer rates{};
    // 140 is 4 bytes short of the 144 that SIZE must be.
    rates.TS = {SupportedDataRateBufferType, 140};
    EXPECT_STREQ(TypedBufferFault(&rates), "Val->TS.Size != sizeof (SupportedDataRateBuffer)");
    EXPECT_EQ(TypedKind<SupportedDataRateBuffer>::SIZE, 144);
    EXPECT_EQ(TypedKind<CurrentNICInfoBuffer>::TYPE, 16);
}

TEST(CompatRange, ElementCountFromLength) {
    struct Case {
        // The expected counts follow (L - 3) / 3 with the remainder dropped: 63 gives 60 / 3 = 20,
        // while 8 gives 5 / 3 = 1. CompatRangeL goes the other way, 3 * Num + 3, so 1 gives 6.
        uint32_t L, Num;
    } cases[] = {{6, 1}, {63, 20}, {5, 0}, {9, 2}, {8, 1}, {66, 21}};
    for (const Case& c : cases)
        EXPECT_EQ(CompatRangeNum(c.L), c.Num) << "L " << c.L;
    // L below 3 wraps instead of giving 0, and is refused as out of range all the same.
    EXPECT_GT(CompatRangeNum(2), MAX_NUM_VARIANTS);
    // By the same formula in 32-bit unsigned arithmetic, 0 - 3 is 4294967293, and a third of that
    // is 1431655764, far above the limit.
    EXPECT_GT(CompatRangeNum(0), MAX_NUM_VARIANTS);
    EXPECT_EQ(CompatRangeL(1), 6u);
    EXPECT_EQ(CompatRangeL(MAX_NUM_VARIANTS), COMP_RANGE_MAX_L);
}

// The checks run in the order Num, Role, Variant, Bottom, Top, then Top against Bottom, and the
// first failure is the one named. Role 2 with Num 0 therefore reports Num, and {100, 5, 4} reports
// the variant although its ends are reversed too.
TEST(CompatRange, ValidityInOrder) {
    // These strings are compared character by character with what the rule returns, so rewording a
    // condition there means changing it here.
    const char* NUM = "!INTERVAL (1, <=, Val->Num, <=, MAX_NUM_VARIANTS)";
    const char* ROLE = "!((Val->Role == COMP_ROLE_SUPL) || (Val->Role == COMP_ROLE_ACT))";
    const char* VAR = "!INTERVAL (0, <=, Vbt->Variant, <=, 99)";
    const char* BOT = "!INTERVAL (0, <=, Vbt->Bottom, <=, 255)";
    const char* TOP = "!INTERVAL (0, <=, Vbt->Top, <=, 255)";
    const char* ORDER = "!(Vbt->Top >= Vbt->Bottom)";
    struct Case {
        int32_t Role, Num;
        VariantBottomTop First;
        const char* Fault;
    } cases[] = {
        {0, 1, {1, 2, 2}, nullptr}, {1, 1, {0, 0, 255}, nullptr}, {1, 1, {99, 0, 0}, nullptr},
        {0, 0, {1, 2, 2}, NUM},     {0, 21, {1, 2, 2}, NUM},      {0, -1, {1, 2, 2}, NUM},
        {2, 1, {1, 2, 2}, ROLE},    {-1, 1, {1, 2, 2}, ROLE},     {2, 0, {1, 2, 2}, NUM},
        {0, 1, {100, 1, 1}, VAR},   {0, 1, {-1, 1, 1}, VAR},      {0, 1, {1, 256, 256}, BOT},
        {0, 1, {1, -1, 1}, BOT},    {0, 1, {1, 1, 256}, TOP},     {0, 1, {1, 5, 4}, ORDER},
        {0, 1, {100, 5, 4}, VAR},
    };
    for (const Case& c : cases) {
        CompatibilityRangeBuffer b = Range(c.Role, c.Num, c.First);
        const char* fault = CompatibilityRangeFault(&b);
        // Null is replaced by "valid" on both sides so that a mismatch prints readable text; a
        // fault on one side only still differs.
        EXPECT_STREQ(fault ? fault : "valid", c.Fault ? c.Fault : "valid")
            << "role " << c.Role << " num " << c.Num << " (" << c.First.Variant << ", "
            << c.First.Bottom << ", " << c.First.Top << ")";
    }
    // Only the first Num elements are looked at, and every one of them is.
    CompatibilityRangeBuffer b = Range(COMP_ROLE_ACT, 2, {1, 2, 2});
    // Wrong in both variant and order, but at index 2 it lies past Num = 2 and must not matter.
    b.Vbt[2] = {500, 9, 1};
    EXPECT_EQ(CompatibilityRangeFault(&b), nullptr);
    b.Vbt[1] = {1, 9, 1};
    EXPECT_STREQ(CompatibilityRangeFault(&b), ORDER);
    // Vbt[1] still has its ends reversed, so this also shows that the header is checked before the
    // elements.
    b.TS.Size = 256;
    EXPECT_STREQ(CompatibilityRangeFault(&b), "Val->TS.Size != sizeof (CompatibilityRangeBuffer)");
}

TEST(CompatRange, SupplierAgainstActor) {
    CompatibilityRangeBuffer actor = Range(COMP_ROLE_ACT, 2, {41, 8, 8});
    // The matching variant is put second, so the check has to search past the actor's first triple
    // to find it.
    actor.Vbt[1] = {1, 2, 3};
    // Against the actor's variant 1 with 2 to 3, a supplier of 0 to 1 ends below 2 and is older,
    // and one of 4 to 4 begins above 3 and is newer. A variant the actor lacks, or a first
    // argument without the supplier role, gives no verdict on age at all.
    struct Case {
        int32_t Role;
        VariantBottomTop Supplier;
        CompatRangeVerdict Verdict;
    } cases[] = {
        {COMP_ROLE_SUPL, {1, 2, 2}, COMP_RANGE_COMPATIBLE},
        {COMP_ROLE_SUPL, {1, 3, 9}, COMP_RANGE_COMPATIBLE}, // overlap at 3
        {COMP_ROLE_SUPL, {1, 0, 1}, COMP_RANGE_SUPPLIER_OLDER},
        {COMP_ROLE_SUPL, {1, 4, 4}, COMP_RANGE_SUPPLIER_NEWER},
        {COMP_ROLE_SUPL, {41, 8, 8}, COMP_RANGE_COMPATIBLE},
        {COMP_ROLE_SUPL, {2, 2, 2}, COMP_RANGE_NOT_APPLICABLE},
        {COMP_ROLE_ACT, {1, 2, 2}, COMP_RANGE_NOT_APPLICABLE},
    };
    for (const Case& c : cases) {
        CompatibilityRangeBuffer s = Range(c.Role, 1, c.Supplier);
        EXPECT_EQ(CompatRangeCheck(s, actor), c.Verdict)
            << "(" << c.Supplier.Variant << ", " << c.Supplier.Bottom << ", " << c.Supplier.Top
            << ")";
    }
    // Only the supplier's first element counts; the interface ids are not compared.
    CompatibilityRangeBuffer s = Range(COMP_ROLE_SUPL, 2, {2, 2, 2});
    // This element would fit the actor's 2 to 3, so a check that walked the supplier's list would
    // answer compatible.
    s.Vbt[1] = {1, 2, 2};
    EXPECT_EQ(CompatRangeCheck(s, actor), COMP_RANGE_NOT_APPLICABLE);
    s = Range(COMP_ROLE_SUPL, 1, {1, 2, 2});
    s.Id = 7;
    actor.Id = 6;
    EXPECT_EQ(CompatRangeCheck(s, actor), COMP_RANGE_COMPATIBLE);
    // An actor that was never filled holds no triple.
    CompatibilityRangeBuffer empty = Range(COMP_ROLE_ACT, 0, {1, 2, 2});
    // Vbt[0] still holds a triple that would match; Num = 0 alone keeps it from being used.
    EXPECT_EQ(CompatRangeCheck(s, empty), COMP_RANGE_NOT_APPLICABLE);
}

TEST(CompNames, EveryIdHasAShortName) {
    for (int id = 0; id < NCompNames; ++id) {
        // This must stop the test on null, because strlen below would read through the pointer.
        ASSERT_NE(CompName(id), nullptr) << id;
        size_t n = strlen(CompName(id));
        EXPECT_GT(n, 0u) << id;
        // Strictly less, so that the name and its terminator fit in COMP_NAME_SIZE characters.
        EXPECT_LT(n, static_cast<size_t>(COMP_NAME_SIZE)) << id;
    }
    EXPECT_EQ(CompName(-1), nullptr);
    EXPECT_EQ(CompName(NCompNames), nullptr);
}

TEST(CompNames, ProductsAndBands) {
    // Ids without a name of their own get the word of their band and the number, as 40 and 41 show
    // on either side of a band's edge. Ids with a constant here have a full name instead.
    struct Case {
        int Id;
        const char* Name;
    } cases[] = {
        {0, "Adapter 0"},
        {5, "Adapter 5"},
        {20, "Adapter 20"},
        {COMP_ID_PRIMARY_FIRMWARE, "Primary functions firmware"},
        {COMP_ID_STATION_FIRMWARE, "Station functions firmware"},
        {COMP_ID_AP_FIRMWARE, "Access point functions firmware"},
        {40, "Firmware 40"},
        {41, "Driver 41"},
        {COMP_ID_PCCARD_PCI_DRIVER, "NDIS 5 miniport driver for PC Card and PCI adapters"},
        {COMP_ID_USB_DRIVER, "NDIS 5 USB driver"},
        {61, "Utility 61"},
        {COMP_ID_CLIENT_MANAGER, "Client Manager"},
        {81, "Equipment firmware 81"},
        {COMP_ID_USB_BOOT_LOADER, "USB boot loader"},
        {95, "Equipment 95"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(CompName(c.Id), c.Name) << c.Id;
}

} // namespace

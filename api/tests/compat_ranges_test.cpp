// Range readers and the library's compatibility verdict.
#include <vector>

#include "compat.h"
#include "connect_fixture.h"
#include "ostype.h"
#include "qx_records.h"
#include "registry.h"
#include "trace.h"

namespace qxtest {
namespace {

using CompatTest = LibraryTest;

// Checks how range records from the driver become caller buffers, and how such ranges together
// with the driver's identity lead to a compatibility verdict. Marked gives a buffer with a valid
// header and -7 in every other field, so a test can tell what a reader stored from what it left
// alone; RangeRecord builds the matching driver answer, and Actor builds a one-element range for
// the verdict tests. The verdict takes the identity from the driver, or from the registry when the
// driver has none, and leaves its result in DaiCompatibilityState. No test opens a connection
// itself, so a reader that needs the driver connects around its own request.
CompatibilityRangeBuffer Marked() {
    CompatibilityRangeBuffer b{};
    b.TS = TypedHeader<CompatibilityRangeBuffer>();
    b.Role = b.Id = b.Num = -7;
    for (VariantBottomTop& v : b.Vbt)
        v = {-7, -7, -7};
    return b;
}

// A range record {L, T, role, id, triples}.
std::vector<WORD> RangeRecord(WORD type, WORD role, WORD id, std::vector<VariantBottomTop> vbt) {
    // L counts the type, role and id words plus three words per triple: one triple gives L = 6,
    // twenty give 63.
    std::vector<WORD> r{static_cast<WORD>(3 * vbt.size() + 3), type, role, id};
    for (const VariantBottomTop& v : vbt) {
        r.push_back(static_cast<WORD>(v.Variant));
        r.push_back(static_cast<WORD>(v.Bottom));
        r.push_back(static_cast<WORD>(v.Top));
    }
    return r;
}

// The record carries no count field. The reader derives Num from L as (L - 3) / 3, so 63 gives 20.
TEST_F(CompatTest, ReaderTakesCountAndRoleFromTheAnswer) {
    std::vector<VariantBottomTop> twenty;
    for (int i = 0; i < 20; ++i)
        twenty.push_back({i, i, i + 1});
    // Every element gets different values, so a shifted or repeated triple would show at index 19.
    driver->SetRecord(RangeRecord(CFG_DRV_ACT_RANGE_UBI, 1, 25, twenty));
    CompatibilityRangeBuffer b = Marked();
    EXPECT_EQ(QXDRVActRangesUBIGet(&b), QX_SUCCESS);
    EXPECT_EQ(b.Num, 20);
    EXPECT_EQ(b.Role, 1);
    EXPECT_EQ(b.Id, 25);
    EXPECT_EQ(b.Vbt[19].Variant, 19);
    EXPECT_EQ(b.Vbt[19].Top, 20);

    // One element; the role is the record's, whatever the export is called.
    driver->SetRecord(RangeRecord(CFG_UBI_SUP_RANGE, 1, 7, {{51, 8, 8}}));
    b = Marked();
    Forget();
    EXPECT_EQ(QXUBISupRangeGet(&b), QX_SUCCESS);
    EXPECT_EQ(Wire(), std::string(CONNECT) + ", get 0881, disconnect");
    EXPECT_EQ(b.Num, 1);
    EXPECT_EQ(b.Role, COMP_ROLE_ACT);
    EXPECT_EQ(b.Vbt[0].Variant, 51);
    EXPECT_EQ(b.Vbt[1].Variant, -7); // elements past Num are the caller's
}

TEST_F(CompatTest, BadAnswersAreRefused) {
    // The count is checked before anything is stored, the elements and the role afterwards. That
    // is why a refused answer can still leave its count in Num, and why the buffer must not be
    // used unless the call succeeded.
    struct Case {
        std::vector<WORD> Record;
        const char* Condition;
        int StoredNum; // -7: the buffer stayed as it was
    } cases[] = {
        {{5, CFG_STA_SUP_RANGE, 0, 8, 1, 1},
         "!INTERVAL (1, <=, Val->Num, <=, MAX_NUM_VARIANTS)",
         -7},
        {{2, CFG_STA_SUP_RANGE, 0}, "!INTERVAL (1, <=, Val->Num, <=, MAX_NUM_VARIANTS)", -7},
        {RangeRecord(CFG_STA_SUP_RANGE, 0, 8, {{100, 1, 1}}),
         "!INTERVAL (0, <=, Vbt->Variant, <=, 99)", 1},
        {RangeRecord(CFG_STA_SUP_RANGE, 0, 8, {{1, 5, 4}}), "!(Vbt->Top >= Vbt->Bottom)", 1},
        {RangeRecord(CFG_STA_SUP_RANGE, 0, 8, {{1, 1, 1}, {1, 0, 300}}),
         "!INTERVAL (0, <=, Vbt->Top, <=, 255)", 2},
        {RangeRecord(CFG_STA_SUP_RANGE, 2, 8, {{1, 1, 1}}),
         "!((Val->Role == COMP_ROLE_SUPL) || (Val->Role == COMP_ROLE_ACT))", 1},
    };
    for (const Case& c : cases) {
        // In the first record L = 5 leaves two words after role and id, less than one triple, so
        // the count is 0 and out of range. The {1, 0, 300} case puts the fault in the second
        // element, which shows that the check goes past the first.
        driver->SetRecord(c.Record);
        CompatibilityRangeBuffer b = Marked();
        EXPECT_EQ(QXSTASupRangeGet(&b), QX_INVALID_PARAMETER) << c.Condition;
        EXPECT_NE(Log().find(std::string("returned [") + c.Condition + "]"), std::string::npos)
            << c.Condition;
        EXPECT_EQ(b.Num, c.StoredNum) << c.Condition;
    }
    // With L = 1 the record holds nothing but its type. That counts as no data, not as a malformed
    // range, and the buffer stays as it was.
    driver->SetRecord({1, CFG_STA_SUP_RANGE});
    CompatibilityRangeBuffer b = Marked();
    EXPECT_EQ(QXSTASupRangeGet(&b), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(b.Num, -7);
}

TEST_F(CompatTest, RefusedBuffersSendNothing) {
    // QXDAISupRangeGet needs no driver, yet it checks the caller's buffer like the readers that
    // do.
    for (auto fn : {QXPRISupRangeGet, QXUDISupRangeGet, QXCFIActRangesSTAGet, QXDAISupRangeGet}) {
        CompatibilityRangeBuffer b = Marked();
        b.TS.Size = 256;
        Forget();
        EXPECT_EQ(fn(&b), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Val->TS.Size != sizeof (CompatibilityRangeBuffer)");
        // 260 is the right size, so this header passes the size check and fails on the type alone.
        b.TS = {IdentityBufferType, 260};
        EXPECT_EQ(fn(&b), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Val->TS.Type != CompatibilityRangeBufferType");
        EXPECT_EQ(fn(nullptr), QX_INVALID_PARAMETER);
        EXPECT_EQ(Wire(), "");
        EXPECT_EQ(b.Num, -7);
    }
}

// The library's own range is answered without any request: supplier role, id 7, variant 1, from 2
// to 2. The verdict compares an actor's range with this one.
TEST_F(CompatTest, LibrarySupplierRange) {
    CompatibilityRangeBuffer b = Marked();
    EXPECT_EQ(QXDAISupRangeGet(&b), QX_SUCCESS);
    EXPECT_EQ(b.Role, COMP_ROLE_SUPL);
    EXPECT_EQ(b.Id, 7);
    EXPECT_EQ(b.Num, 1);
    EXPECT_EQ(b.Vbt[0].Variant, 1);
    EXPECT_EQ(b.Vbt[0].Bottom, 2);
    EXPECT_EQ(b.Vbt[0].Top, 2);
    EXPECT_EQ(Wire(), "");
}

// The id matches the library's supplier range, so a mismatch in a test comes from the role or the
// triple. Neither is checked here, which lets the tests build wrong ranges on purpose.
CompatibilityRangeBuffer Actor(int32_t role, VariantBottomTop vbt) {
    CompatibilityRangeBuffer b{};
    b.TS = TypedHeader<CompatibilityRangeBuffer>();
    b.Role = role;
    b.Id = 7;
    b.Num = 1;
    b.Vbt[0] = vbt;
    return b;
}

TEST_F(CompatTest, Verdict) {
    struct Case {
        // Driver is the identity record: L, type, component id, variant, major, minor. Logged is
        // text that the call must write to the log for this case.
        CompatibilityRangeBuffer Actor;
        int Mode;
        std::vector<WORD> Driver;
        int Answer;
        const char* Logged;
    } cases[] = {
        {Actor(1, {1, 2, 2}),
         0,
         {5, CFG_DRV_IDENTITY, QX_COMPONENT_ID, QX_VARIANT, 7, 86},
         QX_COMPATIBLE,
         "DRV Identity"},
        // The component id is not compared.
        {Actor(1, {1, 2, 2}),
         0,
         {5, CFG_DRV_IDENTITY, 48, QX_VARIANT, 7, 86},
         QX_COMPATIBLE,
         "DRV Identity"},
        {Actor(1, {1, 2, 2}),
         0,
         {5, CFG_DRV_IDENTITY, QX_COMPONENT_ID, QX_VARIANT + 1, 7, 86},
         QX_INCOMPATIBLE,
         "DAI: Dll - Driver mismatch\n"},
        {Actor(1, {1, 2, 2}),
         0,
         {5, CFG_DRV_IDENTITY, QX_COMPONENT_ID, QX_VARIANT, 7, 84},
         QX_INCOMPATIBLE,
         "DAI: Dll - Driver mismatch\n"},
        {Actor(1, {1, 2, 2}),
         1,
         {5, CFG_DRV_IDENTITY, QX_COMPONENT_ID, QX_VARIANT, 7, 86},
         QX_INCOMPATIBLE,
         "DAI: Compilation mode mismatch\n"},
        {Actor(2, {1, 2, 2}),
         0,
         {5, CFG_DRV_IDENTITY, QX_COMPONENT_ID, QX_VARIANT, 7, 86},
         QX_INCOMPATIBLE,
         "DAI: Actor - Supplier mismatch\n"},
        // Well-formed ranges that do not meet: the library offers 2..2 only.
        {Actor(1, {1, 3, 4}),
         0,
         {5, CFG_DRV_IDENTITY, QX_COMPONENT_ID, QX_VARIANT, 7, 86},
         QX_INCOMPATIBLE,
         "DAI: Actor - Supplier mismatch\n"},
        {Actor(1, {2, 2, 2}),
         0,
         {5, CFG_DRV_IDENTITY, QX_COMPONENT_ID, QX_VARIANT, 7, 86},
         QX_INCOMPATIBLE,
         "DAI: Actor - Supplier mismatch\n"},
        {Actor(0, {1, 2, 2}),
         0,
         {5, CFG_DRV_IDENTITY, QX_COMPONENT_ID, QX_VARIANT, 7, 86},
         QX_INCOMPATIBLE,
         "DAI: Actor - Supplier mismatch\n"},
    };
    // The driver's variant and version, the mode and the actor's range must all fit; one misfit is
    // enough for QX_INCOMPATIBLE. An actor with the unknown role 2 also ends as incompatible, not
    // as an invalid parameter.
    for (const Case& c : cases) {
        driver->SetRecord(c.Driver);
        // The export takes a pointer to a non-const buffer, so each case works on a copy.
        CompatibilityRangeBuffer actor = c.Actor;
        // The log grows over the whole test. Searching only the part written after this point
        // keeps a message of an earlier case from satisfying this one.
        size_t before = Log().size();
        EXPECT_EQ(QXDAICompatibilityGet(&actor, c.Mode), c.Answer) << c.Logged;
        std::string log = Log().substr(before);
        EXPECT_NE(log.find(c.Logged), std::string::npos) << c.Logged;
        // The supplier range and the closing verdict line are logged whatever the outcome.
        EXPECT_NE(log.find("DAI Sup Range:\nRole 0, Id 7\n0: Variant 1, Bottom 2, Top 2\n"),
                  std::string::npos);
        EXPECT_NE(
            log.find(std::string("\n\nDAI Compatibility: ") + StatusCodeName(c.Answer) + "\n\n\n"),
            std::string::npos);
        EXPECT_EQ(DaiCompatibilityState, c.Answer);
    }
}

TEST_F(CompatTest, VerdictFromTheRegistryWhenTheDriverCannotTell) {
    // An identity record of L = 1 carries no data, which sends the library to the registry.
    driver->SetRecord({1, CFG_DRV_IDENTITY});
    CompatibilityRangeBuffer actor = Actor(1, {1, 2, 2});
    // Starts from a good verdict to show that a check that cannot be completed withdraws it; the
    // old state does not survive.
    DaiCompatibilityState = QX_COMPATIBLE;
    EXPECT_EQ(QXDAICompatibilityGet(&actor, 0), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(LastCondition(), "QXREGIdentityGet (&REG) != QX_SUCCESS");
    EXPECT_EQ(DaiCompatibilityState, QX_COMPATIBILITY_UNCHECKED);

    const char* key = DriverKeyGet();
    // Variant, major and minor are enough for a verdict. No component id is written, so the log
    // shows it as 0.
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, key, "DriverVariant", QX_VARIANT);
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, key, "DriverMajor", 7);
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, key, "DriverMinor", 86);
    EXPECT_EQ(QXDAICompatibilityGet(&actor, 0), QX_COMPATIBLE);
    EXPECT_NE(Log().find("REG Identity: (C, V, M, m) = (0, "), std::string::npos);
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, key, "DriverMinor", 80);
    EXPECT_EQ(QXDAICompatibilityGet(&actor, 0), QX_INCOMPATIBLE);
    EXPECT_NE(Log().find("DAI: Dll - Registry mismatch\n"), std::string::npos);

    // A refused buffer leaves the state unchecked and reads nothing.
    actor.TS.Type = 2;
    Forget();
    EXPECT_EQ(QXDAICompatibilityGet(&actor, 0), QX_INVALID_PARAMETER);
    EXPECT_EQ(DaiCompatibilityState, QX_COMPATIBILITY_UNCHECKED);
    EXPECT_EQ(Wire(), "");
}

TEST_F(CompatTest, CheckNeedsBothBuffersValid) {
    CompatibilityRangeBuffer sup = Actor(0, {1, 2, 2}), act = Actor(1, {1, 2, 2});
    // The actor goes first and the supplier second. Both are converted to record form before they
    // are compared, and the actor's conversion is the first that can fail.
    EXPECT_EQ(QXCompatibilityCheck(&act, &sup), QX_COMPATIBLE);
    CompatibilityRangeBuffer bad = Actor(1, {1, 5, 4});
    EXPECT_EQ(QXCompatibilityCheck(&bad, &sup), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "CompatibilityRangeBufferToLtv (&act, ActBuf) != QX_SUCCESS");
    EXPECT_EQ(QXCompatibilityCheck(&act, nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "CompatibilityRangeBufferToLtv (&sup, SupBuf) != QX_SUCCESS");
    // Each buffer is valid in itself, so swapping them gives a verdict and not a parameter error.
    EXPECT_EQ(QXCompatibilityCheck(&sup, &act), QX_INCOMPATIBLE); // roles swapped

    // The record form of a buffer, and a block too small for it.
    LtvBuffer<62> rec{};
    rec.Record.T = CFG_DRV_SUP_RANGE;
    // The converter fills L and the value words, while the type is the one the caller put there.
    // The values here are 0, 7, 1, 2, 2, so L = 6.
    EXPECT_EQ(CompatibilityRangeBufferToLtv(&rec.Record, rec.CAPACITY_L, &sup), QX_SUCCESS);
    EXPECT_EQ(rec.Record.L, 6);
    EXPECT_EQ(rec.Record.T, CFG_DRV_SUP_RANGE);
    EXPECT_EQ(rec.Record.Value[0], 0);
    EXPECT_EQ(rec.Record.Value[1], 7);
    EXPECT_EQ(rec.Record.Value[4], 2);
    // One triple needs L = 6, so a capacity of 5 is refused.
    EXPECT_EQ(CompatibilityRangeBufferToLtv(&rec.Record, 5, &sup), QX_INVALID_PARAMETER);
}

} // namespace
} // namespace qxtest

/*
 * Holds three families of result codes, QX, UIL and KTL, to fixed numbers and printable names. The
 * first test gives the code of each row to the lookup of its own family and then compares the row
 * count with the tables' sizes, so an entry added to a table needs a row here too. The second goes
 * through StatusCodeName, which searches the families together and answers a fixed text for a code
 * it does not find. The third covers the family lookups, which answer null instead.
 */
#include <gtest/gtest.h>

#include <iterator>

#include "qx_status.h"

namespace {

// The argument is used once as a value and once through #, which takes it as spelled in the row.
// The expected name therefore stays the identifier even if the constant is itself a macro.
#define ROW(code)                                                                                  \
    CodeName {                                                                                     \
        code, #code                                                                                \
    }

// Every constant, spelled by its identifier, against the value it must have: a typo in either
// the number or the printable name fails here.
TEST(ResultCodes, NamesAndValuesOfEveryFamily) {
    // Each row carries its own lookup because the families share numbers: 4 is both
    // UIL_ERR_TIME_OUT and KTL_ERR_TIME_OUT, so the code alone cannot tell which name is due. The
    // 42 rows, 14 for each family, must equal the summed sizes of the three tables at the end.
    const struct {
        CodeName Row;
        int Expected;
        const char* (*Lookup)(int);
    } cases[] = {
        {ROW(QX_SUCCESS), 0, QxStatusName},
        {ROW(QX_GENERAL_ERROR), 9000, QxStatusName},
        {ROW(QX_INVALID_PARAMETER), 9001, QxStatusName},
        {ROW(QX_FUNCTION_NOT_SUPPORTED), 9002, QxStatusName},
        {ROW(QX_FUNCTION_NOT_AVAILABLE), 9003, QxStatusName},
        {ROW(QX_INPUT_BUFFER_INSUFFICIENT), 9004, QxStatusName},
        {ROW(QX_DATA_NOT_AVAILABLE), 9005, QxStatusName},
        {ROW(QX_DATA_NOT_WRITEABLE), 9006, QxStatusName},
        {ROW(QX_NO_MEMORY), 9007, QxStatusName},
        {ROW(QX_NOT_CONNECTED), 9008, QxStatusName},
        {ROW(QX_INCOMPATIBLE), 9009, QxStatusName},
        {ROW(QX_COMPATIBLE), 9010, QxStatusName},
        {ROW(QX_COMPATIBILITY_UNCHECKED), 9011, QxStatusName},
        {ROW(QX_IN_USE), 9012, QxStatusName},
        {ROW(UIL_SUCCESS), 0, UilResultName},
        {ROW(UIL_ERR_TIME_OUT), 4, UilResultName},
        {ROW(UIL_ERR_NO_NIC), 5, UilResultName},
        {ROW(UIL_ERR_BUSY), 6, UilResultName},
        {ROW(UIL_ERR_SEQ_BUG), 7, UilResultName},
        {ROW(UIL_ERR_LEN), 8, UilResultName},
        {ROW(UIL_ERR_PIF_CONFLICT), 64, UilResultName},
        {ROW(UIL_ERR_INCOMP_DRV), 65, UilResultName},
        {ROW(UIL_ERR_NO_DRV), 66, UilResultName},
        {ROW(UIL_ERR_DOS_CALL), 67, UilResultName},
        {ROW(UIL_ERR_IN_USE), 68, UilResultName},
        {ROW(UIL_ERR_NSTL), 69, UilResultName},
        {ROW(UIL_ERR_WRONG_IFB), 70, UilResultName},
        {ROW(UIL_FAILURE), 255, UilResultName},
        {ROW(KTL_SUCCESS), 0, KtlResultName},
        {ROW(KTL_ERR_TIME_OUT), 4, KtlResultName},
        {ROW(KTL_ERR_NO_NIC), 5, KtlResultName},
        {ROW(KTL_ERR_BUSY), 6, KtlResultName},
        {ROW(KTL_ERR_SEQ_BUG), 7, KtlResultName},
        {ROW(KTL_ERR_LEN), 8, KtlResultName},
        {ROW(KTL_ERR_INCOMP_PRI), 9, KtlResultName},
        {ROW(KTL_ERR_INCOMP_STA), 10, KtlResultName},
        {ROW(KTL_ERR_MAX), 63, KtlResultName},
        {ROW(KTL_ERR_DEFUNCT), 128, KtlResultName},
        {ROW(KTL_ERR_DEFUNCT_AUX), 129, KtlResultName},
        {ROW(KTL_ERR_DEFUNCT_TIMER), 130, KtlResultName},
        {ROW(KTL_ERR_DEFUNCT_TIME_OUT), 131, KtlResultName},
        {ROW(KTL_ERR_DEFUNCT_CMD_SEQ), 132, KtlResultName},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Row.Name);
        EXPECT_EQ(c.Row.Code, c.Expected);
        // A null name ends the whole test here, so the rows after it and the closing size check do
        // not run; a wrong number or spelling is only recorded and the loop goes on.
        const char* name = c.Lookup(c.Row.Code);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, c.Row.Name);
    }
    // And no family table holds an entry the list above does not.
    EXPECT_EQ(std::size(QX_STATUS_NAMES) + std::size(UIL_RESULT_NAMES) +
                  std::size(KTL_RESULT_NAMES),
              std::size(cases));
}

#undef ROW

// The family order decides shared values: library first, then channel, then control layer.
TEST(ResultCodes, StatusCodeNameSearchesFamiliesInOrder) {
    // 0 is in all three families and must give the library's name; 4 and 8 are in UIL and KTL and
    // must give UIL's. 63 and 64 are neighbours from different families. 0x10000 has only zeros in
    // its low 16 bits, so a lookup that cut the code to 16 bits would wrongly answer QX_SUCCESS.
    const struct {
        int Code;
        const char* Name;
    } cases[] = {
        {0, "QX_SUCCESS"},
        {4, "UIL_ERR_TIME_OUT"},
        {8, "UIL_ERR_LEN"},
        {9, "KTL_ERR_INCOMP_PRI"},
        {10, "KTL_ERR_INCOMP_STA"},
        {63, "KTL_ERR_MAX"},
        {64, "UIL_ERR_PIF_CONFLICT"},
        {70, "UIL_ERR_WRONG_IFB"},
        {128, "KTL_ERR_DEFUNCT"},
        {132, "KTL_ERR_DEFUNCT_CMD_SEQ"},
        {255, "UIL_FAILURE"},
        {9000, "QX_GENERAL_ERROR"},
        {9012, "QX_IN_USE"},
        // Unknown codes, around and between the families.
        {1, "unrecognized error"},
        {3, "unrecognized error"},
        {11, "unrecognized error"},
        {71, "unrecognized error"},
        {133, "unrecognized error"},
        {254, "unrecognized error"},
        {8999, "unrecognized error"},
        {9013, "unrecognized error"},
        {-1, "unrecognized error"},
        {0x10000, "unrecognized error"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(StatusCodeName(c.Code), c.Name) << c.Code;
}

// The codes asked for are valid ones of another family: 9 belongs to KTL, 9000 to the library, 64
// and 255 to UIL. A lookup that strayed into a neighbour's table would give a name instead of
// null.
TEST(ResultCodes, FamilyLookupsAnswerNullOutsideTheirFamily) {
    EXPECT_EQ(QxStatusName(4), nullptr);
    EXPECT_EQ(UilResultName(9), nullptr);
    EXPECT_EQ(UilResultName(9000), nullptr);
    EXPECT_EQ(KtlResultName(255), nullptr);
    EXPECT_EQ(KtlResultName(64), nullptr);
}

} // namespace

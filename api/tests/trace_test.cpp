/*
 * Tests the trace log, the stored return and error lines, the integer clamps and the value dumps.
 * Each test begins with no log file and a fresh trace state, and the first log call decides
 * whether logging is on, so a test that needs a log creates the file before that call. StartLog
 * does this and lets NewLog skip the opening lines. Return lines go both to ReturnString and to
 * the log, while channel errors are kept in GeneralErrorString. The exports that read these
 * strings trace their own return too, so ReturnString has to be copied before the next traced
 * call.
 */
#include <gtest/gtest.h>

#include <climits>

#include <string.h>

#include <string>

#include "result.h"
#include "trace.h"
#include "trace_fixture.h"

namespace {

// Ends just before the name of the compatibility state, which each test adds because it depends on
// DaiCompatibilityState when the log is opened.
const char OPENING[] = "\n *** logfile opened *** \n"
                       ">>> CompilationMode = 0, 0/1 = ANSI/UNICODE, DAI COMPATIBILITY is ";

TEST_F(TraceTest, NoLogFileSwitchesLoggingOffForGood) {
    // The call that finds no file returns -2 and later calls return -1, so the two results tell
    // the discovery apart from the settled off state.
    EXPECT_EQ(QXLog("first %d\n", 1), -2);
    EXPECT_EQ(QXLog("second\n"), -1);
    EXPECT_FALSE(LogExists());
    // The switch is read once: a file made later does not turn the log on in this process.
    CreateLog();
    EXPECT_EQ(QXLog("third\n"), -1);
    // The code is handed back even though logging is off; the result of a traced function must not
    // depend on the log.
    EXPECT_EQ(TraceReturn("QXSomething", nullptr, QX_SUCCESS, 1), QX_SUCCESS);
    EXPECT_EQ(Log(), "");
}

TEST_F(TraceTest, EmptyLogFileGetsBannerAndHeaderFirst) {
    CreateLog();
    // Has to be set before the first QXLog, which writes the state's name into the header. The
    // later call adds only its own line.
    DaiCompatibilityState = QX_INCOMPATIBLE;
    EXPECT_EQ(QXLog("line %d of %s\n", 1, "two"), 0);
    EXPECT_EQ(QXLog("line 2\n"), 0);
    EXPECT_EQ(Log(), std::string(OPENING) + "QX_INCOMPATIBLE\nline 1 of two\nline 2\n");
}

TEST_F(TraceTest, ExistingLogIsAppendedTo) {
    CreateLog("earlier run\n");
    EXPECT_EQ(QXLog("now\n"), 0);
    // The opening lines are written again behind the old text, and after a reset the state is
    // reported as unchecked.
    EXPECT_EQ(Log(), std::string("earlier run\n") + OPENING + "QX_COMPATIBILITY_UNCHECKED\nnow\n");
}

TEST_F(TraceTest, ReturnLines) {
    StartLog();
    struct Case {
        const char* function;
        const char* condition;
        int code;
        int line;
        const char* text;
    };
    const Case cases[] = {
        {nullptr, nullptr, 0, 12,
         "\n<<< function <ANY FUNCTION> (line 12) returned [NORMAL RETURN] (QX_SUCCESS, "
         "0x00000000, 0)\n"},
        {"QXChannelGet", "!INTERVAL (1, <=, Val, <=, 14)", QX_INVALID_PARAMETER, 345,
         "\n<<< function <QXChannelGet> (line 345) returned [!INTERVAL (1, <=, Val, <=, 14)] "
         "(QX_INVALID_PARAMETER, 0x00002329, 9001)\n"},
        {"F", "x", 255, 1,
         "\n<<< function <F> (line 1) returned [x] (UIL_FAILURE, 0x000000FF, 255)\n"},
        {"F", "x", 9, 1,
         "\n<<< function <F> (line 1) returned [x] (KTL_ERR_INCOMP_PRI, 0x00000009, 9)\n"},
        {"F", "x", 9013, 1,
         "\n<<< function <F> (line 1) returned [x] (unrecognized error, 0x00002335, 9013)\n"},
        {"F", "x", -1, 1,
         "\n<<< function <F> (line 1) returned [x] (unrecognized error, 0xFFFFFFFF, -1)\n"},
        {"F", "x", INT_MIN, -7,
         "\n<<< function <F> (line -7) returned [x] (unrecognized error, 0x80000000, "
         "-2147483648)\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TraceReturn(c.function, c.condition, c.code, c.line), c.code);
        EXPECT_STREQ(ReturnString, c.text);
        // Lines are collected in call order, because the log must hold exactly these texts with
        // nothing between them.
        expected += c.text;
    }
    EXPECT_EQ(NewLog(), expected);
}

// A line longer than ReturnString holds is cut at 255 characters and still ends in its
// terminator; the log gets the line as it was kept.
TEST_F(TraceTest, ALongReturnLineIsCutToTheStoredText) {
    StartLog();
    const std::string condition(300, 'c');
    TraceReturn("QXLong", condition.c_str(), QX_SUCCESS, 3);
    const std::string whole = "\n<<< function <QXLong> (line 3) returned [" + condition +
                              "] (QX_SUCCESS, 0x00000000, 0)\n";
    // The text before the condition takes 42 characters, so 213 of the 300 letters fit into 255,
    // and the closing bracket and the result code are lost.
    EXPECT_EQ(std::string(ReturnString), whole.substr(0, TRACE_LINE_SIZE - 1));
    EXPECT_EQ(NewLog(), whole.substr(0, TRACE_LINE_SIZE - 1));
}

// Lines built from caller texts used to be handed to the log as its format: a '%' in a
// condition or an operation name then read arguments that were never passed.
TEST_F(TraceTest, CallerTextsAreNeverFormats) {
    StartLog();
    // Used as a format, %s would read a pointer and %n would store a count through one. Both must
    // come out exactly as typed.
    const char condition[] = "Val->Size % 4 != 0 %s%s%n";
    TraceReturn("QXF", condition, QX_INVALID_PARAMETER, 7);
    LogConditionally("QXF", "%s%x");
    UilResultToStatus("uil_%s_info", UIL_ERR_LEN);
    i2us(-5);
    std::string log = NewLog();
    EXPECT_NE(log.find("returned [Val->Size % 4 != 0 %s%s%n]"), std::string::npos) << log;
    EXPECT_NE(log.find("\n<<< function <QXF> logs [%s%x] conditionally\n"), std::string::npos);
    // The operation name keeps its %s as well, while the code behind it is still formatted:
    // UIL_ERR_LEN appears as 0x8 and 8.
    EXPECT_STREQ(GeneralErrorString, "<uil_%s_info> low level error code [UIL_ERR_LEN] (0x8, 8)");
    EXPECT_NE(log.find("i2us: i < 0, i = -5, us = 0\n"), std::string::npos);
}

TEST_F(TraceTest, LogConditionallyLeavesReturnStringAlone) {
    StartLog();
    TraceReturn("QXA", nullptr, 0, 1);
    // A copy is needed, since ReturnString is a buffer that a traced return overwrites. Comparing
    // it with itself would prove nothing.
    std::string before = ReturnString;
    LogConditionally(nullptr, nullptr);
    EXPECT_EQ(ReturnString, before);
    EXPECT_EQ(NewLog(),
              before + "\n<<< function <ANY FUNCTION> logs [NORMAL RETURN] conditionally\n");
}

TEST_F(TraceTest, ChannelCodesBecomeResults) {
    struct Case {
        int code, result;
        const char* line;
    };
    // Only the incompatible and in-use codes keep a result of their own; the other four, a missing
    // driver included, become QX_GENERAL_ERROR. The stored line still tells them apart, with
    // lower-case hex and no leading zeros, so 1000 reads 0x3e8. No log file exists in this test,
    // so the line is kept without one.
    const Case cases[] = {
        {UIL_ERR_LEN, QX_GENERAL_ERROR,
         "<uil_get_info> low level error code [UIL_ERR_LEN] (0x8, 8)"},
        {UIL_ERR_INCOMP_DRV, QX_INCOMPATIBLE,
         "<uil_get_info> low level error code [UIL_ERR_INCOMP_DRV] (0x41, 65)"},
        {UIL_ERR_IN_USE, QX_IN_USE,
         "<uil_get_info> low level error code [UIL_ERR_IN_USE] (0x44, 68)"},
        {UIL_ERR_NO_DRV, QX_GENERAL_ERROR,
         "<uil_get_info> low level error code [UIL_ERR_NO_DRV] (0x42, 66)"},
        {UIL_FAILURE, QX_GENERAL_ERROR,
         "<uil_get_info> low level error code [UIL_FAILURE] (0xff, 255)"},
        {1000, QX_GENERAL_ERROR,
         "<uil_get_info> low level error code [unrecognized error] (0x3e8, 1000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(UilResultToStatus("uil_get_info", c.code), c.result);
        EXPECT_STREQ(GeneralErrorString, c.line);
    }
}

TEST_F(TraceTest, GeneralErrorStringSetIsTracedAndCut) {
    StartLog();
    EXPECT_EQ(QXGeneralErrorStringSet("disk on fire"), QX_SUCCESS);
    EXPECT_STREQ(GeneralErrorString, "disk on fire");
    std::string log = NewLog();
    // Position 0 means that the entry line, the new text and the return line come first and in
    // this order. The comparison stops before the line number, which moves when the library's
    // source is edited.
    EXPECT_EQ(log.find("\n>>> entering QXGeneralErrorStringSet ***\n"
                       "GeneralErrorString set to <disk on fire>\n"
                       "\n<<< function <QXGeneralErrorStringSet> (line "),
              0u)
        << log;

    EXPECT_EQ(QXGeneralErrorStringSet(nullptr), QX_INVALID_PARAMETER);
    // A refused null leaves the earlier text in place.
    EXPECT_STREQ(GeneralErrorString, "disk on fire");
    EXPECT_NE(strstr(ReturnString, "returned [Val == NULL] (QX_INVALID_PARAMETER"), nullptr);

    std::string longText(400, 'z');
    EXPECT_EQ(QXGeneralErrorStringSet(longText.c_str()), QX_SUCCESS);
    // An over-long text is no error: the call succeeds and keeps the first 255 of the 400
    // characters.
    EXPECT_EQ(std::string(GeneralErrorString), std::string(TRACE_LINE_SIZE - 1, 'z'));
}

TEST_F(TraceTest, ReturnStringGetHandsOutThePreviousReturnLine) {
    TraceReturn("QXPrevious", nullptr, QX_SUCCESS, 10);
    std::string previous = ReturnString;
    char buffer[TRACE_LINE_SIZE];
    // The length without the terminator is exactly one too small, which tests the edge of the size
    // check.
    unsigned size = static_cast<unsigned>(previous.size());
    EXPECT_EQ(QXReturnStringGet(buffer, &size), QX_INPUT_BUFFER_INSUFFICIENT);
    EXPECT_NE(strstr(ReturnString, "[*Size < (strlen (ReturnString) + 1)]"), nullptr);

    // The failed call's line is now the one handed out.
    previous = ReturnString;
    // On input the size must include room for the terminator; on success it comes back as the
    // length without it.
    size = static_cast<unsigned>(previous.size() + 1);
    EXPECT_EQ(QXReturnStringGet(buffer, &size), QX_SUCCESS);
    EXPECT_EQ(std::string(buffer), previous);
    EXPECT_EQ(size, previous.size());
    EXPECT_NE(strstr(ReturnString, "<QXReturnStringGet>"), nullptr);
    EXPECT_NE(strstr(ReturnString, "[NORMAL RETURN] (QX_SUCCESS"), nullptr);

    EXPECT_EQ(QXReturnStringGet(nullptr, &size), QX_INVALID_PARAMETER);
    EXPECT_NE(strstr(ReturnString, "[Val == NULL]"), nullptr);
    EXPECT_EQ(QXReturnStringGet(buffer, nullptr), QX_INVALID_PARAMETER);
    EXPECT_NE(strstr(ReturnString, "[Size == NULL]"), nullptr);
}

TEST_F(TraceTest, GeneralErrorStringGetFollowsTheSameRules) {
    UilResultToStatus("uil_action", UIL_ERR_BUSY);
    const std::string line = "<uil_action> low level error code [UIL_ERR_BUSY] (0x6, 6)";
    char buffer[TRACE_LINE_SIZE];
    // The fill shows that a call with too small a size writes nothing into the caller's buffer.
    memset(buffer, '#', sizeof(buffer));
    unsigned size = static_cast<unsigned>(line.size());
    EXPECT_EQ(QXGeneralErrorStringGet(buffer, &size), QX_INPUT_BUFFER_INSUFFICIENT);
    EXPECT_EQ(buffer[0], '#');
    EXPECT_NE(strstr(ReturnString, "[*Size < (_tcslen (GeneralErrorString) + 1)]"), nullptr);
    // Unlike ReturnString, the general error string is not replaced by the failed call, so the
    // second try still expects the same line.
    size = static_cast<unsigned>(line.size() + 1);
    EXPECT_EQ(QXGeneralErrorStringGet(buffer, &size), QX_SUCCESS);
    EXPECT_EQ(std::string(buffer), line);
    EXPECT_EQ(size, line.size());
    EXPECT_EQ(QXGeneralErrorStringGet(nullptr, &size), QX_INVALID_PARAMETER);
    EXPECT_EQ(QXGeneralErrorStringGet(buffer, nullptr), QX_INVALID_PARAMETER);
}

TEST_F(TraceTest, ClampsAndTheirLines) {
    StartLog();
    struct Case {
        int (*clamp)(long long);
        long long in;
        int out;
        const char* line;
    };
    // The wrappers give the three clamps one signature for the table. They take long long because
    // 4294967295 fits an unsigned but not an int.
    auto us = [](long long v) { return static_cast<int>(i2us(static_cast<int>(v))); };
    auto uus = [](long long v) { return static_cast<int>(ui2us(static_cast<unsigned>(v))); };
    auto uc = [](long long v) { return static_cast<int>(i2uc(static_cast<int>(v))); };
    // Both neighbours of the limits are covered: 65535 passes and 65536 is clamped, 255 passes and
    // 256 is clamped, and negative input becomes 0. The ui2us line prints its input as signed, so
    // 4294967295 appears as -1.
    const Case cases[] = {
        {us, 70000, 65535, "i2us: i > USHRT_MAX, i = 70000, us = 65535\n"},
        {us, -5, 0, "i2us: i < 0, i = -5, us = 0\n"},
        {us, 65535, 65535, "i2us: ok, i = 65535, us = 65535\n"},
        {uus, 4294967295LL, 65535, "ui2us: ui > USHRT_MAX, ui = -1, us = 65535\n"},
        {uus, 65536, 65535, "ui2us: ui > USHRT_MAX, ui = 65536, us = 65535\n"},
        {uus, 17, 17, "ui2us: ok, ui = 17, us = 17\n"},
        {uc, 256, 255, "i2uc: i > UCHAR_MAX, i = 256, uc = 255\n"},
        {uc, -1, 0, "i2uc: i < 0, i = -1, uc = 0\n"},
        {uc, 255, 255, "i2uc: ok, i = 255, uc = 255\n"},
    };
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.clamp(c.in), c.out);
        expected += c.line;
    }
    EXPECT_EQ(NewLog(), expected);
}

TEST_F(TraceTest, ValueDumps) {
    // 32 digits and 7 spaces between groups of four make 39 characters, so with the terminator the
    // text fills the 40 bytes exactly.
    char bits[40];
    IntToBinaryText(0x80000001u, bits);
    EXPECT_STREQ(bits, "1000 0000 0000 0000 0000 0000 0000 0001");
    EXPECT_EQ(strlen(bits), 39u);

    StartLog();
    LogInt(-2);
    // A null address is logged as a line of its own without a value, and no bytes are read.
    LogMacAddress(nullptr);
    EXPECT_EQ(NewLog(),
              "Int has value <-2> (0xFFFFFFFE) [1111 1111 1111 1111 1111 1111 1111 1110]\n"
              "MACAddress at <0x0>\n");
    const unsigned char mac[6] = {0x00, 0x60, 0x1d, 0xab, 0xcd, 0xef};
    LogMacAddress(mac);
    // Searched for rather than compared whole, because the line also holds the address of mac,
    // which differs between runs.
    EXPECT_NE(NewLog().find("has value <00.60.1d.ab.cd.ef>\n"), std::string::npos);
}

} // namespace

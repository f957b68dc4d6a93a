// Card test commands as they reach the driver: the command records' words, the refusals that
// send nothing, and the response words that the driver's answer carries back.
#include <string>
#include <vector>

#include "cardtest.h"
#include "connect_fixture.h"

namespace qxtest {
namespace {

// Drives the card test exports over one open connection and compares the exact words of the record
// each call puts to the scripted driver. SetUp connects and then forgets the connect's own
// requests, so Sent can insist on a single request; a test that makes a second call and wants to
// look at it must call Forget first. AnswerNic queues an answer before the call that will consume
// it, and Nic builds the expected thirteen words: L, T, the command, two parameters and eight
// zeros. Refused calls are recognised by an empty Wire together with the logged condition.
class CardTestTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_EQ(QXConnect(), QX_SUCCESS);
        Forget();
    }
    // Disconnects while the base fixture is still up, then lets it tear down.
    void TearDown() override {
        QXDisconnect();
        LibraryTest::TearDown();
    }
    // L, T and the value words of the one put since the last Forget.
    std::vector<WORD> Sent() {
        // A non-void function cannot use ASSERT, so the count is only expected here and the empty
        // case returns early; back() on an empty list would be undefined.
        EXPECT_EQ(driver->Requests().size(), 1u) << Wire();
        if (driver->Requests().empty())
            return {};
        const ScriptedRequest& r = driver->Requests().back();
        EXPECT_EQ(r.Function(), 5);
        std::vector<WORD> words{r.L(), r.T()};
        // L counts the type word as well, so a record carries L - 1 value words: L = 12 gives 11
        // of them and a result of 13 words. The bound of 16 keeps a wrong L from running on.
        for (size_t i = 0; i + 1 < r.L() && i < 16; ++i)
            words.push_back(r.Word(i));
        return words;
    }
    // The driver's answer to the next put: the command record with its response words.
    void AnswerNic(WORD resp0, WORD resp2) {
        // The first response word sits in Value[5] and the third in Value[7]. The 0x5555 between
        // them is a marker that would show up if a reader took the wrong word.
        driver->Push(
            ScriptedAnswer::Record(0, {12, 0x0860, 0, 0, 0, 0, 0, resp0, 0x5555, resp2, 0, 0, 0}));
    }
    static std::vector<WORD> Nic(WORD command, WORD p0 = 0, WORD p1 = 0) {
        return {12, 0x0860, command, p0, p1, 0, 0, 0, 0, 0, 0, 0, 0};
    }
};

// The low byte of the command tells a read (0x30) from a write (0x31); the high byte is the
// qualifier.
TEST_F(CardTestTest, RegisterReadAndWriteCommandWords) {
    unsigned resp = 0;
    AnswerNic(0xBEEF, 0);
    // An address above 0x00FF does not fail the call: 0x1FF goes out as 0x00FF and the broken
    // range is only logged. The log line names QXReadMIFX, which shows that the short form runs
    // through the extended one.
    EXPECT_EQ(QXReadMIF(0x1FF, &resp), QX_SUCCESS);
    EXPECT_EQ(Sent(), Nic(0x0830, 0x00FF));
    EXPECT_EQ(resp, 0xBEEFu);
    EXPECT_NE(Log().find("<QXReadMIFX> logs [!INTERVAL (0x0000, <=, addr, <=, 0x00FF)]"),
              std::string::npos);

    Forget();
    EXPECT_EQ(QXWriteMIF(0x10, 0x1234), QX_SUCCESS);
    EXPECT_EQ(Sent(), Nic(0x0831, 0x0010, 0x1234));
    Forget();
    // The value is clamped, not cut: the low 16 bits of 70000 would be 0x1170, but 0xFFFF is sent.
    EXPECT_EQ(QXWriteMIF(0x10, 70000), QX_SUCCESS);
    EXPECT_EQ(Sent(), Nic(0x0831, 0x0010, 0xFFFF));

    // Endian and device pick the qualifier; out of range they send nothing.
    struct Case {
        int endian, device;
        int result;
        WORD command;
        const char* condition;
    } cases[] = {
        {0, 0, QX_SUCCESS, 0x0030, "NORMAL RETURN"},
        {1, 7, QX_SUCCESS, 0x0F30, "NORMAL RETURN"},
        {2, 0, QX_INVALID_PARAMETER, 0, "!INTERVAL (0, <=, endian, <=, 1)"},
        {-1, 0, QX_INVALID_PARAMETER, 0, "!INTERVAL (0, <=, endian, <=, 1)"},
        {0, 8, QX_INVALID_PARAMETER, 0, "!INTERVAL (0, <=, device, <=, 7)"},
    };
    // Unlike the address, a bad endian or device is refused. The accepted corners 0,0 and 1,7 give
    // the qualifiers 0x00 and 0x0F.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.condition);
        Forget();
        EXPECT_EQ(QXReadMIFX(0x20, &resp, c.endian, c.device), c.result);
        EXPECT_EQ(LastCondition(), c.condition);
        if (c.result == QX_SUCCESS)
            EXPECT_EQ(Sent(), Nic(c.command, 0x20));
        else
            EXPECT_EQ(Wire(), "");
    }
    EXPECT_EQ(QXReadMIF(0x20, nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "resp == NULL");
}

TEST_F(CardTestTest, RadioTestModes) {
    struct Case {
        int (*run)();
        WORD command;
    } exports[] = {
        {QXDravoniTestResetPHY, 0x0038},      {QXDravoniTestInitPHY, 0x0138},
        {QXDravoniTestSleepPHY, 0x0238},      {QXDravoniTestWakeupPHY, 0x0338},
        {QXDravoniTestSuppressDelay, 0x0938}, {QXDravoniTestSuppressTX, 0x0A38},
        {QXDravoniTestStartMonitor, 0x0B38},  {QXDravoniTestStartReset, 0x0D38},
        {QXDravoniTestStart, 0x0E38},
    };
    // Each export takes no argument and sends its mode plus 0x38 with both parameters zero, for
    // example 0x0E00 + 0x38 = 0x0E38.
    for (const Case& c : exports) {
        SCOPED_TRACE(c.command);
        Forget();
        EXPECT_EQ(c.run(), QX_SUCCESS);
        EXPECT_EQ(Sent(), Nic(c.command));
    }

    // Two kinds of refusal: some modes answer that the function is not supported, others that the
    // parameter is invalid. Of the latter, 0x0800, 0x0C00 and 0x0F00 are reached through exports
    // of their own, which send 0x0838, 0x0C38 and 0x0F38 with their arguments or result.
    struct Refusal {
        unsigned mode;
        int result;
        const char* condition;
    } refusals[] = {
        {0x0400, QX_FUNCTION_NOT_SUPPORTED, "mode == 0x0400"},
        {0x0500, QX_FUNCTION_NOT_SUPPORTED, "mode == 0x0500"},
        {0x0700, QX_FUNCTION_NOT_SUPPORTED, "mode == 0x0700"},
        {0x0800, QX_INVALID_PARAMETER, "mode == 0x0800"},
        {0x0C00, QX_INVALID_PARAMETER, "mode == 0x0C00"},
        {0x0F00, QX_INVALID_PARAMETER, "mode == 0x0F00"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.condition);
        Forget();
        EXPECT_EQ(QXDravoniTest(r.mode), r.result);
        EXPECT_EQ(LastCondition(), r.condition);
        EXPECT_EQ(Wire(), "");
    }

    Forget();
    EXPECT_EQ(QXDravoniTest(0x0100), QX_SUCCESS);
    EXPECT_EQ(Sent(), Nic(0x0138));
    // Any other mode goes on with no further test, its command word the mode + 0x38 in 16 bits.
    const struct {
        unsigned mode;
        WORD command;
    } passed[] = {{0x0138, 0x0170}, {0x1000, 0x1038}, {0x10000, 0x0038}, {0xFFFFFFFF, 0x0037}};
    // The 0x38 is added, not ORed: 0x0138 becomes 0x0170. The sum keeps its low 16 bits, so
    // 0x10000 gives 0x0038 and 0xFFFFFFFF wraps round to 0x0037.
    for (const auto& p : passed) {
        SCOPED_TRACE(p.mode);
        Forget();
        EXPECT_EQ(QXDravoniTest(p.mode), QX_SUCCESS);
        EXPECT_EQ(Sent(), Nic(p.command));
    }
    Forget();
    EXPECT_EQ(QXDravoniTestChangeChannel(11), QX_SUCCESS);
    EXPECT_EQ(Sent(), Nic(0x0838, 11, 0));
    Forget();
    // A negative argument is sent as 0 and the call still succeeds.
    EXPECT_EQ(QXDravoniTestStartLEDTest(3, -1), QX_SUCCESS);
    EXPECT_EQ(Sent(), Nic(0x0C38, 3, 0));
}

TEST_F(CardTestTest, StopHandsBackTheHardwareId) {
    unsigned hwid = 0;
    // The id comes from the third response word, not from the first (0x1111). It is zero-extended,
    // so the set top bit of 0x8013 does not spread into the upper half.
    AnswerNic(0x1111, 0x8013);
    EXPECT_EQ(QXDravoniTestStop(&hwid), QX_SUCCESS);
    EXPECT_EQ(Sent(), Nic(0x0F38));
    EXPECT_EQ(hwid, 0x8013u);
    EXPECT_EQ(QXDravoniTestStop(nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "hwid == NULL");

    // A short answer carries no third response word.
    Forget();
    // L = 6 leaves five value words, Value[0] to Value[4], so the answer ends just before the
    // first response word. The 77 must still be overwritten, with 0.
    driver->Push(ScriptedAnswer::Record(0, {6, 0x0860, 0, 0, 0, 0, 0}));
    hwid = 77;
    EXPECT_EQ(QXDravoniTestStop(&hwid), QX_SUCCESS);
    EXPECT_EQ(hwid, 0u);

    // A refused put: the record as sent, so no id.
    Forget();
    // The output is written on failure too, so a caller must look at the result code before using
    // the id.
    driver->Push(ScriptedAnswer::Result(8));
    hwid = 77;
    EXPECT_EQ(QXDravoniTestStop(&hwid), QX_DATA_NOT_WRITEABLE);
    EXPECT_EQ(hwid, 0u);
}

TEST_F(CardTestTest, DongleAndLayerCommands) {
    // This record has its own type, 0x0861, and only two value words, hence L = 3.
    EXPECT_EQ(QXDongleTestStartLEDTest(5), QX_SUCCESS);
    EXPECT_EQ(Sent(), (std::vector<WORD>{3, 0x0861, 0x0C38, 5}));
    Forget();
    EXPECT_EQ(QXDongleTestStop(), QX_SUCCESS);
    EXPECT_EQ(Sent(), (std::vector<WORD>{3, 0x0861, 0x0F38, 0}));

    // L and T are the command's own, whatever the caller left there.
    LtvBuffer<11> cmd{};
    cmd.Record.L = 99;
    cmd.Record.T = 0x1234;
    cmd.Record.Value[0] = 1;
    cmd.Record.Value[1] = 2;
    cmd.Record.Value[2] = 3;
    Forget();
    // The call sets L = 4 and T = 0x0863 itself, so just the first three of the eleven value words
    // are sent.
    EXPECT_EQ(QXCfgCmdKtl(&cmd.Record), QX_SUCCESS);
    EXPECT_EQ(Sent(), (std::vector<WORD>{4, 0x0863, 1, 2, 3}));
    // The null check comes before the record is touched, and nothing reaches the driver.
    for (auto* fn : {QXCfgCmdNic, QXCfgCmdDongle, QXCfgCmdKtl}) {
        Forget();
        EXPECT_EQ(fn(nullptr), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Cmd == NULL");
        EXPECT_EQ(Wire(), "");
    }
}

TEST_F(CardTestTest, IntegerImageOfTheNicCommand) {
    // Elements 0 and 1 stand for L and T and are replaced by 12 and 0x0860. The others are clamped
    // to 16 bits without sign: 70000 becomes 0xFFFF and -3 becomes 0.
    int image[13] = {99, 7, 0x0030, 70000, -3, 0, 0, 0, 0, 0, 0, 0, 0};
    AnswerNic(0xABCD, 0x0102);
    EXPECT_EQ(QXXCfgCmdNic(image), QX_SUCCESS);
    EXPECT_EQ(Sent(), Nic(0x0030, 0xFFFF, 0));
    // The whole answer comes back, zero-extended.
    const int expected[13] = {12, 0x0860, 0, 0, 0, 0, 0, 0xABCD, 0x5555, 0x0102, 0, 0, 0};
    // The array is both input and output: the caller's command and parameters are gone after the
    // call, replaced by the driver's answer.
    for (int i = 0; i < 13; ++i)
        EXPECT_EQ(image[i], expected[i]) << i;
    Forget();
    EXPECT_EQ(QXXCfgCmdNic(nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(Wire(), "");
}

} // namespace
} // namespace qxtest

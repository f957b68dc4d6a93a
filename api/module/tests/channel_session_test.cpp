// The channel's session operations against a scripted driver: what goes on the wire, what
// comes back into the caller's record, and the faults the client must not fall for.
#include <cstring>
#include <vector>

#include "channel_fixture.h"
#include "qx_records.h"
#include "qx_status.h"

namespace qxtest {
namespace {

using A = ScriptedAnswer;

// Runs one session from open to disconnect and checks its ten requests in order: three from the
// open, then one for each of the seven calls after it. No answers are pushed, so the endpoint
// replies with its defaults.
TEST_F(ChannelTest, WireSequenceOfOneSession) {
    ASSERT_EQ(UilSessionOpen(XP_ADAPTER_KEY, "ZEB", &context), UIL_SUCCESS);
    EXPECT_EQ(context->OpenFlag, static_cast<DWORD>(UIL_OPEN_PATH_NT5));
    EXPECT_STREQ(context->DevicePath, (std::string("\\\\.\\") + XP_DEVICE).c_str());
    // The open connects only to check the driver and then lets go again, so the session needs an
    // attach of its own.
    EXPECT_EQ(context->AttachCount, 0u);
    EXPECT_EQ(UilSessionAttach(context), UIL_SUCCESS);

    LtvBuffer<4> quality{};
    quality.Record.L = 4;
    quality.Record.T = CFG_COMMS_QUALITY;
    EXPECT_EQ(UilSessionGetInfo(context, &quality.Record), UIL_SUCCESS);
    LtvBuffer<1> port{};
    // L counts the type word as well as the value, so one value word makes L 2, and the L of 4
    // above stands for three value words.
    port.Record.L = 2;
    port.Record.T = CFG_CNF_PORT_TYPE;
    port.Record.Value[0] = 3;
    EXPECT_EQ(UilSessionPutInfo(context, &port.Record), UIL_SUCCESS);
    EXPECT_EQ(UilSessionAction(context, UIL_ACT_APPLY), UIL_SUCCESS);
    const BYTE frame[] = {0xAA, 0xAA, 0x03, 0x00, 0x01};
    EXPECT_EQ(UilSessionSendDiagMsg(context, frame, sizeof(frame), 0), UIL_SUCCESS);
    EXPECT_EQ(UilSessionDetach(context), UIL_SUCCESS);
    EXPECT_EQ(UilSessionDisconnect(context), UIL_SUCCESS);

    const auto& r = driver->Requests();
    ASSERT_EQ(r.size(), 10u);
    ExpectBlock(r[0], 0, 0, UIL_FUN_CONNECT, 2, 0);                  // open: connect
    ExpectBlock(r[1], H, 0, UIL_FUN_GET_INFO, 6, CFG_DRV_SUP_RANGE); // variant check
    ExpectBlock(r[2], H, UIL_ERR_NSTL, UIL_FUN_DISCONNECT, 2, 0);    // open ends detached
    ExpectBlock(r[3], H, UIL_ERR_NSTL, UIL_FUN_CONNECT, 2, 0);       // attach
    ExpectBlock(r[4], H, 0, UIL_FUN_GET_INFO, 4, CFG_COMMS_QUALITY);
    ExpectBlock(r[5], H, 0, UIL_FUN_PUT_INFO, 2, CFG_CNF_PORT_TYPE);
    EXPECT_EQ(r[5].Word(0), 3);
    // An action sends the full block length, one type word plus 4096 value words, and carries its
    // code in T.
    ExpectBlock(r[6], H, 0, UIL_FUN_ACTION, 4097, UIL_ACT_APPLY);
    // For a frame L is a byte count, here 5, not a count of words; T carries the call's last
    // argument.
    ExpectBlock(r[7], H, 0, UIL_FUN_SEND_DIAG_MSG, sizeof(frame), 0);
    for (size_t i = 0; i < sizeof(frame); ++i)
        EXPECT_EQ(r[7].Byte(i), frame[i]);
    ExpectBlock(r[8], H, UIL_ERR_NSTL, UIL_FUN_DISCONNECT, 2, 0); // detach
    // Disconnect shares detach's function code but has L 0 instead of 2, and it goes out even
    // though the session is already detached.
    ExpectBlock(r[9], H, UIL_ERR_NSTL, UIL_FUN_DISCONNECT, 0, 0); // disconnect
    EXPECT_EQ(context->Device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(context->OpenFlag, 0u);
    EXPECT_EQ(driver->OpenHandles(), 0);
    EXPECT_FALSE(driver->Connected());
}

// Checks how much of an answer reaches the caller. The L written back is the smaller of the
// answer's L and the L sent, which is itself cut to 4097: a caller's 6000 goes out as 4097, and an
// answer claiming 5000 comes back as 4097. A read that ends in UIL_ERR_LEN still delivers its
// answer, while the time-out and busy cases leave the record alone.
TEST_F(ChannelTest, GetAndPutCopyBackRules) {
    OpenQuietly();
    struct Case {
        const char* what;
        WORD op; // UIL_FUN_GET_INFO or UIL_FUN_PUT_INFO
        WORD callerL;
        WORD answerResult;
        WORD answerL;
        WORD sentL; // L on the wire
        WORD backL; // L in the caller's record afterwards (0xFFFF: untouched)
        int answer;
    } cases[] = {
        {"answer longer than the caller's room", UIL_FUN_GET_INFO, 3, 0, 10, 3, 3, 0},
        {"answer shorter than the room", UIL_FUN_GET_INFO, 10, 0, 2, 10, 2, 0},
        {"cut answer still comes back", UIL_FUN_GET_INFO, 10, UIL_ERR_LEN, 4, 10, 4, UIL_ERR_LEN},
        {"failed read leaves the record", UIL_FUN_GET_INFO, 10, UIL_ERR_TIME_OUT, 4, 10, 0xFFFF,
         UIL_ERR_TIME_OUT},
        {"record too long for the block", UIL_FUN_GET_INFO, 5000, 0, 4097, 4097, 4097, 0},
        {"answer L beyond the block", UIL_FUN_GET_INFO, 6000, 0, 5000, 4097, 4097, 0},
        {"put answer comes back too", UIL_FUN_PUT_INFO, 4, 0, 2, 4, 2, 0},
        {"failed put leaves the record", UIL_FUN_PUT_INFO, 4, UIL_ERR_BUSY, 2, 4, 0xFFFF,
         UIL_ERR_BUSY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The caller's record: its L, a type, value words 100, 101, ... and a sentinel beyond.
        std::vector<WORD> rec(size_t(c.callerL) + 8, 0xBEEF);
        // The record fills indexes 0 to L, so the last seven words keep the sentinel.
        rec[0] = c.callerL;
        rec[1] = 0xFD43;
        for (size_t i = 2; i <= c.callerL; ++i)
            rec[i] = static_cast<WORD>(98 + i);
        // At every index the answer's word is 99 lower than the caller's, 1 against 100 at rec[2],
        // so a copied word cannot pass for an untouched one. The loop stops at 4096 value words,
        // the most a block holds, even where the stated L is 5000.
        std::vector<WORD> answer = {c.answerL, 0xFD43};
        for (WORD i = 1; i < c.answerL && i < 4097; ++i)
            answer.push_back(static_cast<WORD>(i));
        driver->Push(A::Record(c.answerResult, answer));
        Ltv* ltv = reinterpret_cast<Ltv*>(rec.data());
        int result = c.op == UIL_FUN_GET_INFO ? UilSessionGetInfo(context, ltv)
                                              : UilSessionPutInfo(context, ltv);
        EXPECT_EQ(result, c.answer);
        const ScriptedRequest& sent = Last();
        EXPECT_EQ(sent.Function(), c.op);
        EXPECT_EQ(sent.L(), c.sentL);
        if (c.op == UIL_FUN_GET_INFO) {
            // Up to ten value words travel as parameters of the read.
            for (size_t i = 0; i < 10 && i + 1 < c.callerL; ++i)
                EXPECT_EQ(sent.Word(i), 100 + i);
        } else {
            for (size_t i = 0; i + 1 < c.sentL; ++i)
                EXPECT_EQ(sent.Word(i), 100 + i);
        }
        if (c.backL == 0xFFFF) {
            EXPECT_EQ(rec[0], c.callerL);
            EXPECT_EQ(rec[2], 100);
            continue;
        }
        EXPECT_EQ(rec[0], c.backL);
        EXPECT_EQ(rec[1], 0xFD43);
        // Checks the copied words, then the first word behind them. With a room of 10 and an
        // answer of 2, rec[2] becomes 1 and rec[3] must still hold the caller's 101; with a room
        // of 3 filled completely, rec[4] must still be the sentinel.
        for (size_t i = 1; i < c.backL; ++i)
            ASSERT_EQ(rec[1 + i], i) << "value word " << i;
        // Nothing beyond the answer's words was written.
        EXPECT_EQ(rec[size_t(c.backL) + 1], c.backL + 1u <= c.callerL ? 98 + c.backL + 1 : 0xBEEF);
    }
}

// Calls the module turns down by itself. A return value cannot show that nothing was sent, so the
// groups that have a context also check that the request list is empty.
TEST_F(ChannelTest, RefusalsBeforeSending) {
    LtvBuffer<1> rec{};
    rec.Record.L = 2;
    EXPECT_EQ(UilSessionAttach(nullptr), UIL_FAILURE);
    EXPECT_EQ(UilSessionDetach(nullptr), UIL_FAILURE);
    EXPECT_EQ(UilSessionGetInfo(nullptr, &rec.Record), UIL_FAILURE);
    EXPECT_EQ(UilSessionPutInfo(nullptr, &rec.Record), UIL_FAILURE);
    EXPECT_EQ(UilSessionAction(nullptr, UIL_ACT_SCAN), UIL_FAILURE);
    EXPECT_EQ(UilSessionSendDiagMsg(nullptr, nullptr, 0, 0), UIL_FAILURE);
    EXPECT_EQ(UilSessionDisconnect(nullptr), UIL_FAILURE);
    EXPECT_EQ(UilSessionClose(nullptr), UIL_FAILURE);
    UilContext* none = nullptr;
    EXPECT_EQ(UilSessionClose(&none), UIL_FAILURE);
    EXPECT_EQ(UilSessionOpen(nullptr, "ZEB", &context), UIL_FAILURE);
    EXPECT_EQ(context, nullptr);

    OpenQuietly();
    EXPECT_EQ(UilSessionGetInfo(context, nullptr), UIL_FAILURE);
    EXPECT_EQ(UilSessionPutInfo(context, nullptr), UIL_FAILURE);
    EXPECT_EQ(UilSessionDetach(context), UIL_FAILURE); // not attached
    for (int code : {0, 4, 7, 127, 129, 131, -1})
        EXPECT_EQ(UilSessionAction(context, code), UIL_FAILURE) << code;
    EXPECT_TRUE(driver->Requests().empty());

    // After a disconnect: put, action and frame are refused; a get is still sent.
    UilSessionDisconnect(context);
    // The disconnect sends a request of its own, which must be dropped before the list can show
    // that the refused calls sent none.
    driver->ClearRequests();
    EXPECT_EQ(UilSessionPutInfo(context, &rec.Record), UIL_ERR_NO_DRV);
    EXPECT_EQ(UilSessionAction(context, UIL_ACT_SCAN), UIL_ERR_NO_DRV);
    EXPECT_EQ(UilSessionSendDiagMsg(context, nullptr, 0, 0), UIL_ERR_NO_DRV);
    EXPECT_TRUE(driver->Requests().empty());
    EXPECT_EQ(UilSessionGetInfo(context, &rec.Record), UIL_ERR_NO_DRV); // no device any more
}

// BlockedFlag follows what the driver accepted, not what was asked: an unblock answered with
// UIL_ERR_BUSY leaves it at 1, and only the one that succeeds clears it.
TEST_F(ChannelTest, ActionsFramesAndTheBlockedFlag) {
    OpenQuietly();
    EXPECT_EQ(UilSessionAction(context, UIL_ACT_BLOCK), UIL_SUCCESS);
    EXPECT_EQ(context->BlockedFlag, 1u);
    driver->Push(A::Result(UIL_ERR_BUSY));
    EXPECT_EQ(UilSessionAction(context, UIL_ACT_UNBLOCK), UIL_ERR_BUSY);
    EXPECT_EQ(context->BlockedFlag, 1u);
    EXPECT_EQ(UilSessionAction(context, UIL_ACT_UNBLOCK), UIL_SUCCESS);
    EXPECT_EQ(context->BlockedFlag, 0u);
    driver->Push(A::Fail(ERROR_GEN_FAILURE));
    EXPECT_EQ(UilSessionAction(context, UIL_ACT_SCAN), UIL_ERR_NO_DRV);

    // This frame is longer than the 8192-byte value area. It is cut to fit and the call still
    // succeeds; the L on the wire shows the cut, and byte 8191 is the last that travels.
    std::vector<BYTE> big(9000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<BYTE>(i * 7);
    driver->ClearRequests();
    EXPECT_EQ(UilSessionSendDiagMsg(context, big.data(), 9000, 5), UIL_SUCCESS);
    ExpectBlock(Last(), H, 0, UIL_FUN_SEND_DIAG_MSG, 8192, 5);
    EXPECT_EQ(Last().Byte(8191), big[8191]);
    // Without a frame only the header goes; the value area keeps what it held.
    EXPECT_EQ(UilSessionSendDiagMsg(context, nullptr, 2, 0), UIL_SUCCESS);
    ExpectBlock(Last(), H, 0, UIL_FUN_SEND_DIAG_MSG, 2, 0);
    EXPECT_EQ(Last().Byte(0), big[0]);
}

// Attach, detach and disconnect preset UIL_ERR_NSTL: a driver that does not answer, or a call
// that fails after the driver cleared the result word, must not read as success.
TEST_F(ChannelTest, UnansweredConnectAndDisconnectAreNotSuccess) {
    OpenQuietly();
    // The last case clears bytes 4 and 5, the result word, before failing: a zero there counts
    // only if the device call itself succeeded.
    struct Case {
        const char* what;
        ScriptedAnswer answer;
    } cases[] = {
        {"call fails", A::Fail(ERROR_GEN_FAILURE)},
        {"call succeeds, block untouched", A::Silent()},
        {"driver clears the word, then the call fails",
         ScriptedAnswer{[](BYTE* b, DWORD) { b[4] = b[5] = 0; }, ERROR_INVALID_PARAMETER}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver->Push(c.answer);
        EXPECT_EQ(UilSessionAttach(context), UIL_ERR_NSTL);
        EXPECT_EQ(Last().Result(), UIL_ERR_NSTL);
        // The count goes up even when the attach fails; otherwise the detach below would be
        // refused as not attached and send nothing. Detach brings it back to 0 on failure too, so
        // each round starts detached.
        EXPECT_EQ(context->AttachCount, 1u);
        driver->Push(c.answer);
        EXPECT_EQ(UilSessionDetach(context), UIL_ERR_NSTL);
        EXPECT_EQ(context->AttachCount, 0u);
        EXPECT_EQ(context->ConnectBlock.Handle, H); // kept for the next attach
    }
    // The disconnect lets go of the device whatever the driver does.
    driver->Push(A::Fail(ERROR_GEN_FAILURE));
    EXPECT_EQ(UilSessionDisconnect(context), UIL_SUCCESS);
    EXPECT_EQ(Last().Result(), UIL_ERR_NSTL);
    EXPECT_EQ(driver->OpenHandles(), 0);
}

// Of the variants tried, the open accepts 41, 46, 48, 51 and 52, provided that 8 lies between
// bottom and top. So 51 with 7-9 passes, 51 with 9-9 or 1-7 fails on the range, and 50 with 8-8
// fails on the variant. The result 65 is UIL_ERR_INCOMP_DRV.
TEST_F(ChannelTest, VariantTable) {
    struct Case {
        WORD variant, bottom, top;
        int result;
    } cases[] = {
        {51, 8, 8, 0}, {51, 7, 9, 0},  {41, 8, 8, 0},  {46, 1, 8, 0},  {48, 8, 20, 0},
        {52, 8, 8, 0}, {51, 9, 9, 65}, {51, 1, 7, 65}, {50, 8, 8, 65}, {51, 9, 7, 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.variant << " " << c.bottom << "-" << c.top);
        driver->SetSupplierRange(c.variant, c.bottom, c.top);
        EXPECT_EQ(UilSessionOpen(XP_ADAPTER_KEY, "ZEB", &context), c.result);
        // A refused driver still yields a context, with the reason in OpenResult, so the caller
        // has to close it after this kind of failure.
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(context->OpenResult, static_cast<DWORD>(c.result));
        UilSessionClose(&context);
        // A refused driver is let go: the device closed and its one connection free again.
        EXPECT_EQ(driver->OpenHandles(), 0);
        EXPECT_FALSE(driver->Connected());
    }
    // An answer with no triple, and a failed read, refuse the driver too.
    driver->Push({A::Connect(0, H), A::Record(0, {2, CFG_DRV_SUP_RANGE, 1})});
    // Pushed answers are used in request order, the connect first and then the variant check. L 2
    // leaves one value word, too few for variant, bottom and top.
    EXPECT_EQ(UilSessionOpen(XP_ADAPTER_KEY, "ZEB", &context), UIL_ERR_INCOMP_DRV);
    UilSessionClose(&context);
    // An error from the read itself reaches the caller as it is and does not become
    // UIL_ERR_INCOMP_DRV.
    driver->Push({A::Connect(0, H), A::Result(UIL_ERR_TIME_OUT)});
    EXPECT_EQ(UilSessionOpen(XP_ADAPTER_KEY, "ZEB", &context), UIL_ERR_TIME_OUT);
    UilSessionClose(&context);
    EXPECT_EQ(driver->OpenHandles(), 0);
}

TEST_F(ChannelTest, InUseIsTriedThreeTimes100msApart) {
    driver->Push({A::Connect(UIL_ERR_IN_USE, 0), A::Connect(UIL_ERR_IN_USE, 0),
                  A::Connect(UIL_ERR_IN_USE, 0)});
    DWORD start = GetTickCount();
    EXPECT_EQ(UilSessionOpen(XP_ADAPTER_KEY, "ZEB", &context), UIL_ERR_IN_USE);
    // The gaps between the three requests make up only 200 ms, so a floor of 300 also demands a
    // wait outside them. Unsigned subtraction keeps the difference right if the tick count wraps.
    EXPECT_GE(GetTickCount() - start, 300u);
    const auto& r = driver->Requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[1].Tick - r[0].Tick, 100u);
    EXPECT_EQ(r[2].Tick - r[1].Tick, 100u);
    EXPECT_EQ(driver->Opens(), 3);
    EXPECT_EQ(driver->OpenHandles(), 0); // closed after every attempt
    ASSERT_NE(context, nullptr);
    driver->ClearRequests();
    EXPECT_EQ(UilSessionAttach(context), UIL_ERR_IN_USE); // refused without sending
    EXPECT_TRUE(driver->Requests().empty());
    UilSessionClose(&context);

    // Free again on the third attempt.
    driver->Push({A::Connect(UIL_ERR_IN_USE, 0), A::Connect(UIL_ERR_IN_USE, 0)});
    // Only two refusals are queued, so the third connect gets the endpoint's default answer and
    // succeeds; its handle stays open for the session.
    EXPECT_EQ(UilSessionOpen(XP_ADAPTER_KEY, "ZEB", &context), UIL_SUCCESS);
    EXPECT_EQ(driver->OpenHandles(), 1);
}

// A failed open keeps neither the device nor the driver's one connection.
TEST_F(ChannelTest, FailedOpenLetsGoOfDeviceAndConnection) {
    // Whether the context survives depends on the kind of failure. An error code from the driver
    // keeps it, and the caller must close it; a zero handle or a failed device call counts as no
    // driver and leaves the pointer null.
    struct Case {
        const char* what;
        std::vector<ScriptedAnswer> script;
        int result;
        bool keepsContext;
    } cases[] = {
        {"driver gives a zero handle", {A::Connect(0, 0)}, UIL_ERR_NO_DRV, false},
        {"connect refused", {A::Connect(UIL_ERR_WRONG_IFB, 0)}, UIL_ERR_WRONG_IFB, true},
        {"connect call fails", {A::Fail(ERROR_GEN_FAILURE)}, UIL_ERR_NO_DRV, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver->Push(c.script);
        EXPECT_EQ(UilSessionOpen(XP_ADAPTER_KEY, "ZEB", &context), c.result);
        EXPECT_EQ(context != nullptr, c.keepsContext);
        EXPECT_EQ(driver->OpenHandles(), 0);
        if (context != nullptr) {
            EXPECT_EQ(context->Device, INVALID_HANDLE_VALUE);
            UilSessionClose(&context);
        }
    }
    // With the connection released, the next open gets it.
    EXPECT_EQ(UilSessionOpen(XP_ADAPTER_KEY, "ZEB", &context), UIL_SUCCESS);
}

// Covers a key without an instance id, an id that names no registered device, and a device that
// refuses to open. Each gives UIL_ERR_NO_DRV and a null context, and no request is sent.
TEST_F(ChannelTest, NoDeviceFreesTheContext) {
    struct Case {
        const char* what;
        const char* keyPath;
    } cases[] = {
        {"no NetCfgInstanceId", "System\\CurrentControlSet\\Control\\Class\\X\\0001"},
        {"no such device", "System\\CurrentControlSet\\Control\\Class\\X\\0002"},
    };
    RegWriteStringValue(HKEY_LOCAL_MACHINE, cases[1].keyPath, "NetCfgInstanceId", "{NOT-THERE}");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starting from a non-null junk pointer proves that the open itself writes the null. If it
        // did not, TearDown would try to close this value.
        context = reinterpret_cast<UilContext*>(1);
        EXPECT_EQ(UilSessionOpen(c.keyPath, "ZEB", &context), UIL_ERR_NO_DRV);
        EXPECT_EQ(context, nullptr);
    }
    driver->FailOpens(1, ERROR_ACCESS_DENIED);
    EXPECT_EQ(UilSessionOpen(XP_ADAPTER_KEY, "ZEB", &context), UIL_ERR_NO_DRV);
    EXPECT_EQ(context, nullptr);
    EXPECT_TRUE(driver->Requests().empty());
}

// Closing an attached session sends a single request, the detach with L 2 and not the disconnect
// with L 0, then closes the device and sets the caller's pointer to null.
TEST_F(ChannelTest, CloseDetachesAndFrees) {
    OpenQuietly();
    UilSessionAttach(context);
    driver->ClearRequests();
    EXPECT_EQ(UilSessionClose(&context), UIL_SUCCESS);
    EXPECT_EQ(context, nullptr);
    ASSERT_EQ(driver->Requests().size(), 1u);
    ExpectBlock(Last(), H, UIL_ERR_NSTL, UIL_FUN_DISCONNECT, 2, 0);
    EXPECT_EQ(driver->OpenHandles(), 0);
}

} // namespace
} // namespace qxtest

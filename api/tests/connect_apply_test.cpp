// The connection state, the auto-connect around single calls, the apply rule and the record
// cores, end to end through the request channel to the scripted driver.
#include <functional>

#include "connect_fixture.h"
#include "generic.h"
#include "qx_records.h"
#include "record.h"

namespace qxtest {
namespace {

using A = ScriptedAnswer;

// A record of one value word.
struct Word {
    // Owns the storage, so a record must outlive the call that is given its address.
    LtvBuffer<1> b{};
    // L = 2 covers the type and the single value word. A read passes the value as 0 and finds the
    // answer in the same word.
    Word(uint16_t type, uint16_t value = 0) {
        b.Record.L = 2;
        b.Record.T = type;
        b.Record.Value[0] = value;
    }
    // Lets a test write &r where a call expects a record. The address of the Word object itself
    // can therefore not be had with a plain &.
    Ltv* operator&() { return &b.Record; }
};

// Checks the rule by itself, without a driver. The pairs FBFF/FC00 and FC7F/FC80 mark the ends of
// the range that applies; FC02 is an exception inside it, and of the 09xx types tried just 0901
// and 0902 apply.
TEST(ApplyRule, WhichWritesMakeTheDriverApply) {
    struct Case {
        uint16_t type;
        bool applies;
    } cases[] = {
        {0xFBFF, false}, {0xFC00, true},  {0xFC01, true},  {0xFC02, false}, {0xFC03, true},
        {0xFC7F, true},  {0xFC80, false}, {0xFCB0, false}, {0xFD40, false}, {0x0825, false},
        {0x0900, false}, {0x0901, true},  {0x0902, true},  {0x0903, false}, {0xFFF7, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NeedsApply(c.type), c.applies) << std::hex << c.type;
}

using ApplyTest = LibraryTest;

// Without an open connection a call connects, sends its request, applies if the type needs it and
// disconnects again. The apply comes after the put and before the disconnect, since it must run on
// the same connection.
TEST_F(ApplyTest, SingleCallsConnectAroundThemselvesInWireOrder) {
    struct Case {
        const char* what;
        std::function<int()> call;
        int result;
        std::string wire;
    } cases[] = {
        {"set of an applied record",
         [] {
             // Type FC03 needs an apply, so action 130 follows the put.
             Word r(CFG_CNF_OWN_CHANNEL, 3);
             return QXGenericSet(&r);
         },
         QX_SUCCESS, std::string(CONNECT) + ", put FC03, action 130, disconnect"},
        {"set of the desired name",
         [] {
             Word r(CFG_CNF_DESIRED_SSID);
             return QXGenericSet(&r);
         },
         QX_SUCCESS, std::string(CONNECT) + ", put FC02, disconnect"},
        {"set of the key text",
         [] {
             // Type 0900 lies just below the applying pair 0901 and 0902, so the put stands alone.
             Word r(CFG_ENCRYPTION_TEXT);
             return QXGenericSet(&r);
         },
         QX_SUCCESS, std::string(CONNECT) + ", put 0900, disconnect"},
        {"set of the radio switch",
         [] {
             Word r(CFG_RADIO_STATUS, 1);
             return QXGenericSet(&r);
         },
         QX_SUCCESS, std::string(CONNECT) + ", put 0902, action 130, disconnect"},
        {"get",
         [] {
             Word r(CFG_PORT_STAT);
             return QXGenericGet(&r);
         },
         QX_SUCCESS, std::string(CONNECT) + ", get FD40, disconnect"},
        {"reset", [] { return QXReset(); }, QX_SUCCESS,
         std::string(CONNECT) + ", action 128, disconnect"},
        {"block", [] { return QXBlock(); }, QX_SUCCESS,
         std::string(CONNECT) + ", action 11, disconnect"},
        {"unblock", [] { return QXUnblock(); }, QX_SUCCESS,
         std::string(CONNECT) + ", action 12, disconnect"},
        {"apply with nothing pending", [] { return QXApply(); }, QX_SUCCESS, ""},
        {"action needs a connection", [] { return QXGenericAction(UIL_ACT_SCAN); },
         QX_NOT_CONNECTED, ""},
        {"frame needs a connection", [] { return QXGenericSendDiagMsg("abc", 3); },
         QX_NOT_CONNECTED, ""},
    };
    // Generic actions and frames do not connect for themselves: they answer QX_NOT_CONNECTED and
    // send nothing. An apply with nothing pending succeeds without connecting at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Forget();
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(Wire(), c.wire);
        // Checked on both sides, in the library's state and at the driver, so that no case leaves
        // a connection behind for the next one.
        EXPECT_EQ(QXConnected(), QX_NOT_CONNECTED);
        EXPECT_FALSE(driver->Connected());
    }

    // With a connection open, the same calls send only their own requests.
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    Forget();
    // The apply rule is the same on an open connection: action 130 still follows at once, because
    // deferral has not been switched on.
    Word channel(CFG_CNF_OWN_CHANNEL, 9);
    EXPECT_EQ(QXGenericSet(&channel), QX_SUCCESS);
    EXPECT_EQ(QXGenericAction(UIL_ACT_SCAN), QX_SUCCESS);
    EXPECT_EQ(QXGenericSendDiagMsg("abcde", 5), QX_SUCCESS);
    Word back(CFG_CNF_OWN_CHANNEL);
    EXPECT_EQ(QXGenericGet(&back), QX_SUCCESS);
    EXPECT_EQ(Wire(), "put FC03, action 130, action 6, frame 5, get FC03");
    EXPECT_EQ(back.b.Record.Value[0], 9); // answered from the driver's store
    EXPECT_EQ(QXGenericAction(UIL_ACT_DIAGNOSE), QX_GENERAL_ERROR); // refused by the channel
    // QXConnected answers 0 while connected. The refused action before it did not cost the
    // connection.
    EXPECT_EQ(QXConnected(), 0);
}

// With QXApplySet(1) a write only marks the apply as needed, and ApplyNeed carries that mark until
// an apply or a reset succeeds.
TEST_F(ApplyTest, DeferredApplyHoldsTheConnectionUntilApplied) {
    // The range is checked before the connection: 2 is an invalid parameter even while
    // disconnected, whereas 1 gets as far as the connection check.
    EXPECT_EQ(QXApplySet(2), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "!INTERVAL (0, <=, Val, <=, 1)");
    EXPECT_EQ(QXApplySet(1), QX_NOT_CONNECTED);
    EXPECT_EQ(LastCondition(), "Connected == QX_NOT_CONNECTED");

    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    ASSERT_EQ(QXApplySet(1), QX_SUCCESS);
    Forget();
    Word port(CFG_CNF_PORT_TYPE, 3), channel(CFG_CNF_OWN_CHANNEL, 4);
    EXPECT_EQ(QXGenericSet(&port), QX_SUCCESS);
    EXPECT_EQ(QXGenericSet(&channel), QX_SUCCESS);
    EXPECT_EQ(Wire(), "put FC00, put FC03");
    // A flag, not a count: two writes leave it at 1, and a single action 130 later serves both.
    EXPECT_EQ(ApplyNeed, 1);
    // A disconnect now would drop the pending apply, so it is refused and the connection stays
    // open.
    EXPECT_EQ(QXDisconnect(), QX_GENERAL_ERROR);
    EXPECT_EQ(LastCondition(), "ApplyNeed");
    EXPECT_EQ(QXApplySet(0), QX_SUCCESS); // does not apply by itself
    EXPECT_EQ(Wire(), "put FC00, put FC03");
    EXPECT_EQ(QXApply(), QX_SUCCESS);
    // The second apply finds nothing pending, answers success and sends no second action.
    EXPECT_EQ(QXApply(), QX_SUCCESS);
    EXPECT_EQ(LastCondition(), "!ApplyNeed");
    EXPECT_EQ(QXDisconnect(), QX_SUCCESS);
    EXPECT_EQ(Wire(), "put FC00, put FC03, action 130, disconnect");

    // A reset also settles a pending apply; a failed apply leaves it pending.
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    ASSERT_EQ(QXApplySet(1), QX_SUCCESS);
    EXPECT_EQ(QXGenericSet(&port), QX_SUCCESS);
    // Queued after the put has gone out, so it answers the next request, which is the apply
    // action.
    driver->Push(A::Result(UIL_ERR_TIME_OUT));
    EXPECT_EQ(QXApply(), QX_GENERAL_ERROR);
    EXPECT_EQ(ApplyNeed, 1);
    // Without this reset the disconnect below would be refused, as the failed apply left the flag
    // at 1.
    EXPECT_EQ(QXReset(), QX_SUCCESS);
    EXPECT_EQ(ApplyNeed, 0);
    EXPECT_EQ(QXDisconnect(), QX_SUCCESS);
}

TEST_F(ApplyTest, ConnectAndDisconnect) {
    EXPECT_EQ(QXDisconnect(), QX_NOT_CONNECTED);
    EXPECT_EQ(LastCondition(), "Connected == QX_NOT_CONNECTED");
    EXPECT_EQ(QXConnect(), QX_SUCCESS);
    // Connects are not counted: two of them are ended by one disconnect.
    EXPECT_EQ(QXConnect(), QX_SUCCESS); // the second sends nothing
    EXPECT_EQ(Wire(), CONNECT);
    EXPECT_EQ(QXConnected(), 0);
    EXPECT_EQ(QXDisconnect(), QX_SUCCESS);
    EXPECT_EQ(QXConnected(), QX_NOT_CONNECTED);
    EXPECT_EQ(driver->OpenHandles(), 0);

    // Another program holds the driver: three attempts, then QX_IN_USE; still disconnected.
    driver->Push({A::Connect(68, 0), A::Connect(68, 0), A::Connect(68, 0)});
    EXPECT_EQ(QXConnect(), QX_IN_USE);
    EXPECT_EQ(QXConnected(), QX_NOT_CONNECTED);
    // A single call answers its own code for a connect that failed.
    driver->Push({A::Connect(68, 0), A::Connect(68, 0), A::Connect(68, 0)});
    Word rec(CFG_PORT_STAT);
    // A failed connect loses its own code here: a read answers not available, a write not
    // writeable and a reset a general error, where QXConnect itself says QX_IN_USE.
    EXPECT_EQ(GetRecord(&rec), QX_DATA_NOT_AVAILABLE);
    driver->Push({A::Connect(68, 0), A::Connect(68, 0), A::Connect(68, 0)});
    EXPECT_EQ(PutRecord(&rec), QX_DATA_NOT_WRITEABLE);
    driver->Push({A::Connect(68, 0), A::Connect(68, 0), A::Connect(68, 0)});
    EXPECT_EQ(QXReset(), QX_GENERAL_ERROR);
    EXPECT_EQ(QXConnected(), QX_NOT_CONNECTED);

    // A system the library does not know is refused before any request.
    UseWindows(3, 5, 1);
    OSTypeResetForTest();
    Forget();
    EXPECT_EQ(QXConnect(), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(LastCondition(), "OSTypeGet () == OS_UNKNOWN");
    EXPECT_EQ(Wire(), "");

    std::string log = Log();
    EXPECT_NE(log.find("\n>>> entering QXConnect ***\n"), std::string::npos);
    EXPECT_NE(log.find("<QXDisconnect> (line "), std::string::npos);
}

TEST_F(ApplyTest, RecordCoresMapTheChannelsAnswers) {
    // These calls are made while disconnected, so the empty wire shows that a null pointer is
    // refused before the automatic connect.
    EXPECT_EQ(GetRecord(nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(PutRecord(nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(QXGenericGet(nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "Val == NULL");
    EXPECT_EQ(QXGenericSet(nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(QXGenericSendDiagMsg(nullptr, 1), QX_INVALID_PARAMETER);
    EXPECT_EQ(Wire(), "");

    // Held open for the whole table, so each expected wire text contains only the call's own
    // requests.
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    const A def{}; // the default driver's answer
    // The script is the list of answers in request order. An applying write makes two requests, so
    // its script can hold an answer for the put and one for the action.
    struct Case {
        const char* what;
        bool put;
        uint16_t type;
        std::vector<ScriptedAnswer> script;
        int result;
        std::string wire;
    } cases[] = {
        {"empty answer",
         false,
         CFG_PORT_STAT,
         {A::Record(0, {1, CFG_PORT_STAT})},
         QX_DATA_NOT_AVAILABLE,
         "get FD40"},
        {"read timed out",
         false,
         CFG_PORT_STAT,
         {A::Result(UIL_ERR_TIME_OUT)},
         QX_DATA_NOT_AVAILABLE,
         "get FD40"},
        {"answer cut",
         false,
         CFG_PORT_STAT,
         {A::Result(UIL_ERR_LEN)},
         QX_DATA_NOT_AVAILABLE,
         "get FD40"},
        {"incompatible",
         false,
         CFG_PORT_STAT,
         {A::Result(UIL_ERR_INCOMP_DRV)},
         QX_INCOMPATIBLE,
         "get FD40"},
        {"system call failed",
         false,
         CFG_PORT_STAT,
         {A::Fail(ERROR_GEN_FAILURE)},
         QX_DATA_NOT_AVAILABLE,
         "get FD40"},
        // A write the driver refused is not applied and not reported as written.
        {"write refused",
         true,
         CFG_CNF_OWN_CHANNEL,
         {A::Result(UIL_ERR_TIME_OUT)},
         QX_DATA_NOT_WRITEABLE,
         "put FC03"},
        {"write while busy",
         true,
         CFG_CNF_OWN_CHANNEL,
         {A::Result(UIL_ERR_IN_USE)},
         QX_IN_USE,
         "put FC03"},
        {"apply refused",
         true,
         CFG_CNF_OWN_CHANNEL,
         {def, A::Result(UIL_ERR_TIME_OUT)},
         QX_DATA_NOT_WRITEABLE,
         "put FC03, action 130"},
        {"write of a plain record refused",
         true,
         CFG_CNF_DESIRED_SSID,
         {A::Result(UIL_ERR_BUSY)},
         QX_DATA_NOT_WRITEABLE,
         "put FC02"},
    };
    // Reads turn a timeout, a cut answer and a failed system call into the same code, and only an
    // incompatible driver keeps its own. Writes keep QX_IN_USE, but UIL_ERR_BUSY becomes not
    // writeable. In the refused apply the default answer lets the put through, yet the caller is
    // told not writeable although the driver took the record.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Forget();
        driver->Push(c.script);
        Word rec(c.type, 5);
        EXPECT_EQ(c.put ? PutRecord(&rec) : GetRecord(&rec), c.result);
        EXPECT_EQ(Wire(), c.wire);
    }

    // The refused write under a deferred apply leaves nothing pending.
    ASSERT_EQ(QXApplySet(1), QX_SUCCESS);
    // ApplyNeed is set only once the put has succeeded. Were it set earlier, the disconnect at the
    // end would be refused.
    driver->Push(A::Result(UIL_ERR_TIME_OUT));
    Word port(CFG_CNF_PORT_TYPE, 1);
    EXPECT_EQ(PutRecord(&port), QX_DATA_NOT_WRITEABLE);
    EXPECT_EQ(ApplyNeed, 0);
    EXPECT_EQ(QXDisconnect(), QX_SUCCESS);
}

// These exports work on the channel below the connection state, so QXConnected keeps saying not
// connected even though requests go out.
TEST_F(ApplyTest, ChannelExportsLeaveTheConnectionStateAlone) {
    // Open, attach as every connect does, and detach again.
    EXPECT_EQ(QXCreateFile(), QX_SUCCESS);
    EXPECT_EQ(Wire(), std::string(CONNECT) + ", disconnect");
    EXPECT_EQ(QXConnected(), QX_NOT_CONNECTED);
    // The channel is still open after QXCreateFile, so attaching adds just a connect to the wire.
    EXPECT_EQ(QXAttach(), QX_SUCCESS);
    EXPECT_EQ(QXDetach(), QX_SUCCESS);
    // Fails without sending anything: the wire text below shows one disconnect for the two detach
    // calls.
    EXPECT_EQ(QXDetach(), QX_GENERAL_ERROR); // nothing attached
    EXPECT_EQ(QXCloseFile(), QX_SUCCESS);
    EXPECT_EQ(Wire(), std::string(CONNECT) + ", disconnect, connect, disconnect");
    EXPECT_EQ(QXCloseFile(), QX_GENERAL_ERROR); // no channel left
    // The one close released the handle, and the failed second close changed nothing.
    EXPECT_EQ(driver->OpenHandles(), 0);
    EXPECT_EQ(QXConnected(), QX_NOT_CONNECTED);
}

} // namespace
} // namespace qxtest

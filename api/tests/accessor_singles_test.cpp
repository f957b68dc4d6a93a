// The accessors outside the families: the network name of the current mode, the radio switch
// (record and driver key), and the production data area read into the caller's record.
#include <string.h>

#include <string>
#include <vector>

#include "accessor.h"
#include "profile_fixture.h"
#include "qx_records.h"
#include "qx_uil.h"

namespace qxtest {
namespace {

using A = ScriptedAnswer;
using AccessorSpecialTest = ProfileTest;

std::string Alone(const std::string& request) {
    return std::string(CONNECT_WIRE) + ", " + request + ", disconnect";
}

// Answers for a connect's four requests, then `answer` for the request after them.
std::vector<A> AfterConnect(A answer) {
    return {A{}, A{}, A{}, A{}, answer};
}

TEST_F(AccessorSpecialTest, TheNetworkNameFollowsTheAccessPointMode) {
    struct Case {
        std::vector<WORD> apMode; // the driver's 0x0901; empty: none stored (the get echoes 0)
        const char* inner;
        uint16_t type;
        bool applies;
    } cases[] = {
        {{2, CFG_AP_MODE, 1}, "QXOwnSSID", CFG_CNF_OWN_SSID, true},
        {{2, CFG_AP_MODE, 0}, "QXDesiredSSID", CFG_CNF_DESIRED_SSID, false},
        {{2, CFG_AP_MODE, 2}, "QXDesiredSSID", CFG_CNF_DESIRED_SSID, false},
        {{}, "QXDesiredSSID", CFG_CNF_DESIRED_SSID, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.inner);
        driver->ClearRecords();
        if (!c.apMode.empty())
            driver->SetRecord(c.apMode);
        Forget();
        EXPECT_EQ(QXSSIDSet("Harbour", 7), QX_SUCCESS);
        EXPECT_EQ(LastFunction(), "QXSSIDSet");
        char put[32];
        snprintf(put, sizeof(put), "put %04X%s", c.type, c.applies ? ", action 130" : "");
        EXPECT_EQ(Wire(), Alone("get 0901") + ", " + Alone(put));
        EXPECT_EQ(
            driver->StoredRecord(c.type),
            (std::vector<WORD>{6, c.type, 7, 'H' | 'a' << 8, 'r' | 'b' << 8, 'o' | 'u' << 8, 'r'}));
        EXPECT_NE(Log().find(std::string(">>> entering ") + c.inner + "Set"), std::string::npos);

        char name[40];
        memset(name, '#', sizeof(name));
        unsigned size = sizeof(name);
        EXPECT_EQ(QXSSIDGet(name, &size), QX_SUCCESS);
        EXPECT_EQ(LastFunction(), "QXSSIDGet");
        EXPECT_EQ(size, 7u);
        EXPECT_STREQ(name, "Harbour");
    }
}

TEST_F(AccessorSpecialTest, NetworkNameChecksComeFirstAndAFailedModeReadStops) {
    char name[40];
    unsigned size = 31;
    struct Case {
        const char* what;
        int result;
        const char* condition;
    } cases[] = {
        {"get null", QXSSIDGet(nullptr, &size), "Val == NULL"},
        {"get size null", QXSSIDGet(name, nullptr), "Size == NULL"},
        {"get 31", QXSSIDGet(name, &size), "*Size < 32"},
        {"set null", QXSSIDSet(nullptr, 3), "Val == NULL"},
        // The desired name's own setter would say QX_INPUT_BUFFER_INSUFFICIENT; this one
        // refuses before it is asked.
        {"set 33", QXSSIDSet(name, 33), "Size > 32"},
    };
    std::string log = Log();
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, QX_INVALID_PARAMETER) << c.what;
        EXPECT_NE(log.find(std::string("returned [") + c.condition + "]"), std::string::npos)
            << c.what;
    }
    EXPECT_EQ(size, 31u);
    EXPECT_EQ(Wire(), "");

    driver->Push(AfterConnect(A::Result(UIL_ERR_IN_USE)));
    EXPECT_EQ(QXSSIDSet("x", 1), QX_IN_USE);
    EXPECT_EQ(LastFunction(), "QXSSIDSet");
    EXPECT_EQ(LastCondition(), "retval != QX_SUCCESS");
    EXPECT_EQ(Wire(), Alone("get 0901"));
    Forget();
    driver->Push(AfterConnect(A::Result(UIL_ERR_TIME_OUT)));
    size = 32;
    EXPECT_EQ(QXSSIDGet(name, &size), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(LastCondition(), "retval != QX_SUCCESS");
    EXPECT_EQ(Wire(), Alone("get 0901"));
}

TEST_F(AccessorSpecialTest, RadioStatusIsBitFourteenOfTheDriverFlags) {
    struct Case {
        const char* what;
        std::vector<WORD> info; // the driver's 0x0825; empty: the read fails
        int result;
        int radio;
    } cases[] = {
        {"on", {15, CFG_DRV_INFO, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xC000, 0, 0, 0}, QX_SUCCESS, 1},
        {"off", {15, CFG_DRV_INFO, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x8000, 0, 0, 0}, QX_SUCCESS, 0},
        {"on, shortest answer",
         {12, CFG_DRV_INFO, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4000},
         QX_SUCCESS,
         1},
        // Bit 14 of another word is not the radio.
        {"other word",
         {15, CFG_DRV_INFO, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x4000, 0, 0x4000, 0, 0},
         QX_SUCCESS,
         0},
        {"answer stops before the flags",
         {11, CFG_DRV_INFO, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         QX_DATA_NOT_AVAILABLE,
         0},
        {"read fails", {}, QX_DATA_NOT_AVAILABLE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        driver->ClearRecords();
        if (c.info.empty())
            driver->Push(AfterConnect(A::Result(UIL_ERR_TIME_OUT)));
        else
            driver->SetRecord(c.info);
        Forget();
        int radio = 7;
        EXPECT_EQ(QXRadioStatusGet(&radio), c.result);
        EXPECT_EQ(radio, c.radio);
        EXPECT_EQ(LastFunction(), "QXRadioStatusGet");
        EXPECT_EQ(Wire(), Alone("get 0825"));
        ASSERT_FALSE(driver->Requests().empty());
        EXPECT_EQ(driver->Requests()[4].L(), 15);
    }
    EXPECT_EQ(QXRadioStatusGet(nullptr), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "Val == NULL");
}

TEST_F(AccessorSpecialTest, RadioSwitchGoesToTheDriverKeyAndTheDriver) {
    // The test's driver answers on the XP family's device only; elsewhere the write of the
    // record fails and the key is written all the same.
    struct Case {
        const TestSystem* system;
        int value;
        Stored stored;
        bool driverReached;
    } cases[] = {
        {&SYSTEM_98, 0, Text("0"), false}, {&SYSTEM_98, 1, Text("1"), false},
        {&SYSTEM_NT4, 1, Dword(1), false}, {&SYSTEM_2000, 1, Dword(1), true},
        {&SYSTEM_XP, 0, Dword(0), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.system->Name) + " " + std::to_string(c.value));
        const char* key = Use(*c.system);
        RegDeleteNamedValue(HKEY_LOCAL_MACHINE, key, "DriverEnable");
        driver->ClearRecords();
        Forget();
        EXPECT_EQ(QXRadioStatusSet(c.value), c.driverReached ? QX_SUCCESS : QX_DATA_NOT_WRITEABLE);
        EXPECT_EQ(Value(key, "DriverEnable"), c.stored);
        if (c.driverReached) {
            EXPECT_EQ(driver->StoredRecord(CFG_RADIO_STATUS),
                      (std::vector<WORD>{2, CFG_RADIO_STATUS, static_cast<WORD>(c.value)}));
            EXPECT_EQ(Wire(), Alone("put 0902, action 130"));
        }
    }
}

TEST_F(AccessorSpecialTest, RadioSwitchRefusalsAndADeferredApply) {
    for (int bad : {-1, 2}) {
        Forget();
        EXPECT_EQ(QXRadioStatusSet(bad), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "!INTERVAL (0, <=, Val, <=, 1)");
        EXPECT_EQ(Wire(), "");
        EXPECT_EQ(Value(XP_ADAPTER_KEY, "DriverEnable"), Stored{});
    }

    // Under a deferred apply the switch waits for QXApply like any configuration record.
    ASSERT_EQ(QXConnect(), QX_SUCCESS);
    ASSERT_EQ(QXApplySet(1), QX_SUCCESS);
    Forget();
    EXPECT_EQ(QXRadioStatusSet(0), QX_SUCCESS);
    EXPECT_EQ(Wire(), "put 0902");
    EXPECT_EQ(ApplyNeed, 1);
    EXPECT_EQ(QXApply(), QX_SUCCESS);
    EXPECT_EQ(Wire(), "put 0902, action 130");

    // A failed write reaches the caller; the key already holds the new switch.
    driver->Push(A::Result(UIL_ERR_TIME_OUT));
    ASSERT_EQ(QXApplySet(0), QX_SUCCESS);
    EXPECT_EQ(QXRadioStatusSet(1), QX_DATA_NOT_WRITEABLE);
    EXPECT_EQ(Value(XP_ADAPTER_KEY, "DriverEnable"), Dword(1));
}

TEST_F(AccessorSpecialTest, RadioSwitchWithoutAnAdapterKeyWritesNoValue) {
    // No adapter found on this system: nothing may land at the hive's root.
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum");
    OSTypeResetForTest();
    ASSERT_STREQ(DriverKeyGet(), "");
    QXRadioStatusSet(1);
    EXPECT_EQ(Value("", "DriverEnable"), Stored{});
    EXPECT_NE(Log().find("<QXRadioStatusSet> logs [DriverKeyGet () [0] == '\\0'] conditionally"),
              std::string::npos);
}

TEST_F(AccessorSpecialTest, ProductionDataIntoTheCallersRecord) {
    std::vector<WORD> pda = {6, CFG_PDA, 0x0004, 0x0001, 0x1234, 0x0000, 0x0000};
    driver->SetRecord(pda);
    LtvBuffer<20> buffer{};
    buffer.Record.T = 0xABCD; // the export sets the type itself
    EXPECT_EQ(QXPDAGet(&buffer.Record, 21), QX_SUCCESS);
    EXPECT_EQ(LastFunction(), "QXPDAGet");
    EXPECT_EQ(Wire(), Alone("get 0800"));
    EXPECT_EQ(driver->Requests()[4].L(), 21);
    EXPECT_EQ(std::vector<WORD>(buffer.Words, buffer.Words + 7), pda);

    // The caller's length is clamped into the 16-bit L (and the channel holds a request to
    // what one block carries); the clamp is logged.
    std::vector<WORD> big(UIL_MAX_RECORD_L + 1, 0);
    Forget();
    EXPECT_EQ(QXPDAGet(reinterpret_cast<Ltv*>(big.data()), 70000), QX_SUCCESS);
    EXPECT_EQ(driver->Requests()[4].L(), UIL_MAX_RECORD_L);
    EXPECT_NE(Log().find("ui2us: ui > USHRT_MAX, ui = 70000, us = 65535"), std::string::npos);
    EXPECT_EQ(big[0], 6);

    // A record of one word answers with its type alone: an empty answer.
    LtvBuffer<1> tiny{};
    EXPECT_EQ(QXPDAGet(&tiny.Record, 1), QX_DATA_NOT_AVAILABLE);
    EXPECT_EQ(tiny.Record.L, 1);

    Forget();
    EXPECT_EQ(QXPDAGet(nullptr, 21), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "Val == NULL");
    EXPECT_EQ(QXPDAGet(&tiny.Record, 0), QX_INVALID_PARAMETER);
    EXPECT_EQ(LastCondition(), "Len == 0");
    EXPECT_EQ(Wire(), "");
}

} // namespace
} // namespace qxtest

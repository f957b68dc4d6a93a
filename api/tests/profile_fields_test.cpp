// The profile record's field accessors: bounds and their texts, text copies bounded by both
// sides, the network name of the mode, connection modes, and the current profile's name.
#include <string.h>

#include <string>

#include "profile_fixture.h"

namespace qxtest {
namespace {

using ProfileFieldsTest = ProfileTest;

// Each row ties a setter and getter to the record field behind them, so a stored value is checked
// in recNetrovaInfo itself and then through the getter. The rows share one loop; a new bounded
// field needs just another row.
TEST_F(ProfileFieldsTest, NumberFieldsKeepTheirBounds) {
    struct Case {
        const char* set;
        int(WINAPI* get)(int*);
        int(WINAPI* put)(int);
        int low, high;
        const char* refused;
        // Points straight into the global record, so the setter is proved without trusting the
        // getter.
        const DWORD* field;
    } cases[] = {
        {"QXCurrentProfilePortTypeSet", QXCurrentProfilePortTypeGet, QXCurrentProfilePortTypeSet, 1,
         3, "!INTERVAL (1, <=, Val, <=, 3)", &recNetrovaInfo.PortType},
        {"QXCurrentProfileChannelSet", QXCurrentProfileChannelGet, QXCurrentProfileChannelSet, 0,
         14, "!INTERVAL (0, <=, Val, <=, 14)", &recNetrovaInfo.OwnChannel},
        {"QXCurrentProfilePMEnabledSet", QXCurrentProfilePMEnabledGet, QXCurrentProfilePMEnabledSet,
         0, 2, "!INTERVAL (0, <=, Val, <=, 2)", &recNetrovaInfo.PMEnabled},
        {"QXCurrentProfileRadioStatusSet", QXCurrentProfileRadioStatusGet,
         QXCurrentProfileRadioStatusSet, 0, 1, "!INTERVAL (0, <=, Val, <=, 1)",
         &recNetrovaInfo.DriverEnable},
        {"QXCurrentProfileCreateIBSSSet", QXCurrentProfileCreateIBSSGet,
         QXCurrentProfileCreateIBSSSet, 0, 1, "!INTERVAL (0, <=, Val, <=, 1)",
         &recNetrovaInfo.CreateIBSS},
        {"QXCurrentProfileNetworkTypeSet", QXCurrentProfileNetworkTypeGet,
         QXCurrentProfileNetworkTypeSet, 0, 7, "!INTERVAL (0, <=, Val, <, MAX_INFRASTRUCTURE)",
         &recNetrovaInfo.dwNetworkType},
        {"QXCurrentProfileAPModeSet", QXCurrentProfileAPModeGet, QXCurrentProfileAPModeSet, 0, 1,
         "!INTERVAL (0, <=, Val, <=, 1)", &recNetrovaInfo.APMode},
        {"QXCurrentProfileTCPIPBehaviorSet", QXCurrentProfileTCPIPBehaviorGet,
         QXCurrentProfileTCPIPBehaviorSet, 0, 1, "!INTERVAL (0, <=, Val, <=, 1)",
         &recNetrovaInfo.TCPIPBehavior},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        // High goes first so that the field is left holding low, which the refusal loop below
        // relies on. PortType takes 3, then 1, and must still be 1 after 0 and 4 are refused.
        for (int good : {c.high, c.low}) {
            EXPECT_EQ(c.put(good), QX_SUCCESS);
            EXPECT_EQ(*c.field, static_cast<DWORD>(good));
            // -1 lies outside the ranges in the table, so a getter that succeeds without writing
            // is caught.
            int back = -1;
            EXPECT_EQ(c.get(&back), QX_SUCCESS);
            EXPECT_EQ(back, good);
        }
        for (int bad : {c.low - 1, c.high + 1}) {
            EXPECT_EQ(c.put(bad), QX_INVALID_PARAMETER);
            EXPECT_EQ(LastCondition(), c.refused);
            // The name in the row must match the function name the library reports, not just label
            // the trace.
            EXPECT_EQ(LastFunction(), c.set);
            EXPECT_EQ(*c.field, static_cast<DWORD>(c.low)); // unchanged
        }
        EXPECT_EQ(c.get(nullptr), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Val == NULL");
    }
}

// A text setter's limit is the field's size, and its getter demands a buffer as large as the whole
// field, however short the stored text is. The field name in a row also completes the expected
// condition texts.
TEST_F(ProfileFieldsTest, TextFieldsAreCopiedWithinBothSizes) {
    struct Case {
        const char* field;
        int(WINAPI* get)(char*, unsigned*);
        int(WINAPI* set)(const char*, unsigned);
        const char* stored;
    } cases[] = {
        {"szConfigName", QXCurrentProfileNameGet, QXCurrentProfileNameSet,
         recNetrovaInfo.szConfigName},
        {"szOwnName", QXCurrentProfileOwnNameGet, QXCurrentProfileOwnNameSet,
         recNetrovaInfo.szOwnName},
        {"szOwnSSID", QXCurrentProfileOwnSSIDGet, QXCurrentProfileOwnSSIDSet,
         recNetrovaInfo.szOwnSSID},
        {"szDesiredSSID", QXCurrentProfileDesiredSSIDGet, QXCurrentProfileDesiredSSIDSet,
         recNetrovaInfo.szDesiredSSID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        // Size ends an unterminated text; a terminator ends it earlier.
        const char unterminated[5] = {'V', 'e', 'l', 't', 'o'};
        // The array has no terminator, so Size alone stops the copy at 5; the string comparison
        // then needs the setter to have added one.
        EXPECT_EQ(c.set(unterminated, 5), QX_SUCCESS);
        EXPECT_STREQ(c.stored, "Velto");
        EXPECT_EQ(c.set("Net\0hidden", 10), QX_SUCCESS);
        EXPECT_STREQ(c.stored, "Net");
        // A whole field's worth is cut to 255 characters and the terminator.
        std::string full(PROFILE_TEXT_SIZE, 'x');
        EXPECT_EQ(c.set(full.c_str(), PROFILE_TEXT_SIZE), QX_SUCCESS);
        EXPECT_EQ(std::string(c.stored), full.substr(0, 255));

        // One above the field's size is refused outright, whereas exactly the field's size was
        // accepted and cut.
        EXPECT_EQ(c.set(full.c_str(), PROFILE_TEXT_SIZE + 1), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), std::string("Size > SIZEOF (recNetrovaInfo.") + c.field + ")");
        EXPECT_EQ(c.set(nullptr, 1), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Val == NULL");

        // Eight spare bytes filled with '#' make a write past the field's size visible.
        char out[PROFILE_TEXT_SIZE + 8];
        memset(out, '#', sizeof(out));
        unsigned size = PROFILE_TEXT_SIZE - 1;
        EXPECT_EQ(c.get(out, &size), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), std::string("*Size < SIZEOF (recNetrovaInfo.") + c.field + ")");
        EXPECT_EQ(out[0], '#');
        EXPECT_EQ(c.get(out, nullptr), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Size == NULL");
        // Val is tested before *Size: size was last set one byte too small, yet the reported
        // condition names Val.
        EXPECT_EQ(c.get(nullptr, &size), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "Val == NULL");

        size = PROFILE_TEXT_SIZE;
        EXPECT_EQ(c.get(out, &size), QX_SUCCESS);
        // Size goes in as the buffer's capacity and comes back as the text's length without the
        // terminator, here 255.
        EXPECT_EQ(size, 255u);
        // These are still the characters stored before the refused calls, so an oversized or null
        // set leaves the field as it was.
        EXPECT_EQ(std::string(out), full.substr(0, 255));
        EXPECT_EQ(out[PROFILE_TEXT_SIZE], '#'); // nothing beyond the field
    }
}

// The setter writes one name to both SSID fields; the getter picks one by APMode, own for 1 and
// desired for 0.
TEST_F(ProfileFieldsTest, NetworkNameFollowsTheMode) {
    EXPECT_EQ(QXCurrentProfileSSIDSet("Both", 4), QX_SUCCESS);
    EXPECT_STREQ(recNetrovaInfo.szOwnSSID, "Both");
    EXPECT_STREQ(recNetrovaInfo.szDesiredSSID, "Both");
    EXPECT_EQ(QXCurrentProfileSSIDSet("x", PROFILE_TEXT_SIZE + 1), QX_INVALID_PARAMETER);
    // The size error is reported under this function's own name, not that of a single-field
    // setter.
    EXPECT_EQ(LastFunction(), "QXCurrentProfileSSIDSet");

    // Different texts show which of the two fields the getter read.
    QXCurrentProfileOwnSSIDSet("Own", 3);
    QXCurrentProfileDesiredSSIDSet("Desired", 7);
    for (int apMode : {0, 1}) {
        recNetrovaInfo.APMode = static_cast<DWORD>(apMode);
        char out[PROFILE_TEXT_SIZE];
        unsigned size = sizeof(out);
        EXPECT_EQ(QXCurrentProfileSSIDGet(out, &size), QX_SUCCESS);
        EXPECT_STREQ(out, apMode == 1 ? "Own" : "Desired");
    }
}

TEST_F(ProfileFieldsTest, ConnectionModesSetFourFieldsAndReadBackFromTheNetworkType) {
    struct Mode {
        int mode;
        DWORD networkType, createIbss, portType, apMode;
    } modes[] = {{0, 0, 0, 1, 0}, {1, 2, 1, 1, 0}, {2, 6, 0, 3, 0}, {3, 3, 0, 1, 1}};
    // The record is not reset between modes, so leftovers show: CreateIBSS must drop back to 0
    // after mode 1, and PortType must return from 3 to 1 after mode 2.
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.mode);
        EXPECT_EQ(QXCurrentProfileConnectionModeSet(m.mode), QX_SUCCESS);
        const NetrovaInfo& r = recNetrovaInfo;
        EXPECT_EQ(r.dwNetworkType, m.networkType);
        EXPECT_EQ(r.CreateIBSS, m.createIbss);
        EXPECT_EQ(r.PortType, m.portType);
        EXPECT_EQ(r.APMode, m.apMode);
        int back = -1;
        EXPECT_EQ(QXCurrentProfileConnectionModeGet(&back), QX_SUCCESS);
        EXPECT_EQ(back, m.mode);
    }
    // Indexed by network type. Types 0, 1, 4 and 5 all read as mode 0, so reading a mode and
    // setting it again can change the type: 4 would become 0.
    const int modeOfType[] = {0, 0, 1, 3, 0, 0, 2};
    for (int type = 0; type <= 6; ++type) {
        // Only the type changes here; APMode is still 1 from mode 3, yet type 0 must read as mode
        // 0.
        recNetrovaInfo.dwNetworkType = static_cast<DWORD>(type);
        int mode = -1;
        EXPECT_EQ(QXCurrentProfileConnectionModeGet(&mode), QX_SUCCESS);
        EXPECT_EQ(mode, modeOfType[type]) << "network type " << type;
    }
    // The network type setter accepts 7, but no connection mode matches it, so the getter refuses
    // and leaves the caller's variable alone.
    recNetrovaInfo.dwNetworkType = 7;
    int mode = -1;
    EXPECT_EQ(QXCurrentProfileConnectionModeGet(&mode), QX_INVALID_PARAMETER);
    EXPECT_EQ(mode, -1);
    for (int bad : {-1, 4}) {
        EXPECT_EQ(QXCurrentProfileConnectionModeSet(bad), QX_INVALID_PARAMETER);
        EXPECT_EQ(LastCondition(), "!INTERVAL (0, <=, Val, <=, 3)");
    }
    // A refused mode must not touch the record, so the 7 stored above remains.
    EXPECT_EQ(recNetrovaInfo.dwNetworkType, 7u);
}

TEST_F(ProfileFieldsTest, NamingRenamesOnlyAValidCurrentHandle) {
    ASSERT_EQ(QXInitializeProfiles(), QX_SUCCESS);
    int handle = 0;
    ASSERT_EQ(QXProfileIns(&handle), QX_SUCCESS);
    // The rename reaches the new profile's slot in the name list only if its handle is already
    // current.
    EXPECT_EQ(QXCurrentProfileNameSet("Lab", 3), QX_SUCCESS);
    EXPECT_EQ(Cached(handle), "Lab");
    // Handles that name no profile never index the name list.
    for (int bad : {0, -1, 100, 150}) {
        SCOPED_TRACE(bad);
        CurrentProfileHandle = bad;
        // The call still succeeds with such a handle: the record takes the name and just the list
        // update is skipped.
        EXPECT_EQ(QXCurrentProfileNameSet("Stray", 5), QX_SUCCESS);
        EXPECT_STREQ(recNetrovaInfo.szConfigName, "Stray");
        for (int h = 0; h <= PROFILE_HANDLE_LAST; ++h) {
            EXPECT_NE(Cached(h), "Stray") << h;
        }
    }
}

TEST_F(ProfileFieldsTest, InfoBufferCarriesTheDesiredNameTerminated) {
    CurrentProfileInfoBuffer info;
    memset(&info, '#', sizeof(info));
    // Set after the fill, which would otherwise overwrite the type and size the caller passes in.
    info.TS = {CurrentProfileInfoBufferType, sizeof(info)};
    std::string longName(100, 'd');
    QXCurrentProfileDesiredSSIDSet(longName.c_str(), 100);
    EXPECT_EQ(QXCurrentProfileInfoGet(&info), QX_SUCCESS);
    // The name is cut to 63 characters; with '#' filling the buffer, a missing terminator would
    // lengthen the text and fail here.
    EXPECT_EQ(std::string(info.DesiredSSID), longName.substr(0, 63));
    QXCurrentProfileDesiredSSIDSet("Velto", 5);
    // The buffer still holds the long name, so without a fresh terminator "Velto" would run on
    // into the old d's.
    EXPECT_EQ(QXCurrentProfileInfoGet(&info), QX_SUCCESS);
    EXPECT_STREQ(info.DesiredSSID, "Velto");
    EXPECT_EQ(info.TS.Type, CurrentProfileInfoBufferType);
}

} // namespace
} // namespace qxtest

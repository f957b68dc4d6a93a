// The built library as a program loads it: every connection, record, key and accessor export
// by name and by its ordinal, and one setting written and read back through the loaded module,
// the request channel and the scripted driver.
#include <filesystem>

#include "package_modules.h"

#include "connect_fixture.h"
#include "qx_records.h"

namespace qxtest {
namespace {

namespace fs = std::filesystem;

// Loads the built library the way a client program does and reaches it through GetProcAddress, by
// name or by ordinal. The base fixture first prepares the scripted machine and makes Dir() the
// current folder, then the module is installed there and loaded. One test only compares addresses.
// The other calls four exports and judges them by their results, by the requests that reach the
// scripted driver and by the trace log.
class ConnectModuleTest : public LibraryTest {
protected:
    void SetUp() override {
        LibraryTest::SetUp();
        ASSERT_TRUE(InstallBuiltModule(Dir(), QX_LIBRARY_FILE));
        library = LoadLibraryA(QX_LIBRARY_FILE);
        ASSERT_NE(library, nullptr);
    }
    // GoogleTest runs this even after a failed assertion in SetUp, when the handle may still be
    // null. The module is unloaded before the base class leaves the folder and takes the machine
    // down.
    void TearDown() override {
        if (library != nullptr)
            FreeLibrary(library);
        LibraryTest::TearDown();
    }
    HMODULE library = nullptr;
};

TEST_F(ConnectModuleTest, ExportsByNameAndOrdinal) {
    // Programs may bind to either the name or the number, so a renumbered export would break them
    // even though its name still resolves.
    struct Export {
        const char* name;
        WORD ordinal;
    } exports[] = {
        {"QXConnect", 3},
        {"QXApply", 4},
        {"QXDisconnect", 5},
        {"QXGenericGet", 7},
        {"QXGenericSet", 8},
        {"QXGenericAction", 9},
        {"QXGenericSendDiagMsg", 169},
        {"QXApplySet", 190},
        {"QXBlock", 191},
        {"QXUnblock", 192},
        {"QXAttach", 200},
        {"QXDetach", 201},
        {"QXCreateFile", 202},
        {"QXCloseFile", 203},
        {"QXReset", 204},
        {"QXConnected", 254},
        {"QXCurrentProfileEncryptedGet", 154},
        {"QXCurrentProfileEncryptedSet", 155},
        {"QXCurrentProfileEncryptionGet", 156},
        {"QXCurrentProfileEncryptionSet", 157},
        {"QXCurrentProfileEncryptionEnabledGet", 172},
        {"QXCurrentProfileEncryptionEnabledSet", 173},
        {"QXCurrentProfileEncryptionActiveKeyGet", 174},
        {"QXCurrentProfileEncryptionActiveKeySet", 175},
        {"QXCurrentProfileEncryptionKeyGet", 176},
        {"QXCurrentProfileEncryptionKeySet", 177},
        {"QXPortTypeGet", 10},
        {"QXPortTypeSet", 11},
        {"QXChannelGet", 12},
        {"QXChannelSet", 13},
        {"QXSystemScaleGet", 16},
        {"QXSystemScaleSet", 17},
        {"QXPMEnabledGet", 20},
        {"QXPMEnabledSet", 21},
        {"QXMicrowaveRobustnessGet", 34},
        {"QXMicrowaveRobustnessSet", 35},
        {"QXCreateIBSSGet", 42},
        {"QXCreateIBSSSet", 43},
        {"QXRTSThresholdGet", 44},
        {"QXRTSThresholdSet", 45},
        {"QXAPModeGet", 56},
        {"QXAPModeSet", 57},
        {"QXPortStatusGet", 65},
        {"QXOwnMACAddressGet", 84},
        {"QXOwnMACAddressSet", 85},
        {"QXOwnMACAdrGet", 89},
        {"QXOwnMACAdrSet", 90},
        {"QXOwnSSIDGet", 91},
        {"QXOwnSSIDSet", 92},
        {"QXOwnNameGet", 93},
        {"QXOwnNameSet", 94},
        {"QXDesiredSSIDGet", 95},
        {"QXDesiredSSIDSet", 96},
        {"QXNICSerialNumberGet", 103},
        {"QXEncryptionSet", 105},
    };
    for (const Export& e : exports) {
        SCOPED_TRACE(e.name);
        // The null check is needed beside the comparison: if both lookups failed, two null
        // addresses would compare equal.
        FARPROC byName = GetProcAddress(library, e.name);
        EXPECT_NE(byName, nullptr);
        EXPECT_EQ(GetProcAddress(library, MAKEINTRESOURCEA(e.ordinal)), byName);
    }
    // The cores stay inside.
    EXPECT_EQ(GetProcAddress(library, "GetRecord"), nullptr);
    EXPECT_EQ(GetProcAddress(library, "PutRecord"), nullptr);
    EXPECT_EQ(GetProcAddress(library, "WordRecordGet"), nullptr);
}

TEST_F(ConnectModuleTest, ASettingThroughTheLoadedModule) {
    // The pointer types carry WINAPI because on 32-bit Windows the callee removes the arguments,
    // and a mismatch would upset the stack.
    typedef int(WINAPI * NoArgs)();
    typedef int(WINAPI * IntSet)(int);
    typedef int(WINAPI * IntGet)(int*);
    auto connect = Proc<NoArgs>(library, "QXConnect");
    auto disconnect = Proc<NoArgs>(library, "QXDisconnect");
    auto channelSet = Proc<IntSet>(library, "QXChannelSet");
    auto channelGet = Proc<IntGet>(library, MAKEINTRESOURCEA(12));
    ASSERT_TRUE(connect && disconnect && channelSet && channelGet);

    // There is no connection yet, so the setter opens one, writes the record, sends action 130 and
    // disconnects again, all within this one call.
    EXPECT_EQ(channelSet(11), QX_SUCCESS);
    EXPECT_EQ(Wire(), std::string(CONNECT_WIRE) + ", put FC03, action 130, disconnect");
    // The refused 15 must not replace the stored 11, which the read below confirms. That read runs
    // on a new connection, so the value comes from the driver's record store.
    EXPECT_EQ(channelSet(15), QX_INVALID_PARAMETER);
    EXPECT_EQ(connect(), QX_SUCCESS);
    int channel = 0;
    EXPECT_EQ(channelGet(&channel), QX_SUCCESS);
    EXPECT_EQ(channel, 11);
    EXPECT_EQ(disconnect(), QX_SUCCESS);
    EXPECT_FALSE(driver->Connected());
    // The trace line shows that the loaded module writes to the qxlog.txt the fixture created in
    // the current folder.
    EXPECT_NE(Log().find("<QXChannelSet> (line "), std::string::npos);
}

} // namespace
} // namespace qxtest

// The setup API's device keys: which key each kind and scope names, opening and deleting them.
#include <windows.h>

#include <setupapi.h>

#include "machine_test.h"

#include <string>

namespace {

// An array rather than a pointer, so that sizeof gives 27: the 26 characters and the terminator.
const char INSTANCE[] = "USB\\VID_7A65&PID_0B51\\0001";
const std::string ENUM = std::string("System\\CurrentControlSet\\Enum\\") + INSTANCE;
const std::string DRIVER =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000";
const std::string PROFILES = "System\\CurrentControlSet\\Hardware Profiles\\";

// Gives the machine one device with global and per-profile keys. Each kind and scope holds a value
// name of its own ("DriverDesc", "x", "CSConfigFlags", "y"), so finding that name in an opened key
// proves which key it is.
class SetupApiTest : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        // This text must match the end of DRIVER, since the driver key's path is composed from it.
        Write(ENUM, "Driver", "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0000");
        Write(ENUM + "\\Device Parameters", "x", "1");
        Write(DRIVER, "DriverDesc", "adapter");
        // A subkey below the driver key, so that deleting it has to descend.
        Write(DRIVER + "\\Ndi", "Service", "QXZEB51");
        for (const char* p : {"0001", "0002"}) {
            Write(PROFILES + p + "\\" + ENUM, "CSConfigFlags", "0");
            Write(PROFILES + p + "\\" + DRIVER, "y", "2");
        }
        set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
        // The size must be set before the open, which refuses a structure whose cbSize is wrong.
        data.cbSize = sizeof data;
        ASSERT_TRUE(SetupDiOpenDeviceInfoA(set, INSTANCE, nullptr, 0, &data));
    }
    void TearDown() override {
        SetupDiDestroyDeviceInfoList(set);
        MachineTest::TearDown();
    }
    static void Write(const std::string& path, const char* name, const char* text) {
        HKEY key;
        // RegCreateKeyExA also creates the missing parent keys, so a deep path needs only one
        // call. The assertion leaves only this helper; SetUp carries on after it.
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>(strlen(text) + 1));
        RegCloseKey(key);
    }
    static bool Exists(const std::string& path) {
        HKEY key;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return false;
        RegCloseKey(key);
        return true;
    }
    HDEVINFO set = nullptr;
    SP_DEVINFO_DATA data{};
};

TEST_F(SetupApiTest, OpenDevRegKeyNamesTheKeyOfEachKindAndScope) {
    // The first four rows open a key and the rest fail. Profile 0 stands for "0001", 2 for the
    // existing "0002", and 3 for a profile with no key. Scope 3 combines both flags and is
    // refused, as are both kinds or every profile at once.
    struct Case {
        DWORD scope, profile, kind;
        const char* value; // a value the opened key holds, or null when the open fails
        DWORD error;
    } cases[] = {
        {DICS_FLAG_GLOBAL, 0, DIREG_DRV, "DriverDesc", 0},
        {DICS_FLAG_GLOBAL, 0, DIREG_DEV, "x", 0},
        {DICS_FLAG_CONFIGSPECIFIC, 0, DIREG_DEV, "CSConfigFlags", 0},
        {DICS_FLAG_CONFIGSPECIFIC, 2, DIREG_DRV, "y", 0},
        {DICS_FLAG_CONFIGSPECIFIC, 3, DIREG_DRV, nullptr, ERROR_KEY_DOES_NOT_EXIST},
        {DICS_FLAG_GLOBAL, 0, DIREG_BOTH, nullptr, ERROR_INVALID_FLAGS},
        {DICS_FLAG_CONFIGSPECIFIC, 0xFFFFFFFF, DIREG_DRV, nullptr, ERROR_INVALID_FLAGS},
        {3, 0, DIREG_DRV, nullptr, ERROR_INVALID_FLAGS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scope << "/" << c.profile << "/" << c.kind);
        // Cleared so that an error left by an earlier row cannot satisfy the check.
        SetLastError(0);
        HKEY key = SetupDiOpenDevRegKey(set, &data, c.scope, c.profile, c.kind, KEY_QUERY_VALUE);
        if (c.value == nullptr) {
            EXPECT_EQ(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
            EXPECT_EQ(GetLastError(), c.error);
            continue;
        }
        ASSERT_NE(key, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
        // With no type, data or size requested, the query only tells whether the value exists.
        EXPECT_EQ(RegQueryValueExA(key, c.value, nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    // The access asked for is the access given.
    HKEY key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_QUERY_VALUE);
    DWORD one = 1;
    // The key was opened for querying only, so writing to it must be refused.
    EXPECT_EQ(RegSetValueExA(key, "z", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4),
              ERROR_ACCESS_DENIED);
    RegCloseKey(key);
}

TEST_F(SetupApiTest, DeleteDevRegKeyOfEveryProfileLeavesTheGlobalKeys) {
    // Covers four keys: two kinds in each of two profiles.
    EXPECT_TRUE(
        SetupDiDeleteDevRegKey(set, &data, DICS_FLAG_CONFIGSPECIFIC, 0xFFFFFFFF, DIREG_BOTH));
    for (const char* p : {"0001", "0002"}) {
        EXPECT_FALSE(Exists(PROFILES + p + "\\" + ENUM));
        EXPECT_FALSE(Exists(PROFILES + p + "\\" + DRIVER));
    }
    // The global keys have the same relative paths without the profile prefix, so a lost prefix
    // would show up here.
    EXPECT_TRUE(Exists(DRIVER + "\\Ndi"));
    EXPECT_TRUE(Exists(ENUM + "\\Device Parameters"));
    // Nothing left to delete.
    EXPECT_FALSE(
        SetupDiDeleteDevRegKey(set, &data, DICS_FLAG_CONFIGSPECIFIC, 0xFFFFFFFF, DIREG_BOTH));
    // The profiles themselves still exist, so four paths are tried again and none is found. That
    // is reported as a missing key rather than as success.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_KEY_DOES_NOT_EXIST));

    // The global driver key goes with its subkeys.
    EXPECT_TRUE(SetupDiDeleteDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV));
    // The driver key can only be gone if its "Ndi" subkey went first.
    EXPECT_FALSE(Exists(DRIVER));
    EXPECT_TRUE(Exists(ENUM + "\\Device Parameters"));
}

TEST_F(SetupApiTest, SetsAndElements) {
    char id[64];
    DWORD needed = 0;
    // Five bytes are too few for the 27 needed. The call fails but still reports the required
    // size.
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(set, &data, id, 5, &needed));
    EXPECT_EQ(needed, sizeof INSTANCE);
    ASSERT_TRUE(SetupDiGetDeviceInstanceIdA(set, &data, id, sizeof id, nullptr));
    EXPECT_STREQ(id, INSTANCE);

    SP_DEVINFO_DATA other{};
    other.cbSize = sizeof other;
    // Well formed, but SetUp wrote no such Enum key.
    EXPECT_FALSE(SetupDiOpenDeviceInfoA(set, "USB\\VID_0000&PID_0000\\0001", nullptr, 0, &other));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_DEVINST));
    // A wrong structure size is refused even though the instance exists.
    other.cbSize = 4;
    EXPECT_FALSE(SetupDiOpenDeviceInfoA(set, INSTANCE, nullptr, 0, &other));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // An element of another set, or of a set destroyed, is refused.
    HDEVINFO second = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    SP_DEVINFO_DATA stranger = data;
    // The second set is empty, so no element number is valid in it.
    stranger.DevInst = 7;
    EXPECT_EQ(SetupDiOpenDevRegKey(second, &stranger, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ),
              reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(second));
    // The first call removed the handle, so the second finds nothing to destroy.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(second));
    EXPECT_FALSE(SetupDiDeleteDevRegKey(second, &data, DICS_FLAG_GLOBAL, 0, DIREG_DRV));
    // The data still describes a valid element of the first set; the handle is checked before the
    // element, so its error is the one reported.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace

// The registry as our host keeps it: the hive file and threads. The Windows contract of the
// registry functions is in registry_contract.cpp, which also runs under Wine.
#include <windows.h>

#include "machine_test.h"
#include "registry_keys.h"
#include "win32/advapi32/registry.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace regtest;

class RegistryTest : public qxtest::MachineTest {
protected:
    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
    }
    void TearDown() override {
        RegCloseKey(key);
        MachineTest::TearDown();
    }
    HKEY Create(HKEY parent, const char* path) {
        HKEY k = nullptr;
        EXPECT_EQ(CreateKey(parent, path, &k), ERROR_SUCCESS) << path;
        return k;
    }
    std::vector<std::string> SubkeyNames(HKEY k) {
        Names n = EnumNames(k, true);
        EXPECT_EQ(n.rc, ERROR_SUCCESS);
        EXPECT_TRUE(n.sizesAreLengths);
        return n.names;
    }
    HKEY key = nullptr;
};

// Our host never hands a handle value out twice, so a stale handle stays refused after other keys
// are opened (on Windows it may reach one of them); and it serves no performance or 9x dynamic
// data.
TEST_F(RegistryTest, StaleHandlesAndRootsWeDoNotServe) {
    HKEY closed = Create(key, "Closed");
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    HKEY reused = Create(key, "Reused");
    for (HKEY h : {closed, HKEY_PERFORMANCE_DATA, HKEY_DYN_DATA}) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
        DWORD size = 0;
        HKEY out;
        EXPECT_EQ(RegQueryValueExA(h, "v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(SetSz(h, "v", "x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegOpenKeyExA(h, "", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteKeyA(h, "x"), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(SetSz(reused, "still", "works"), ERROR_SUCCESS);
    RegCloseKey(reused);
}

// A user who is not an administrator reads the machine's keys and changes none; the user's own
// keys and handles opened before stay as they were.
TEST_F(RegistryTest, WithoutAdministratorRightsTheMachineKeysAreReadOnly) {
    ASSERT_EQ(SetSz(key, "v", "x"), ERROR_SUCCESS);
    qxhost::RegistrySetMachineWriteAccess(false);
    struct Case {
        HKEY root;
        const char* path;
        REGSAM access;
        bool create;
        LONG expected;
    } cases[] = {
        {HKEY_LOCAL_MACHINE, "Software\\Test", KEY_READ, false, ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, "Software\\Test", KEY_ALL_ACCESS, false, ERROR_ACCESS_DENIED},
        {HKEY_LOCAL_MACHINE, "Software\\Test", KEY_SET_VALUE, false, ERROR_ACCESS_DENIED},
        {HKEY_LOCAL_MACHINE, "Software\\Test", MAXIMUM_ALLOWED, false, ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, "Software\\Test", KEY_READ, true, ERROR_SUCCESS},
        {HKEY_LOCAL_MACHINE, "Software\\Test\\New", KEY_READ, true, ERROR_ACCESS_DENIED},
        {HKEY_LOCAL_MACHINE, "Software\\Test", KEY_ALL_ACCESS, true, ERROR_ACCESS_DENIED},
        {key, "", KEY_ALL_ACCESS, false, ERROR_ACCESS_DENIED}, // through an older handle
        {HKEY_CURRENT_USER, "Software\\Own", KEY_ALL_ACCESS, true, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + (c.create ? " create" : " open"));
        HKEY out = nullptr;
        LONG rc = c.create ? RegCreateKeyExA(c.root, c.path, 0, nullptr, 0, c.access, nullptr, &out,
                                             nullptr)
                           : RegOpenKeyExA(c.root, c.path, 0, c.access, &out);
        EXPECT_EQ(rc, c.expected);
        if (rc == ERROR_SUCCESS) {
            EXPECT_EQ(SetSz(out, "w", "y"),
                      c.root == HKEY_CURRENT_USER ? ERROR_SUCCESS : ERROR_ACCESS_DENIED);
            RegCloseKey(out);
        }
    }
    EXPECT_EQ(SetSz(key, "v", "kept"), ERROR_SUCCESS); // opened before, with write access
    qxhost::RegistrySetMachineWriteAccess(true);
    HKEY out = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, KEY_ALL_ACCESS, &out),
              ERROR_SUCCESS);
    RegCloseKey(out);
}

TEST_F(RegistryTest, VolatileKeysStayOutOfTheFile) {
    HKEY vol = nullptr, child = nullptr;
    ASSERT_EQ(RegCreateKeyExA(key, "Volatile", 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS,
                              nullptr, &vol, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetSz(vol, "v", "x"), ERROR_SUCCESS);
    EXPECT_EQ(RegCreateKeyExA(vol, "Kept", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
              ERROR_CHILD_MUST_BE_VOLATILE);
    ASSERT_EQ(SetSz(key, "stable", "y"), ERROR_SUCCESS);
    RegCloseKey(vol);
    EXPECT_EQ(ReadFile("registry.reg").find("Volatile"), std::string::npos);
    EXPECT_NE(ReadFile("registry.reg").find("\"stable\"=\"y\""), std::string::npos);
}

// Readers and writers on several threads at once: nothing is lost or torn.
TEST_F(RegistryTest, ThreadsShareTheHive) {
    constexpr int THREADS = 4, VALUES = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([this, t] {
            std::string path = "Thread" + std::to_string(t);
            HKEY k = Create(key, path.c_str());
            for (int i = 0; i < VALUES; ++i) {
                DWORD v = static_cast<DWORD>(t * 1000 + i), got = 0, size = sizeof got;
                std::string name = "v" + std::to_string(i);
                EXPECT_EQ(RegSetValueExA(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&v),
                                         sizeof v),
                          ERROR_SUCCESS);
                EXPECT_EQ(RegQueryValueExA(k, name.c_str(), nullptr, nullptr,
                                           reinterpret_cast<BYTE*>(&got), &size),
                          ERROR_SUCCESS);
                EXPECT_EQ(got, v);
            }
            RegCloseKey(k);
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(SubkeyNames(key).size(), static_cast<size_t>(THREADS));
    EXPECT_EQ(qxhost::RegistryOpenHandleCount(), 1u); // the fixture's own
}

} // namespace

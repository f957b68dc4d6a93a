// The registry functions as the package uses them: a table of cases per function family.
#include <windows.h>

#include "machine_test.h"
#include "win32/advapi32/registry.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

Bytes B(const char* s, size_t n) {
    return Bytes(s, s + n);
}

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
    LONG Set(HKEY k, const char* name, DWORD type, const Bytes& data) {
        return RegSetValueExA(k, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    LONG SetSz(HKEY k, const char* name, const char* text) {
        return Set(k, name, REG_SZ, B(text, std::strlen(text) + 1));
    }
    HKEY Create(HKEY parent, const char* path) {
        HKEY k = nullptr;
        EXPECT_EQ(
            RegCreateKeyExA(parent, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
            ERROR_SUCCESS)
            << path;
        return k;
    }
    std::vector<std::string> SubkeyNames(HKEY k) {
        std::vector<std::string> names;
        char name[256];
        for (DWORD i = 0;; ++i) {
            DWORD size = sizeof name;
            LONG rc = RegEnumKeyExA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            EXPECT_EQ(rc, ERROR_SUCCESS);
            if (rc != ERROR_SUCCESS)
                break;
            EXPECT_EQ(size, std::strlen(name));
            names.push_back(name);
        }
        return names;
    }
    std::vector<std::string> ValueNames(HKEY k) {
        std::vector<std::string> names;
        char name[256];
        for (DWORD i = 0;; ++i) {
            DWORD size = sizeof name;
            LONG rc = RegEnumValueA(k, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            EXPECT_EQ(rc, ERROR_SUCCESS);
            if (rc != ERROR_SUCCESS)
                break;
            names.push_back(name);
        }
        return names;
    }
    HKEY key = nullptr;
};

// Every type keeps its bytes and size; a NULL buffer reports the size; a short buffer gives
// ERROR_MORE_DATA with the size needed and leaves the buffer alone.
TEST_F(RegistryTest, ValuesKeepTypeBytesAndSize) {
    struct Case {
        const char* what;
        DWORD type;
        Bytes data;
    } cases[] = {
        {"string with terminator", REG_SZ, B("abc", 4)},
        {"string stored without terminator", REG_SZ, B("abc", 3)},
        {"empty string", REG_SZ, B("", 1)},
        {"expand string", REG_EXPAND_SZ, B("%SystemRoot%\\x", 15)},
        {"multi string", REG_MULTI_SZ, B("one\0two\0", 9)},
        {"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        {"short dword as stored", REG_DWORD, {0x01, 0x02}},
        {"empty binary", REG_BINARY, {}},
        {"binary with zeros", REG_BINARY, {0, 1, 0, 255}},
        {"large binary", REG_BINARY, Bytes(1000, 0xA5)},
        {"other type", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DWORD n = static_cast<DWORD>(c.data.size());
        ASSERT_EQ(Set(key, "v", c.type, c.data), ERROR_SUCCESS);

        DWORD type = 0xDEAD, size = 0;
        ASSERT_EQ(RegQueryValueExA(key, "v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, n);

        Bytes buf(n + 8, 0xEE);
        size = n;
        ASSERT_EQ(RegQueryValueExA(key, "v", nullptr, &type, buf.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(size, n);
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + n), c.data);
        EXPECT_EQ(buf[n], 0xEE) << "wrote past the size it was given";

        if (n > 0) {
            std::fill(buf.begin(), buf.end(), 0xEE);
            size = n - 1;
            EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, &type, buf.data(), &size),
                      ERROR_MORE_DATA);
            EXPECT_EQ(size, n);
            EXPECT_EQ(buf[0], 0xEE);
        }
    }
}

TEST_F(RegistryTest, StringWithoutTerminatorIsTerminatedOnlyWhenThereIsRoom) {
    ASSERT_EQ(Set(key, "s", REG_SZ, B("abc", 3)), ERROR_SUCCESS);
    char buf[8];
    std::memset(buf, 'x', sizeof buf);
    DWORD size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(key, "s", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_STREQ(buf, "abc");
    std::memset(buf, 'x', sizeof buf);
    size = 3;
    ASSERT_EQ(RegQueryValueExA(key, "s", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(buf[3], 'x');
}

TEST_F(RegistryTest, DefaultValueIsNullOrEmptyName) {
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(SetSz(key, nullptr, "dflt"), ERROR_SUCCESS);
    char buf[16];
    size = sizeof buf;
    ASSERT_EQ(RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(buf, "dflt");
    ASSERT_EQ(SetSz(key, "", "again"), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key), std::vector<std::string>{""});
    EXPECT_EQ(RegDeleteValueA(key, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(key, ""), ERROR_FILE_NOT_FOUND);
}

// Names compare without case (Windows-1252 upper case) and keep the case they were made with.
TEST_F(RegistryTest, NamesIgnoreCaseAndKeepIt) {
    HKEY a = Create(key, "MixedCase\\Inner");
    RegCloseKey(a);
    struct Case {
        const char* made;
        const char* opened;
        bool same;
    } cases[] = {
        {"MixedCase\\Inner", "MIXEDCASE\\inner", true},
        {"\xC4rger", "\xE4RGER", true}, // A and a with diaeresis
        {"\x8Aum", "\x9AUM", true},     // S and s with caron
        {"\x9F", "\xFF", true},         // Y and y with diaeresis
        {"stra\xDF"
         "e",
         "STRASSE", false},      // sharp s has no upper case of its own
        {"\xF7", "\xD7", false}, // division and multiplication signs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opened);
        HKEY made = Create(key, c.made);
        HKEY opened = nullptr;
        LONG rc = RegOpenKeyExA(key, c.opened, 0, KEY_READ, &opened);
        if (!c.same) {
            EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
            RegCloseKey(made);
            continue;
        }
        ASSERT_EQ(rc, ERROR_SUCCESS);
        ASSERT_EQ(SetSz(made, "Value", "x"), ERROR_SUCCESS);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueExA(opened, "VALUE", nullptr, nullptr, nullptr, &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(size, 2u);
        RegCloseKey(opened);
        RegCloseKey(made);
    }
    HKEY mixed = nullptr;
    ASSERT_EQ(RegOpenKeyExA(key, "mixedcase", 0, KEY_READ, &mixed), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(mixed), std::vector<std::string>{"Inner"});
    RegCloseKey(mixed);
    // Setting a value under another case replaces it and keeps the first spelling.
    ASSERT_EQ(SetSz(key, "Speed", "1"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(key, "SPEED", "2"), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key), std::vector<std::string>{"Speed"});
}

TEST_F(RegistryTest, ValuesEnumerateInInsertionOrderSubkeysInNameOrder) {
    for (const char* name : {"zeta", "Alpha", "mid"})
        ASSERT_EQ(SetSz(key, name, "x"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(key, "ALPHA", "replaced keeps its place"), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"zeta", "Alpha", "mid"}));
    ASSERT_EQ(RegDeleteValueA(key, "zeta"), ERROR_SUCCESS);
    ASSERT_EQ(SetSz(key, "zeta", "back at the end"), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"Alpha", "mid", "zeta"}));

    for (const char* name : {"0002", "beta", "Alpha", "0010", "GAMMA", "0001"})
        RegCloseKey(Create(key, name));
    EXPECT_EQ(SubkeyNames(key),
              (std::vector<std::string>{"0001", "0002", "0010", "Alpha", "beta", "GAMMA"}));

    DWORD subkeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values,
                               &maxName, &maxData, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 6u);
    EXPECT_EQ(maxSub, 5u);
    EXPECT_EQ(values, 3u);
    EXPECT_EQ(maxName, 5u);
    EXPECT_EQ(maxData, sizeof "replaced keeps its place");
}

// The name buffer counts the terminator: a name of n characters needs n + 1.
TEST_F(RegistryTest, EnumerationBuffersAndEnd) {
    RegCloseKey(Create(key, "Sub12"));
    ASSERT_EQ(Set(key, "Val12", REG_BINARY, Bytes(10, 7)), ERROR_SUCCESS);
    struct Case {
        DWORD nameSize;
        DWORD dataSize;
        LONG keyRc;
        LONG valueRc;
    } cases[] = {
        {5, 10, ERROR_MORE_DATA, ERROR_MORE_DATA},
        {6, 9, ERROR_SUCCESS, ERROR_MORE_DATA},
        {6, 10, ERROR_SUCCESS, ERROR_SUCCESS},
        {0, 10, ERROR_MORE_DATA, ERROR_MORE_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nameSize << "/" << c.dataSize);
        char name[16];
        BYTE data[16];
        DWORD size = c.nameSize;
        EXPECT_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), c.keyRc);
        if (c.keyRc == ERROR_SUCCESS) {
            EXPECT_EQ(size, 5u);
        }
        size = c.nameSize;
        DWORD dataSize = c.dataSize, type = 0;
        EXPECT_EQ(RegEnumValueA(key, 0, name, &size, nullptr, &type, data, &dataSize), c.valueRc);
        if (c.nameSize > 5) {
            EXPECT_STREQ(name, "Val12");
            EXPECT_EQ(dataSize, 10u);
        }
        EXPECT_EQ(RegEnumKeyA(key, 0, name, c.nameSize), c.keyRc);
    }
    char name[16];
    DWORD size = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    size = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, CreateOpenAndDispositions) {
    DWORD disposition = 0;
    HKEY k = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(key, "A\\B\\C\\", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(k);
    ASSERT_EQ(
        RegCreateKeyExA(key, "a\\b\\c", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
        ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(k);

    std::string longName(256, 'n');
    struct Case {
        const char* path;
        LONG openRc;
        LONG createRc;
    } cases[] = {
        {"A\\B", ERROR_SUCCESS, ERROR_SUCCESS},
        {"", ERROR_SUCCESS, ERROR_SUCCESS}, // a new handle to the same key
        {"Missing\\Key", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
        {"\\A", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
        {"A\\\\B", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
        {"Line\nBreak", ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {longName.c_str(), ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        k = reinterpret_cast<HKEY>(1);
        EXPECT_EQ(RegOpenKeyExA(key, c.path, 0, KEY_READ, &k), c.openRc);
        if (c.openRc == ERROR_SUCCESS) {
            EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
        } else {
            EXPECT_EQ(k, nullptr);
        }
        EXPECT_EQ(RegCreateKeyExA(key, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  c.createRc);
        if (c.createRc == ERROR_SUCCESS) {
            EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
        }
    }
    // Without a place for the handle Windows answers ERROR_BADKEY for create and
    // ERROR_INVALID_PARAMETER for open.
    EXPECT_EQ(RegCreateKeyExA(key, "A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr, nullptr),
              ERROR_BADKEY);
    EXPECT_EQ(RegOpenKeyExA(key, "A", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    // The short forms hand back the key itself for an empty name.
    EXPECT_EQ(RegOpenKeyA(key, nullptr, &k), ERROR_SUCCESS);
    EXPECT_EQ(k, key);
    EXPECT_EQ(RegCreateKeyA(key, "", &k), ERROR_SUCCESS);
    EXPECT_EQ(k, key);
    ASSERT_EQ(RegCreateKeyA(key, "Short", &k), ERROR_SUCCESS);
    EXPECT_NE(k, key);
    EXPECT_EQ(SetSz(k, "v", "full access"), ERROR_SUCCESS);
    RegCloseKey(k);
}

TEST_F(RegistryTest, DeleteKeyWithSubkeysIsRefused) {
    RegCloseKey(Create(key, "Tree\\Leaf"));
    EXPECT_EQ(RegDeleteKeyA(key, "Tree"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SubkeyNames(key), std::vector<std::string>{"Tree"});
    EXPECT_EQ(RegDeleteKeyA(key, "TREE\\leaf"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(key, "Tree\\Leaf"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyA(key, "Tree"), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(key).empty());
    EXPECT_EQ(RegDeleteKeyA(key, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    // An empty name deletes the key the handle refers to.
    HKEY self = Create(key, "Self");
    EXPECT_EQ(RegDeleteKeyA(self, ""), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(key).empty());
    RegCloseKey(self);
}

// A handle to a key deleted under it answers ERROR_KEY_DELETED for everything but closing.
TEST_F(RegistryTest, HandleToDeletedKey) {
    HKEY gone = Create(key, "Gone");
    ASSERT_EQ(SetSz(gone, "v", "x"), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteKeyA(key, "Gone"), ERROR_SUCCESS);
    char buf[16];
    DWORD size = sizeof buf;
    HKEY sub = nullptr;
    EXPECT_EQ(RegQueryValueExA(gone, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_KEY_DELETED);
    EXPECT_EQ(SetSz(gone, "v", "y"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteValueA(gone, "v"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumValueA(gone, 0, buf, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyExA(gone, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegOpenKeyExA(gone, "", 0, KEY_READ, &sub), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCloseKey(gone), ERROR_SUCCESS);
    // A new key of the same name is a new key.
    HKEY again = Create(key, "Gone");
    size = sizeof buf;
    EXPECT_EQ(RegQueryValueExA(again, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(again);
}

TEST_F(RegistryTest, BadHandlesAreRefused) {
    HKEY closed = Create(key, "Closed");
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    HKEY reused = Create(key, "Reused"); // likely takes the closed handle's slot
    HKEY bad[] = {nullptr, closed, reinterpret_cast<HKEY>(0x1235), HKEY_PERFORMANCE_DATA,
                  HKEY_DYN_DATA};
    for (HKEY h : bad) {
        SCOPED_TRACE(reinterpret_cast<uintptr_t>(h));
        DWORD size = 0;
        HKEY out;
        EXPECT_EQ(RegQueryValueExA(h, "v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(SetSz(h, "v", "x"), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegOpenKeyExA(h, "", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegDeleteKeyA(h, "x"), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1235)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    EXPECT_EQ(SetSz(reused, "still", "works"), ERROR_SUCCESS);
    RegCloseKey(reused);
    // Every predefined root we keep is usable.
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                      HKEY_CURRENT_CONFIG}) {
        HKEY k = Create(root, "QxRootCheck");
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKeyA(root, "QxRootCheck"), ERROR_SUCCESS);
    }
}

TEST_F(RegistryTest, AccessRightsOfTheHandleAreEnforced) {
    RegCloseKey(Create(key, "Sub"));
    ASSERT_EQ(SetSz(key, "v", "x"), ERROR_SUCCESS);
    HKEY queryOnly = nullptr, readOnly = nullptr, writeOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, KEY_QUERY_VALUE, &queryOnly),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, KEY_READ, &readOnly),
              ERROR_SUCCESS);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, KEY_SET_VALUE, &writeOnly),
              ERROR_SUCCESS);
    char name[16];
    DWORD size = sizeof name;
    HKEY sub = nullptr;
    EXPECT_EQ(RegQueryValueExA(queryOnly, "v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(RegEnumKeyExA(queryOnly, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetSz(readOnly, "v", "y"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueA(readOnly, "v"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExA(readOnly, "New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCreateKeyExA(readOnly, "Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
              ERROR_SUCCESS); // opening an existing subkey needs no create right
    RegCloseKey(sub);
    EXPECT_EQ(SetSz(writeOnly, "v", "y"), ERROR_SUCCESS);
    size = 0;
    EXPECT_EQ(RegQueryValueExA(writeOnly, "v", nullptr, nullptr, nullptr, &size),
              ERROR_ACCESS_DENIED);
    for (HKEY k : {queryOnly, readOnly, writeOnly})
        RegCloseKey(k);
}

TEST_F(RegistryTest, ArgumentErrors) {
    BYTE data[4] = {};
    DWORD size = 4;
    DWORD reserved = 0;
    char name[8];
    EXPECT_EQ(RegQueryValueExA(key, "v", &reserved, nullptr, nullptr, &size),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    EXPECT_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExA(key, "line\nbreak", 0, REG_BINARY, data, 4), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumValueA(key, 0, nullptr, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegDeleteValueA(key, "never set"), ERROR_FILE_NOT_FOUND);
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

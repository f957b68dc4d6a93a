/*
 * Exercises the registry helpers against the test machine's registry: reading, writing, deleting
 * and enumerating under HKEY_LOCAL_MACHINE. The value helpers answer 1 or 0, while the key and
 * enumeration helpers answer Win32 error codes, so the two groups are compared differently. Tests
 * mostly store through the module's own writers and read back through its readers. SetRaw and
 * TypeOf go straight to the Win32 calls where the stored type or the exact byte count matters.
 */
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "machine_test.h"
#include "registry.h"

namespace {

const char KEY[] = "Software\\QxTest\\Values";

class RegistryTest : public qxtest::MachineTest {
protected:
    // Stores exactly size bytes under the given type, which allows a text without its terminator.
    // The assertions leave only this helper when they fail, so the calling test runs on.
    void SetRaw(const char* path, const char* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    DWORD TypeOf(const char* path, const char* name) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS) {
            // A key that cannot be opened is reported as REG_NONE, the same value that type starts
            // with below.
            return REG_NONE;
        }
        DWORD type = REG_NONE;
        RegQueryValueExA(key, name, nullptr, &type, nullptr, nullptr);
        RegCloseKey(key);
        return type;
    }
};

TEST_F(RegistryTest, WritesCreateTheKeyAndReadBack) {
    ASSERT_EQ(RegWriteStringValue(HKEY_LOCAL_MACHINE, KEY, "Text", "hello"), 1);
    ASSERT_EQ(RegWriteDwordValue(HKEY_LOCAL_MACHINE, KEY, "Number", 0x12345678), 1);
    EXPECT_EQ(TypeOf(KEY, "Text"), static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(TypeOf(KEY, "Number"), static_cast<DWORD>(REG_DWORD));

    char text[REG_READ_BUFFER];
    DWORD length = 0;
    ASSERT_EQ(RegReadValue(HKEY_LOCAL_MACHINE, KEY, "Text", text, sizeof(text), &length), 1);
    EXPECT_STREQ(text, "hello");
    EXPECT_EQ(length, 6u); // stored with its terminator
    DWORD number = 0;
    ASSERT_EQ(RegReadDwordValue(HKEY_LOCAL_MACHINE, KEY, "Number", &number), 1);
    EXPECT_EQ(number, 0x12345678u);

    // A missing value, a missing key and a null text are all answered with 0.
    EXPECT_EQ(RegReadValue(HKEY_LOCAL_MACHINE, KEY, "Missing", text, sizeof(text)), 0);
    EXPECT_EQ(RegReadDwordValue(HKEY_LOCAL_MACHINE, "Software\\None", "Number", &number), 0);
    EXPECT_EQ(RegWriteStringValue(HKEY_LOCAL_MACHINE, KEY, "Null", nullptr), 0);
}

TEST_F(RegistryTest, NumbersReadFromEitherStoredForm) {
    struct Case {
        const char* text;
        DWORD value;
    };
    // Each text is stored as REG_SZ and converted on reading. "-5" wraps to 4294967296 - 5 =
    // 0xFFFFFFFB, and a number too large for 32 bits ends at 0xFFFFFFFF. Text without digits still
    // reads successfully, as 0.
    const Case texts[] = {
        {"123", 123},
        {"123abc", 123}, // conversion stops at the first other character
        {"  42", 42},
        {"+7", 7},
        {"-5", 0xFFFFFFFBu},
        {"4294967295", 0xFFFFFFFFu}, // what "%lu" writes for the largest number
        {"99999999999", 0xFFFFFFFFu},
        {"abc", 0},
        {"", 0},
    };
    for (const Case& c : texts) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(RegWriteStringValue(HKEY_LOCAL_MACHINE, KEY, "N", c.text), 1);
        // None of the expected values equals this filler, so a read that reports success without
        // storing a number fails the comparison.
        DWORD value = 0xDEADBEEF;
        ASSERT_EQ(RegReadDwordValue(HKEY_LOCAL_MACHINE, KEY, "N", &value), 1);
        EXPECT_EQ(value, c.value);
    }

    // The same name now changes from text to REG_DWORD, so the reader has to go by the stored type
    // and not by the name.
    ASSERT_EQ(RegWriteDwordValue(HKEY_LOCAL_MACHINE, KEY, "N", 123), 1);
    DWORD value = 0;
    ASSERT_EQ(RegReadDwordValue(HKEY_LOCAL_MACHINE, KEY, "N", &value), 1);
    EXPECT_EQ(value, 123u);

    // Other types give the first four bytes as stored; shorter data is zero-extended.
    const BYTE two[] = {0x01, 0x02};
    SetRaw(KEY, "Bin", REG_BINARY, two, sizeof(two));
    ASSERT_EQ(RegReadDwordValue(HKEY_LOCAL_MACHINE, KEY, "Bin", &value), 1);
    // The bytes are taken in little-endian order: 01 02 gives 0x0201, with the two upper bytes
    // zero.
    EXPECT_EQ(value, 0x0201u);
    const BYTE six[] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    SetRaw(KEY, "Bin", REG_BINARY, six, sizeof(six));
    ASSERT_EQ(RegReadDwordValue(HKEY_LOCAL_MACHINE, KEY, "Bin", &value), 1);
    // Only 11 22 33 44 count; the fifth and sixth bytes are dropped and the read still succeeds.
    EXPECT_EQ(value, 0x44332211u);

    // A number never needs more than 32 bytes: anything longer is refused, not overrun.
    std::string longText(40, '7');
    // Forty digits and the terminator make 41 bytes, over the 32 that a number may take.
    ASSERT_EQ(RegWriteStringValue(HKEY_LOCAL_MACHINE, KEY, "Long", longText.c_str()), 1);
    EXPECT_EQ(RegReadDwordValue(HKEY_LOCAL_MACHINE, KEY, "Long", &value), 0);
}

TEST_F(RegistryTest, ReadsAreBoundedByTheBufferAndTheLimit) {
    // A value the caller's field cannot hold is refused and the bytes past the field are
    // never touched.
    std::string text(199, 'x');
    // The 199 characters are stored with a terminator, 200 bytes in all. A field of 100 is
    // therefore refused, and a field of 200 is an exact fit.
    ASSERT_EQ(RegWriteStringValue(HKEY_LOCAL_MACHINE, KEY, "Big", text.c_str()), 1);
    std::vector<char> buffer(300, '#');
    EXPECT_EQ(RegReadValue(HKEY_LOCAL_MACHINE, KEY, "Big", buffer.data(), 100), 0);
    // The field was declared as 100 bytes, so index 100 is the first byte that must still hold its
    // filler.
    for (size_t i = 100; i < buffer.size(); ++i) {
        ASSERT_EQ(buffer[i], '#') << i;
    }
    EXPECT_EQ(RegReadValue(HKEY_LOCAL_MACHINE, KEY, "Big", buffer.data(), 200), 1);
    EXPECT_EQ(std::string(buffer.data()), text);

    // The limit: 259 bytes is read, 260 is not, whatever the buffer.
    std::vector<BYTE> blob(REG_READ_MAX, 0xAB);
    SetRaw(KEY, "Blob", REG_BINARY, blob.data(), REG_READ_MAX);
    std::vector<BYTE> out(1024, 0);
    DWORD length = 0;
    EXPECT_EQ(RegReadValue(HKEY_LOCAL_MACHINE, KEY, "Blob", out.data(), 1024, &length), 1);
    EXPECT_EQ(length, static_cast<DWORD>(REG_READ_MAX));
    blob.push_back(0xAB);
    // One byte more than the limit is refused although the 1024-byte buffer has ample room, so the
    // limit does not depend on the caller's size.
    SetRaw(KEY, "Blob", REG_BINARY, blob.data(), REG_READ_MAX + 1);
    EXPECT_EQ(RegReadValue(HKEY_LOCAL_MACHINE, KEY, "Blob", out.data(), 1024), 0);

    // A text stored without its terminator still comes back terminated, when there is room.
    SetRaw(KEY, "Bare", REG_SZ, "abcd", 4);
    // Four stored bytes and the added terminator need five. The four-byte buffer below is refused
    // even though the data alone would fit in it.
    char five[5];
    memset(five, '#', sizeof(five));
    EXPECT_EQ(RegReadValue(HKEY_LOCAL_MACHINE, KEY, "Bare", five, sizeof(five)), 1);
    EXPECT_STREQ(five, "abcd");
    char four[4];
    EXPECT_EQ(RegReadValue(HKEY_LOCAL_MACHINE, KEY, "Bare", four, sizeof(four)), 0);
}

TEST_F(RegistryTest, DeleteNamedValue) {
    ASSERT_EQ(RegWriteStringValue(HKEY_LOCAL_MACHINE, KEY, "Gone", "x"), 1);
    EXPECT_EQ(RegDeleteNamedValue(HKEY_LOCAL_MACHINE, KEY, "Gone"), 1);
    char text[REG_READ_BUFFER];
    EXPECT_EQ(RegReadValue(HKEY_LOCAL_MACHINE, KEY, "Gone", text, sizeof(text)), 0);
    // Deleting a value that is already gone answers 0, so the result tells whether something was
    // removed.
    EXPECT_EQ(RegDeleteNamedValue(HKEY_LOCAL_MACHINE, KEY, "Gone"), 0);

    // A missing key is created on the way, and there is nothing to delete in it.
    const char fresh[] = "Software\\QxTest\\Fresh";
    // The key must be absent beforehand, or its existence after the delete would prove nothing.
    ASSERT_NE(RegKeyExists(HKEY_LOCAL_MACHINE, fresh), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteNamedValue(HKEY_LOCAL_MACHINE, fresh, "Value"), 0);
    EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, fresh), ERROR_SUCCESS);
}

TEST_F(RegistryTest, DeleteKeyTreeRemovesNestedKeysOnly) {
    const char* const keys[] = {
        "Software\\QxTest\\Tree\\A\\Deep\\Deeper",
        "Software\\QxTest\\Tree\\A\\Other",
        "Software\\QxTest\\Tree\\B",
        "Software\\QxTest\\Sibling",
    };
    for (const char* k : keys) {
        // Writing a value creates the key with its parents, so Tree and Tree\A exist without being
        // listed.
        ASSERT_EQ(RegWriteStringValue(HKEY_LOCAL_MACHINE, k, "V", "x"), 1);
    }
    // An empty or null path names no subkey below the root. It has to be refused, and the deepest
    // key is checked afterwards to show that nothing was removed.
    EXPECT_EQ(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, ""), ERROR_BADKEY);
    EXPECT_EQ(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, nullptr), ERROR_BADKEY);
    EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, keys[0]), ERROR_SUCCESS);

    EXPECT_EQ(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "Software\\QxTest\\Tree"), ERROR_SUCCESS);
    EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, "Software\\QxTest\\Tree"), ERROR_FILE_NOT_FOUND);
    // The sibling shares the parent of the deleted tree and must survive it.
    EXPECT_EQ(RegKeyExists(HKEY_LOCAL_MACHINE, keys[3]), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyTree(HKEY_LOCAL_MACHINE, "Software\\QxTest\\Tree"), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, EnumeratesNamesWithinTheirBuffers) {
    ASSERT_EQ(RegWriteStringValue(HKEY_LOCAL_MACHINE, KEY, "First", "1"), 1);
    ASSERT_EQ(RegWriteStringValue(HKEY_LOCAL_MACHINE, KEY, "Second", "2"), 1);
    // The subkey sits beside the two values, so a mix-up of values and subkeys would show in the
    // counts below.
    ASSERT_EQ(RegWriteStringValue(HKEY_LOCAL_MACHINE, "Software\\QxTest\\Values\\Sub", "V", "x"),
              1);
    char name[MAX_PATH];
    EXPECT_EQ(RegEnumValueName(HKEY_LOCAL_MACHINE, KEY, 1, name, sizeof(name)), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Second");
    EXPECT_EQ(RegEnumValueName(HKEY_LOCAL_MACHINE, KEY, 2, name, sizeof(name)),
              ERROR_NO_MORE_ITEMS);
    char small[4];
    // "Second" needs seven bytes with its terminator; a buffer of four gets an error, not a
    // shortened name.
    EXPECT_EQ(RegEnumValueName(HKEY_LOCAL_MACHINE, KEY, 1, small, sizeof(small)), ERROR_MORE_DATA);
    EXPECT_EQ(RegEnumSubkeyName(HKEY_LOCAL_MACHINE, KEY, 0, name, sizeof(name)), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Sub");
    EXPECT_EQ(RegEnumSubkeyName(HKEY_LOCAL_MACHINE, KEY, 1, name, sizeof(name)),
              ERROR_NO_MORE_ITEMS);
    // A parent key that does not exist is told apart from the end of a list by its error code.
    EXPECT_EQ(RegEnumSubkeyName(HKEY_LOCAL_MACHINE, "Software\\None", 0, name, sizeof(name)),
              ERROR_FILE_NOT_FOUND);
}

} // namespace

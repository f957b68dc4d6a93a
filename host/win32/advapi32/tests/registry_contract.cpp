// The registry functions as the package uses them, a table of cases per function family: the
// Windows behaviour the package relies on, checked against our host (CTest) and against Wine (the
// Wine stage), from this one source.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qxcheck.h"
#include "registry_keys.h"

namespace {

using namespace regtest;

// A key with everything below it, deepest first (RegDeleteKeyA refuses a key with subkeys). A
// subkey that cannot be deleted is stepped over, so that the walk ends.
void DeleteTree(HKEY root, const char* path) {
    // A key that cannot be opened, most often because it does not exist, ends the call at once, so
    // the first SetUp on a clean registry passes through here without an error.
    HKEY k = nullptr;
    if (RegOpenKeyExA(root, path, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS)
        return;
    char name[512];
    // The index moves on just for subkeys that survive. After a deletion the next subkey slides
    // into the same place: with A and B, deleting A at index 0 leaves B at index 0, and an
    // increment would step over it.
    for (DWORD index = 0;;) {
        // The call overwrites size with the length of the name it found, so the full buffer size
        // has to be given again each round.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(k, index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        // The recursion reports nothing back, so the open that follows is how the loop learns
        // whether the subkey is gone.
        DeleteTree(k, name);
        HKEY still = nullptr;
        if (RegOpenKeyExA(k, name, 0, KEY_READ, &still) == ERROR_SUCCESS) {
            RegCloseKey(still);
            ++index;
        }
    }
    // Our own handle goes first, because a key deleted with a handle still open lingers until that
    // handle is closed. The result of the deletion is ignored; the caller above notices a key that
    // stayed.
    RegCloseKey(k);
    RegDeleteKeyA(root, path);
}

// The cases work below Software\Test through `key`, which is opened with full access. The tree is
// deleted before and after a case, so the counts, orders and indexes the cases check start from an
// empty key.
struct RegistryTest {
    void SetUp() {
        DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Test"); // left by a run that stopped
        REQUIRE_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, nullptr, 0,
                                   KEY_ALL_ACCESS, nullptr, &key, nullptr),
                   ERROR_SUCCESS);
    }
    void TearDown() {
        // Closed before the tree goes, so that no handle of the fixture keeps the deleted key
        // alive. Handles a case opened itself are the case's own to close.
        RegCloseKey(key);
        DeleteTree(HKEY_LOCAL_MACHINE, "Software\\Test");
    }
    // The caller owns the handle and closes it. A failed creation is recorded here with its path,
    // and the handle is still returned.
    HKEY Create(HKEY parent, const char* path) {
        HKEY k = nullptr;
        CHECK_EQ(CreateKey(parent, path, &k), ERROR_SUCCESS) << path;
        return k;
    }
    std::vector<std::string> SubkeyNames(HKEY k) {
        Names n = EnumNames(k, true);
        CHECK_EQ(n.rc, ERROR_SUCCESS);
        CHECK(n.sizesAreLengths);
        return n.names;
    }
    std::vector<std::string> ValueNames(HKEY k) {
        Names n = EnumNames(k, false);
        CHECK_EQ(n.rc, ERROR_SUCCESS);
        return n.names;
    }
    HKEY key = nullptr;
};

// Every type keeps its bytes and size; a NULL buffer reports the size; a short buffer gives
// ERROR_MORE_DATA with the size needed and leaves the buffer alone.
QXCASE_F(registry, RegistryTest, ValuesKeepTypeBytesAndSize) {
    // The byte counts decide what is stored: "abc" with 4 bytes includes the terminator and with 3
    // does not. The multi string has 9 bytes: "one" and "two" with a terminator each make 8, and
    // the literal's own terminator is the ninth, which closes the list.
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
    // Every row writes the same value name, so a type or length left over from the row before
    // would show: the 8-byte row follows one of 1000 bytes and must report 8.
    for (const Case& c : cases) {
        CONTEXT(c.what);
        const DWORD n = static_cast<DWORD>(c.data.size());
        REQUIRE_EQ(Set(key, "v", c.type, c.data), ERROR_SUCCESS);

        // 0xDEAD is none of the types in the table, so a call that leaves the type unwritten fails
        // the check. The size goes in as 0 and must come back as n even so.
        DWORD type = 0xDEAD, size = 0;
        REQUIRE_EQ(RegQueryValueExA(key, "v", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        CHECK_EQ(type, c.type);
        CHECK_EQ(size, n);

        // Eight bytes beyond the data are filled with 0xEE to catch an overrun. The size passed is
        // exactly n, so a string stored without a terminator must not get one here. For the empty
        // row the buffer is still not null, which makes this a real read and not a question about
        // the size.
        Bytes buf(n + 8, 0xEE);
        size = n;
        REQUIRE_EQ(RegQueryValueExA(key, "v", nullptr, &type, buf.data(), &size), ERROR_SUCCESS);
        CHECK_EQ(size, n);
        CHECK_EQ(Bytes(buf.begin(), buf.begin() + n), c.data);
        CHECK_EQ(buf[n], 0xEE) << "wrote past the size it was given";

        // Empty data has no shorter buffer: n - 1 would wrap round to the largest DWORD and the
        // call would be told of room that is not there.
        if (n > 0) {
            std::fill(buf.begin(), buf.end(), 0xEE);
            size = n - 1;
            CHECK_EQ(RegQueryValueExA(key, "v", nullptr, &type, buf.data(), &size),
                     ERROR_MORE_DATA);
            CHECK_EQ(size, n);
            // No row's data begins with 0xEE, so a first byte that still holds it shows that no
            // partial copy was made from the start.
            CHECK_EQ(buf[0], 0xEE);
        }
    }
}

// Three bytes are stored and read twice. With 8 bytes of room a terminator is added behind them
// but not counted, so size stays 3; with exactly 3 bytes of room the read still succeeds and adds
// nothing.
QXCASE_F(registry, RegistryTest, StringWithoutTerminatorIsTerminatedOnlyWhenThereIsRoom) {
    REQUIRE_EQ(Set(key, "s", REG_SZ, B("abc", 3)), ERROR_SUCCESS);
    char buf[8];
    // The filler is not zero, so the string comparison below can succeed only if the call wrote
    // the terminator at buf[3] itself.
    std::memset(buf, 'x', sizeof buf);
    DWORD size = sizeof buf;
    REQUIRE_EQ(RegQueryValueExA(key, "s", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
               ERROR_SUCCESS);
    CHECK_EQ(size, 3u);
    CHECK_STREQ(buf, "abc");
    std::memset(buf, 'x', sizeof buf);
    size = 3;
    REQUIRE_EQ(RegQueryValueExA(key, "s", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
               ERROR_SUCCESS);
    // The array is larger than the size the call was told, so looking at buf[3] is valid, and the
    // filler there shows the call kept to 3 bytes.
    CHECK_EQ(buf[3], 'x');
}

// A null name and an empty name reach the same value. The case writes through one and reads or
// deletes through the other, and a key that has just been made does not have this value yet.
QXCASE_F(registry, RegistryTest, DefaultValueIsNullOrEmptyName) {
    DWORD size = 0;
    CHECK_EQ(RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, &size),
             ERROR_FILE_NOT_FOUND);
    REQUIRE_EQ(SetSz(key, nullptr, "dflt"), ERROR_SUCCESS);
    char buf[16];
    size = sizeof buf;
    REQUIRE_EQ(RegQueryValueExA(key, "", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
               ERROR_SUCCESS);
    CHECK_STREQ(buf, "dflt");
    REQUIRE_EQ(SetSz(key, "", "again"), ERROR_SUCCESS);
    // Two writes, one by null and one by "", leave a single entry, listed under the empty name.
    CHECK_EQ(ValueNames(key), std::vector<std::string>{""});
    CHECK_EQ(RegDeleteValueA(key, nullptr), ERROR_SUCCESS);
    CHECK_EQ(RegDeleteValueA(key, ""), ERROR_FILE_NOT_FOUND);
}

// Names compare without case (Windows-1252 upper case) and keep the case they were made with.
QXCASE_F(registry, RegistryTest, NamesIgnoreCaseAndKeepIt) {
    // Fixes the spelling that the end of the case looks for. The first row of the table creates
    // the same path again, which opens this key, and then opens it in another case.
    HKEY a = Create(key, "MixedCase\\Inner");
    RegCloseKey(a);
    // The names are Windows-1252 bytes. The literal with the sharp s is split before its "e"
    // because a hex escape takes in every hex digit that follows, and "e" is one.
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
        CONTEXT(c.opened);
        HKEY made = Create(key, c.made);
        HKEY opened = nullptr;
        LONG rc = RegOpenKeyExA(key, c.opened, 0, KEY_READ, &opened);
        // Here the failed open is the whole check: the key exists under the name it was made with,
        // and the other name must not find it.
        if (!c.same) {
            CHECK_EQ(rc, ERROR_FILE_NOT_FOUND);
            RegCloseKey(made);
            continue;
        }
        REQUIRE_EQ(rc, ERROR_SUCCESS);
        // Written through one handle and read through the other, under another case of the value's
        // name, to show that both handles refer to one key and not to two keys with similar names.
        REQUIRE_EQ(SetSz(made, "Value", "x"), ERROR_SUCCESS);
        DWORD size = 0;
        CHECK_EQ(RegQueryValueExA(opened, "VALUE", nullptr, nullptr, nullptr, &size),
                 ERROR_SUCCESS);
        // One character and its terminator.
        CHECK_EQ(size, 2u);
        RegCloseKey(opened);
        RegCloseKey(made);
    }
    HKEY mixed = nullptr;
    REQUIRE_EQ(RegOpenKeyExA(key, "mixedcase", 0, KEY_READ, &mixed), ERROR_SUCCESS);
    CHECK_EQ(SubkeyNames(mixed), std::vector<std::string>{"Inner"});
    RegCloseKey(mixed);
    // Setting a value under another case replaces it and keeps the first spelling.
    REQUIRE_EQ(SetSz(key, "Speed", "1"), ERROR_SUCCESS);
    REQUIRE_EQ(SetSz(key, "SPEED", "2"), ERROR_SUCCESS);
    CHECK_EQ(ValueNames(key), std::vector<std::string>{"Speed"});
}

// The alias below hides the Names type that EnumNames returns, for this case only; here Names is a
// plain list of strings.
QXCASE_F(registry, RegistryTest, ValuesEnumerateInInsertionOrderSubkeysInNameOrder) {
    using Names = std::vector<std::string>;
    // The example in the text is where the two orders part: sorted as text, PP_10 comes before
    // PP_9, because '1' is less than '9'.
    const char* ORDER = "the preferred-profile list is read back in the registry's order and "
                        "must come back as it was written, PP_10 after PP_9";
    for (const char* name : {"zeta", "Alpha", "mid"})
        REQUIRE_EQ(SetSz(key, name, "x"), ERROR_SUCCESS);
    // Replacing the data under another case changes neither the place nor the spelling, so the
    // list below still has "Alpha" second. This text is also the longest data in the key, which
    // the last check measures.
    REQUIRE_EQ(SetSz(key, "ALPHA", "replaced keeps its place"), ERROR_SUCCESS);
    CHECK_EQ_WINE(ValueNames(key), (Names{"zeta", "Alpha", "mid"}), (Names{"Alpha", "mid", "zeta"}),
                  ORDER);
    // Deleting a value gives up its place, and setting it again appends it. The resulting order is
    // the alphabetical one as well, so the check after this needs no separate answer for Wine.
    REQUIRE_EQ(RegDeleteValueA(key, "zeta"), ERROR_SUCCESS);
    REQUIRE_EQ(SetSz(key, "zeta", "back at the end"), ERROR_SUCCESS);
    CHECK_EQ(ValueNames(key), (Names{"Alpha", "mid", "zeta"}));

    for (const char* name : {"0002", "beta", "Alpha", "0010", "GAMMA", "0001"})
        RegCloseKey(Create(key, name));
    // The subkeys were created out of order. The comparison ignores case: by plain byte values
    // "GAMMA" would come before "beta", since 'G' is less than 'b'.
    CHECK_EQ(SubkeyNames(key),
             (std::vector<std::string>{"0001", "0002", "0010", "Alpha", "beta", "GAMMA"}));

    DWORD subkeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    REQUIRE_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values,
                                &maxName, &maxData, nullptr, nullptr),
               ERROR_SUCCESS);
    // Name lengths are in characters without the terminator: "Alpha" and "GAMMA" give 5 for the
    // subkeys and "Alpha" gives 5 for the values. There are three values because zeta was deleted
    // and set again.
    CHECK_EQ(subkeys, 6u);
    CHECK_EQ(maxSub, 5u);
    CHECK_EQ(values, 3u);
    CHECK_EQ(maxName, 5u);
    // Windows keeps value data as it was given but counts the longest as stored in its own
    // characters, two bytes each.
    CHECK_EQ_HOST(maxData, 2 * sizeof "replaced keeps its place", sizeof "replaced keeps its place",
                  "our hive keeps Windows-1252 text; the package never asks for the longest data");
}

// The name buffer counts the terminator: a name of n characters needs n + 1.
QXCASE_F(registry, RegistryTest, EnumerationBuffersAndEnd) {
    // The subkey and the value both have names of five characters, so one name size in the table
    // tests both functions, and six is the first that fits.
    RegCloseKey(Create(key, "Sub12"));
    REQUIRE_EQ(Set(key, "Val12", REG_BINARY, Bytes(10, 7)), ERROR_SUCCESS);
    // The second row is short in the data alone, by one byte, so it fails for the value and not
    // for the key, which has no data to return.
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
        CONTEXT(qxcheck::Str(c.nameSize, "/", c.dataSize));
        char name[16];
        BYTE data[16];
        DWORD size = c.nameSize;
        CHECK_EQ(RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr), c.keyRc);
        if (c.keyRc == ERROR_SUCCESS) {
            CHECK_EQ(size, 5u);
        }
        // The call before may have replaced size with the name's length. Left at 5, it would make
        // the value's name fail in the rows that give it room for 6.
        size = c.nameSize;
        DWORD dataSize = c.dataSize, type = 0;
        CHECK_EQ(RegEnumValueA(key, 0, name, &size, nullptr, &type, data, &dataSize), c.valueRc);
        // With the data buffer short the name is not promised (Wine leaves it); the package
        // enumerates value names without their data.
        if (c.valueRc == ERROR_SUCCESS) {
            CHECK_STREQ(name, "Val12");
        }
        // Where the name fits, the full data size is reported even if the data did not fit: the
        // row with 9 bytes of room gets 10 back. Where the name is short, the data size is left
        // unchecked.
        if (c.nameSize > 5) {
            CHECK_EQ(dataSize, 10u);
        }
        // This older form takes the size by value and returns no length, but it counts the
        // terminator in the same way.
        CHECK_EQ(RegEnumKeyA(key, 0, name, c.nameSize), c.keyRc);
    }
    char name[16];
    DWORD size = sizeof name;
    // The key holds one subkey and one value, so index 1 is the first past the end. The buffers
    // are large enough, which leaves the index as the sole reason to fail.
    CHECK_EQ(RegEnumKeyExA(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
             ERROR_NO_MORE_ITEMS);
    size = sizeof name;
    CHECK_EQ(RegEnumValueA(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr),
             ERROR_NO_MORE_ITEMS);
}

QXCASE_F(registry, RegistryTest, CreateOpenAndDispositions) {
    DWORD disposition = 0;
    HKEY k = nullptr;
    // The missing parents A and A\B are made on the way, and one backslash at the end of the path
    // is accepted.
    REQUIRE_EQ(
        RegCreateKeyExA(key, "A\\B\\C\\", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
        ERROR_SUCCESS);
    CHECK_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    RegCloseKey(k);
    // The same path in lower case and without the closing backslash must find the key just made,
    // which the disposition reports.
    REQUIRE_EQ(
        RegCreateKeyExA(key, "a\\b\\c", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, &disposition),
        ERROR_SUCCESS);
    CHECK_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    RegCloseKey(k);

    using qxcheck::Platform;
    // One character more than the 255 that Windows allows.
    std::string longName(256, 'n');
    const char* EMPTY_PART = "the package never forms a path with an empty part (every part it "
                             "joins is checked not to be empty), so either answer serves it";
    const char* LONG_NAME = "Windows keeps a key name to 255 characters; the package's names are "
                            "32 characters at most";
    const char* LINE_BREAK = "our hive is a REGEDIT4 file, which cannot hold a line break in a "
                             "key name; the package meets it only with a profile name holding "
                             "one, which our host then does not store where Windows would";
    // The first two results are the expected ones unless `why` is set; then `differs` names the
    // platform that answers otherwise, and the last two results are its answers. Rows without
    // `why` leave those fields at their defaults, and nothing reads them.
    struct Case {
        const char* path;
        LONG openRc;
        LONG createRc;
        const char* why = nullptr; // set where one platform answers otherwise
        Platform differs = Platform::Windows;
        LONG otherOpenRc = 0;
        LONG otherCreateRc = 0;
    } cases[] = {
        {"A\\B", ERROR_SUCCESS, ERROR_SUCCESS},
        {"", ERROR_SUCCESS, ERROR_SUCCESS}, // a new handle to the same key
        {"Missing\\Key", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
        {"\\A", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME},
        {"A\\\\B", ERROR_BAD_PATHNAME, ERROR_BAD_PATHNAME, EMPTY_PART, Platform::Wine,
         ERROR_SUCCESS, ERROR_SUCCESS},
        {"Line\nBreak", ERROR_FILE_NOT_FOUND, ERROR_SUCCESS, LINE_BREAK, Platform::Host,
         ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
        {longName.c_str(), ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, LONG_NAME,
         Platform::Wine, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        CONTEXT(c.path);
        LONG openRc = c.openRc, createRc = c.createRc;
        if (c.why) {
            // The label keeps the first 12 characters, enough to tell the rows apart without
            // printing the name of 256.
            std::string row = std::string("\"") + std::string(c.path).substr(0, 12) + "\"";
            openRc = qxcheck::Expected(c.openRc, c.differs, c.otherOpenRc, "open " + row, c.why,
                                       __FILE__, __LINE__);
            createRc = qxcheck::Expected(c.createRc, c.differs, c.otherCreateRc, "create " + row,
                                         c.why, __FILE__, __LINE__);
        }
        // A value that is not null, so that finding null after a failed open proves the function
        // cleared the handle.
        k = reinterpret_cast<HKEY>(1);
        CHECK_EQ(RegOpenKeyExA(key, c.path, 0, KEY_READ, &k), openRc);
        if (openRc == ERROR_SUCCESS) {
            CHECK_EQ(RegCloseKey(k), ERROR_SUCCESS);
        } else {
            CHECK_EQ(k, nullptr);
        }
        // Creating comes after opening in each row, because a successful creation would make the
        // missing paths exist and the open would then find them.
        CHECK_EQ(RegCreateKeyExA(key, c.path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                 createRc);
        if (createRc == ERROR_SUCCESS) {
            CHECK_EQ(RegCloseKey(k), ERROR_SUCCESS);
        }
    }
    // Without a place for the handle Windows answers ERROR_BADKEY for create and
    // ERROR_INVALID_PARAMETER for open.
    SKIP_ON_WINE("RegCreateKeyExA and RegOpenKeyExA without a place for the handle",
                 "Wine writes through the null pointer and faults; the package always passes one") {
        CHECK_EQ(
            RegCreateKeyExA(key, "A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, nullptr, nullptr),
            ERROR_BADKEY);
        CHECK_EQ(RegOpenKeyExA(key, "A", 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
    }
    // The short forms hand back the key itself for an empty name.
    CHECK_EQ(RegOpenKeyA(key, nullptr, &k), ERROR_SUCCESS);
    CHECK_EQ(k, key);
    CHECK_EQ(RegCreateKeyA(key, "", &k), ERROR_SUCCESS);
    CHECK_EQ_WINE(k == key, true, false,
                  "Wine opens a new handle for an empty name; the package uses only the Ex forms");
    // Where the short form returned the fixture's own handle, closing it would take `key` away
    // from the checks below and from TearDown. A handle of its own, as on Wine, has to be closed.
    if (k != key)
        RegCloseKey(k);
    REQUIRE_EQ(RegCreateKeyA(key, "Short", &k), ERROR_SUCCESS);
    CHECK_NE(k, key);
    // RegCreateKeyA has no parameter for access rights, so a successful write is how the case sees
    // what the handle may do.
    CHECK_EQ(SetSz(k, "v", "full access"), ERROR_SUCCESS);
    RegCloseKey(k);
}

QXCASE_F(registry, RegistryTest, DeleteKeyWithSubkeysIsRefused) {
    RegCloseKey(Create(key, "Tree\\Leaf"));
    CHECK_EQ(RegDeleteKeyA(key, "Tree"), ERROR_ACCESS_DENIED);
    // The refusal must leave the tree as it was.
    CHECK_EQ(SubkeyNames(key), std::vector<std::string>{"Tree"});
    // A path deletes its last key alone, whatever the case it is written in. Tree stays behind,
    // and now that it has no subkeys it can be deleted in its turn two lines on.
    CHECK_EQ(RegDeleteKeyA(key, "TREE\\leaf"), ERROR_SUCCESS);
    CHECK_EQ(RegDeleteKeyA(key, "Tree\\Leaf"), ERROR_FILE_NOT_FOUND);
    CHECK_EQ(RegDeleteKeyA(key, "Tree"), ERROR_SUCCESS);
    CHECK(SubkeyNames(key).empty());
    CHECK_EQ(RegDeleteKeyA(key, nullptr), ERROR_INVALID_PARAMETER);
    CHECK_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""), ERROR_ACCESS_DENIED);
    // An empty name deletes the key the handle refers to.
    HKEY self = Create(key, "Self");
    CHECK_EQ(RegDeleteKeyA(self, ""), ERROR_SUCCESS);
    CHECK(SubkeyNames(key).empty());
    // Deleting the key does not close the handle, so it is still ours to close.
    RegCloseKey(self);
}

// A handle to a key deleted under it answers ERROR_KEY_DELETED for everything but closing.
QXCASE_F(registry, RegistryTest, HandleToDeletedKey) {
    HKEY gone = Create(key, "Gone");
    REQUIRE_EQ(SetSz(gone, "v", "x"), ERROR_SUCCESS);
    // Deleted through the parent while `gone` is still open, which is what leaves a handle without
    // a key.
    REQUIRE_EQ(RegDeleteKeyA(key, "Gone"), ERROR_SUCCESS);
    char buf[16];
    DWORD size = sizeof buf;
    HKEY sub = nullptr;
    CHECK_EQ(RegQueryValueExA(gone, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
             ERROR_KEY_DELETED);
    CHECK_EQ(SetSz(gone, "v", "y"), ERROR_KEY_DELETED);
    CHECK_EQ(RegDeleteValueA(gone, "v"), ERROR_KEY_DELETED);
    CHECK_EQ(RegEnumValueA(gone, 0, buf, &size, nullptr, nullptr, nullptr, nullptr),
             ERROR_KEY_DELETED);
    CHECK_EQ(RegCreateKeyExA(gone, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
             ERROR_KEY_DELETED);
    // An empty name would otherwise give a new handle to the same key, so this shows that a
    // deleted key cannot be reached again through its old handle.
    CHECK_EQ(RegOpenKeyExA(gone, "", 0, KEY_READ, &sub), ERROR_KEY_DELETED);
    CHECK_EQ(RegCloseKey(gone), ERROR_SUCCESS);
    // A new key of the same name is a new key.
    HKEY again = Create(key, "Gone");
    // The value set before the deletion must not come back with the name. "Not found" rather than
    // "key deleted" also shows that the new handle refers to a live key.
    size = sizeof buf;
    CHECK_EQ(RegQueryValueExA(again, "v", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size),
             ERROR_FILE_NOT_FOUND);
    RegCloseKey(again);
}

// A closed handle is refused until another key is opened: Windows (and Wine) may then hand its
// value out again, so a stale handle reaches the new key there (our host never reuses a value;
// its own tests hold that). The package closes every key it opens and keeps none.
QXCASE_F(registry, RegistryTest, BadHandlesAreRefused) {
    HKEY closed = Create(key, "Closed");
    REQUIRE_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    // No key is opened between closing `closed` and the last check on it, since the system could
    // then give its value to the new key and the refusals would no longer hold.
    HKEY bad[] = {nullptr, closed, reinterpret_cast<HKEY>(0x1235)};
    for (HKEY h : bad) {
        CONTEXT(reinterpret_cast<uintptr_t>(h));
        DWORD size = 0;
        HKEY out;
        CHECK_EQ(RegQueryValueExA(h, "v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
        CHECK_EQ(SetSz(h, "v", "x"), ERROR_INVALID_HANDLE);
        CHECK_EQ(RegOpenKeyExA(h, "", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
        CHECK_EQ(RegDeleteKeyA(h, "x"), ERROR_INVALID_HANDLE);
    }
    CHECK_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
    CHECK_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1235)), ERROR_INVALID_HANDLE);
    // Closing a predefined root reports success and does not take it away: the loop below creates
    // a key under HKEY_LOCAL_MACHINE after this.
    CHECK_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // Every predefined root we keep is usable.
    for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS,
                      HKEY_CURRENT_CONFIG}) {
        // These keys lie outside the tree that TearDown clears, so each is deleted here, after its
        // handle is closed.
        HKEY k = Create(root, "QxRootCheck");
        CHECK_EQ(RegCloseKey(k), ERROR_SUCCESS);
        CHECK_EQ(RegDeleteKeyA(root, "QxRootCheck"), ERROR_SUCCESS);
    }
}

QXCASE_F(registry, RegistryTest, AccessRightsOfTheHandleAreEnforced) {
    RegCloseKey(Create(key, "Sub"));
    REQUIRE_EQ(SetSz(key, "v", "x"), ERROR_SUCCESS);
    HKEY queryOnly = nullptr, readOnly = nullptr, writeOnly = nullptr;
    // The rights belong to the handle, not to the key: three handles to the key that `key` has
    // open with full access each get just what they ask for.
    REQUIRE_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, KEY_QUERY_VALUE, &queryOnly),
               ERROR_SUCCESS);
    REQUIRE_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, KEY_READ, &readOnly),
               ERROR_SUCCESS);
    REQUIRE_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Test", 0, KEY_SET_VALUE, &writeOnly),
               ERROR_SUCCESS);
    char name[16];
    DWORD size = sizeof name;
    HKEY sub = nullptr;
    CHECK_EQ(RegQueryValueExA(queryOnly, "v", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // Reading values does not include listing subkeys. The query above has left size at 2, too
    // short for "Sub", so the answer also shows that the right is checked before the buffer.
    CHECK_EQ(RegEnumKeyExA(queryOnly, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
             ERROR_ACCESS_DENIED);
    CHECK_EQ(SetSz(readOnly, "v", "y"), ERROR_ACCESS_DENIED);
    CHECK_EQ(RegDeleteValueA(readOnly, "v"), ERROR_ACCESS_DENIED);
    CHECK_EQ_WINE(
        RegCreateKeyExA(readOnly, "New", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
        ERROR_ACCESS_DENIED, ERROR_SUCCESS,
        "Wine creates a subkey through a handle without the right to; the package opens every "
        "key it writes to with full access, so it meets neither answer");
    // Only there did the call above succeed and return a handle to close.
    if (qxcheck::OnWine())
        RegCloseKey(sub);
    CHECK_EQ(RegCreateKeyExA(readOnly, "Sub", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr),
             ERROR_SUCCESS); // opening an existing subkey needs no create right
    RegCloseKey(sub);
    CHECK_EQ(SetSz(writeOnly, "v", "y"), ERROR_SUCCESS);
    size = 0;
    // The right to set values does not bring the right to read them, not even to ask for the size.
    CHECK_EQ(RegQueryValueExA(writeOnly, "v", nullptr, nullptr, nullptr, &size),
             ERROR_ACCESS_DENIED);
    for (HKEY k : {queryOnly, readOnly, writeOnly})
        RegCloseKey(k);
}

// The value "v" does not exist until the write of zero bytes below, so the two queries before it
// show that bad arguments are refused before the value is looked up.
QXCASE_F(registry, RegistryTest, ArgumentErrors) {
    BYTE data[4] = {};
    DWORD size = 4;
    DWORD reserved = 0;
    char name[8];
    CHECK_EQ(RegQueryValueExA(key, "v", &reserved, nullptr, nullptr, &size),
             ERROR_INVALID_PARAMETER);
    CHECK_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, data, nullptr), ERROR_INVALID_PARAMETER);
    // A null buffer is an error only when bytes are to be read from it; with a size of 0 the next
    // call stores an empty value.
    CHECK_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, nullptr, 4), ERROR_NOACCESS);
    CHECK_EQ(RegSetValueExA(key, "v", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    CHECK_EQ_HOST(RegSetValueExA(key, "line\nbreak", 0, REG_BINARY, data, 4), ERROR_SUCCESS,
                  ERROR_INVALID_PARAMETER,
                  "our hive is a REGEDIT4 file, which cannot hold a line break in a value name; "
                  "the package's value names are its own");
    // The key holds at least the value "v" by now, so index 0 exists and the missing name buffer
    // is what gets refused.
    CHECK_EQ(RegEnumValueA(key, 0, nullptr, &size, nullptr, nullptr, nullptr, nullptr),
             ERROR_INVALID_PARAMETER);
    // The key has no subkeys, which is why looking for one first, as Wine does, ends in "no more
    // items" before the null size pointer matters.
    CHECK_EQ_WINE(RegEnumKeyExA(key, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr),
                  ERROR_INVALID_PARAMETER, ERROR_NO_MORE_ITEMS,
                  "Wine looks for the subkey before it checks the size pointer; the package always "
                  "passes the name's size");
    CHECK_EQ(RegDeleteValueA(key, "never set"), ERROR_FILE_NOT_FOUND);
}

} // namespace

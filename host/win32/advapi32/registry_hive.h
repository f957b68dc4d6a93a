// The registry hive in memory and its REGEDIT4 text form. The Reg* functions (registry.cpp)
// and the machine's load and save work on this; nothing here locks, the caller does.
#pragma once
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qxhost::reg {

// Windows-1252 upper case of one byte; key and value names compare by it.
BYTE UpperByte(BYTE c);
std::string UpperName(std::string_view name);
// Compares `name` (any case) against `upper` (already upper-cased): <0, 0, >0.
int CompareToUpper(std::string_view name, std::string_view upper);

struct Value {
    std::string name; // as set
    std::string upper;
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

struct Key : std::enable_shared_from_this<Key> {
    std::string name; // as created; the roots carry their HKEY_ name
    std::string upper;
    Key* parent = nullptr;
    bool deleted = false;
    bool isVolatile = false;
    FILETIME lastWrite{};                      // not kept: always zero
    std::vector<Value> values;                 // in the order they were first set
    std::vector<std::shared_ptr<Key>> subkeys; // ordered by upper-case name

    // Lookups take the name in any case.
    Key* FindSubkey(std::string_view name) const;
    Value* FindValue(std::string_view name);
    // Position where a subkey of this name sits or would be inserted.
    size_t SubkeyPosition(std::string_view name) const;
    // Adds a subkey (the caller checked it is missing) and answers it.
    Key* AddSubkey(std::string_view name, bool isVolatile);
    void RemoveSubkey(Key* child);
    // Sets or replaces a value; a replaced value keeps its place in the order.
    void SetValue(std::string_view name, DWORD type, const BYTE* data, size_t size);
    bool RemoveValue(std::string_view name);
};

enum RootIndex {
    ROOT_CLASSES_ROOT,
    ROOT_CURRENT_USER,
    ROOT_LOCAL_MACHINE,
    ROOT_USERS,
    ROOT_CURRENT_CONFIG,
    ROOT_COUNT
};

// "HKEY_LOCAL_MACHINE" and so on; RootFromName answers -1 for anything else.
const char* RootName(int root);
int RootFromName(std::string_view name);

struct Hive {
    std::shared_ptr<Key> roots[ROOT_COUNT];
    Hive();
    // Forgets every key; handles still holding old keys see them as deleted.
    void Clear();
};

// Marks a key and everything below it deleted, so that open handles answer ERROR_KEY_DELETED.
void MarkDeleted(Key* key);

// Key names we can keep in a text hive: 1..255 bytes, no backslash, no line breaks.
bool IsStorableKeyName(std::string_view name);
// Value names: no line breaks (the empty name is the default value).
bool IsStorableValueName(std::string_view name);

// The hive as REGEDIT4 text: "REGEDIT4", a blank line, a section per key, CR LF line ends.
// Volatile keys are left out.
std::string HiveToText(const Hive& hive);

struct TextProblem {
    unsigned line = 0; // 1-based physical line where the entry starts
    std::string what;
};

// Loads REGEDIT4 text into `hive` (on top of what it holds). A malformed entry is reported in
// `problems` and skipped; the rest loads. A text without its header (an empty one too), or that
// ends inside a line or inside a value continued on the next, is reported as well; the line it
// ends in is not taken.
void HiveFromText(std::string_view text, Hive* hive, std::vector<TextProblem>* problems);

} // namespace qxhost::reg

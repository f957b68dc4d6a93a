/*
 * Moves profiles left in the registry by an installer into the selected adapter's store.
 * ImportSettings reads the switches, then hands each listed name to ImportProfile, which finds or
 * creates the profile, fills the adapter's record and saves it. The parameter table steers which
 * values are read, with key texts taking a separate path that checks a stored text or builds one
 * from single WEP keys. An adapter must be selected first. The show-dialog flag is the one state
 * kept here between calls.
 */
#include "import.h"

#include <stdio.h>
#include <string.h>

#include "profile_model.h"
#include "registry.h"
#include "trace.h"

namespace {

int g_ShowDialog = 1;

// The profile's subkey of the import key; false when the name makes no path that fits.
bool ProfileImportKey(const char* name, char* path, size_t size) {
    // An empty name would lead to the import key itself instead of a profile's subkey.
    if (name == nullptr || name[0] == '\0')
        return false;
    int n = snprintf(path, size, "%s\\%s", IMPORT_KEY, name);
    // snprintf answers the length it wanted, so a result of `size` or more means the path was cut
    // and would name another key.
    return n > 0 && static_cast<size_t>(n) < size;
}

bool ReadNumber(const char* path, const char* name, DWORD* value) {
    return name != nullptr && RegReadDwordValue(HKEY_LOCAL_MACHINE, path, name, value) != 0;
}

// A text value bounded by a profile field; false when missing.
bool ReadText(const char* path, const char* name, char* field) {
    char value[REG_READ_BUFFER] = {};
    // On failure `field` is left as it was; ImportValues relies on this to keep a profile's own
    // value when overwrite is off.
    if (name == nullptr || !RegReadValue(HKEY_LOCAL_MACHINE, path, name, value, REG_READ_MAX))
        return false;
    ProfileCopyText(field, PROFILE_FIELD_SIZE, value);
    return true;
}

// A stored key text from the import: taken only when it is the text of a valid key record.
bool TakeKeyText(const char* path, const char* profile, const char* valueName, char* field) {
    // Decoded from a local copy first, so a refused text leaves the profile's field unchanged.
    char text[PROFILE_FIELD_SIZE];
    if (!ReadText(path, valueName, text))
        return false;
    KeyRecord keys;
    int check = KeyTextDecode(text, &keys);
    if (check != KEY_TEXT_OK) {
        AppletTrace("import of profile \"%s\": %s refused (not a stored key text, reason %d)",
                    profile, valueName, check);
        return false;
    }
    ProfileCopyText(field, PROFILE_FIELD_SIZE, text);
    return true;
}

// Tries the sources in order: the stored text under its import name, the single keys Key_01 to
// Key_04, then the stored text under its registry name. The first one accepted wins. With none,
// overwrite clears the field and otherwise the old key stays.
void ImportKeyText(const char* path, const char* name, const ProfileParameter& row, int overwrite,
                   AppletProfile* r) {
    char* field = ProfileTextField(r, row);
    char built[KEY_TEXT_LENGTH + 1];
    // Nothing is left to do here: TakeKeyText has already written the field.
    if (TakeKeyText(path, name, row.ImportName, field)) {
    } else if (ImportKeys(name, built, sizeof(built))) {
        ProfileCopyText(field, PROFILE_FIELD_SIZE, built);
    } else if (!TakeKeyText(path, name, row.Name, field) && overwrite) {
        field[0] = '\0';
    }
    if (field[0] == '\0')
        ProfileCopyText(field, PROFILE_FIELD_SIZE, row.DefaultText);
}

void ImportValues(const char* path, const char* name, int overwrite, AppletProfile* r) {
    for (const ProfileParameter* row = ProfileParameterTable; row->Kind != PROFILE_KIND_END;
         ++row) {
        // Rows with other write masks, or without an import name, are not importable and keep what
        // the record holds.
        if (row->WriteMask != PROFILE_IN_PROFILE_KEY || row->ImportName == nullptr)
            continue;
        if (row->Special) {
            ImportKeyText(path, name, *row, overwrite, r);
        } else if (row->Kind == PROFILE_KIND_NUMBER) {
            DWORD* field = ProfileNumberField(r, *row);
            DWORD value = 0;
            if (ReadNumber(path, row->ImportName, &value) || ReadNumber(path, row->Name, &value))
                *field = value;
            else if (overwrite)
                *field = row->Default;
            // A Max of 0 means the row has no range. The check also covers a value that was kept,
            // so an out-of-range number already in the profile falls back to the default too.
            if (row->Max != 0 && (*field < row->Min || *field > row->Max))
                *field = row->Default;
        } else {
            char* field = ProfileTextField(r, *row);
            // The registry name is tried only when the import name is missing. A value that is
            // present but empty counts as read, and then gets the default text below.
            if (!ReadText(path, row->ImportName, field) && !ReadText(path, row->Name, field) &&
                overwrite)
                field[0] = '\0';
            if (field[0] == '\0' && row->DefaultText != nullptr)
                ProfileCopyText(field, PROFILE_FIELD_SIZE, row->DefaultText);
        }
    }
}

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Pairs of hexadecimal digits into bytes, as far as they go: the first character that is no
// digit ends the conversion and the bytes converted so far stay; an odd last digit is dropped.
void HexToBytes(uint8_t* out, const char* text, size_t count) {
    int accumulator = 0;
    for (size_t i = 0; i < count; ++i) {
        const int value = HexValue(text[i]);
        if (value < 0)
            return;
        accumulator += value;
        // The first digit of a pair is shifted up and the second completes the byte: "4F" gives 4
        // * 16 = 64, then 64 + 15 = 79, stored in out[0].
        if (i % 2 == 0) {
            accumulator *= 16;
        } else {
            out[i / 2] = static_cast<uint8_t>(accumulator);
            accumulator = 0;
        }
    }
}

// One WEP key of the import: a text cut to 13 characters, or "0x" and 2 digits a byte. Only the
// lengths a card key has (5 or 13 bytes) are taken, so a slot never holds more than it can or a
// length the card, the driver and the encryption page refuse.
bool ImportOneKey(KeyRecord* keys, int slot, const char* text, const char* profile) {
    const size_t length = strlen(text);
    const bool hex = length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // "0x" and 10 digits make (12 - 2) / 2 = 5 bytes, and 26 digits make 13. A plain text of 20
    // characters is cut to 13, while one of 8 stays 8 and is refused below. "0x" alone is a plain
    // text of 2 characters.
    const size_t count =
        hex ? (length - 2) / 2 : (length > KEY_LONG_BYTES ? KEY_LONG_BYTES : length);
    // Stands as the reason for refusal unless a branch below replaces it.
    int check = KEY_FORM_LENGTH;
    if (count == KEY_SHORT_BYTES || count == KEY_LONG_BYTES) {
        if (hex) {
            KeyRecordKey key{};
            key.Count = static_cast<uint16_t>(count);
            HexToBytes(key.Bytes, text + 2, 2 * count);
            keys->Keys[slot] = key;
            check = KEY_FORM_OK;
        } else {
            check = KeyRecordSetKey(keys, slot, false, text, count);
        }
    }
    if (check == KEY_FORM_OK)
        return true;
    AppletTrace("import of profile \"%s\": Key_%02d refused (%s key of %u characters%s)", profile,
                slot + 1, hex ? "hexadecimal" : "plain", static_cast<unsigned>(length),
                check == KEY_FORM_CHARACTER ? " with a character it cannot hold" : "");
    return false;
}

} // namespace

int ShowDialogFlag() {
    return g_ShowDialog;
}

void SetShowDialogFlag(int flag) {
    g_ShowDialog = flag;
}

// A missing or refused key leaves its slot empty and the others are still taken, but the result
// counts only when the transmit key itself was accepted. Key_Transmit is 1-based and the record
// 0-based: 2 gives TxKeyIndex 1, and Key_02 goes into slot 1.
int ImportKeys(const char* name, char* out, size_t size) {
    char path[MAX_PATH];
    if (!ProfileImportKey(name, path, sizeof(path)))
        return 0;
    DWORD transmit = 0;
    if (!ReadNumber(path, "Key_Transmit", &transmit) || transmit < 1 || transmit > 4)
        return 0;
    KeyRecord keys = KeyRecordEmpty();
    keys.TxKeyIndex = static_cast<uint16_t>(transmit - 1);
    for (int i = 1; i <= MAX_NUM_KEYS; ++i) {
        char valueName[16];
        snprintf(valueName, sizeof(valueName), "Key_%02d", i);
        char text[PROFILE_FIELD_SIZE];
        if (!ReadText(path, valueName, text) || text[0] == '\0')
            continue;
        if (ImportOneKey(&keys, i - 1, text, name) && static_cast<DWORD>(i) == transmit)
            keys.Enabled = 1;
    }
    if (keys.Enabled != 1)
        return 0;
    // Another length means the text was not built whole, for example for want of room in `out`.
    return KeyTextEncode(keys, out, size) == KEY_TEXT_LENGTH ? 1 : 0;
}

int ImportProfile(const char* name, int overwrite) {
    AdapterNode* node = SelectedAdapter();
    char path[MAX_PATH];
    if (node == nullptr || !ProfileImportKey(name, path, sizeof(path))) {
        AppletTrace("import: profile \"%s\" skipped (no adapter, or a name that makes no key)",
                    name != nullptr ? name : "");
        return -1;
    }
    AppletProfile* r = AdapterRecord(node);
    int n = FindProfileByName(node, name);
    // An existing profile is selected first, so the imported values go over its own.
    if (n != PROFILE_NONE && !overwrite) {
        SelectProfile(node, n);
    } else if (n != PROFILE_NONE) {
        // With overwrite the number is set directly and the record starts from the defaults, so no
        // old value survives.
        node->CurrentProfile = static_cast<DWORD>(n);
        SetProfileDefaults(r);
    } else {
        n = NewProfileNumber(node);
        if (n == PROFILE_NONE) {
            AppletTrace("import: profile \"%s\" skipped (all %d profile numbers are in use)", name,
                        PROFILE_LAST);
            return -1;
        }
    }
    ProfileCopyText(r->ConfigName, sizeof(r->ConfigName), name);
    SetProfileName(node, n, r->ConfigName);
    ImportValues(path, name, overwrite, r);
    SaveProfile(node);
    return n;
}

int ImportSettings() {
    if (RegKeyExists(HKEY_LOCAL_MACHINE, IMPORT_KEY) != ERROR_SUCCESS) {
        g_ShowDialog = 1;
        return g_ShowDialog;
    }
    // The -1 matches no entry, as entries run from 1 to 100, so without Active_Profile the current
    // profile is activated again.
    DWORD silent = 0, overwrite = 0, deleteAll = 0, active = static_cast<DWORD>(-1);
    ReadNumber(IMPORT_KEY, "Silent", &silent);
    ReadNumber(IMPORT_KEY, "Overwrite", &overwrite);
    ReadNumber(IMPORT_KEY, "DELETE_ALL_ENTRIES", &deleteAll);
    ReadNumber(IMPORT_KEY, "Active_Profile", &active);
    AdapterNode* node = SelectedAdapter();
    if (node != nullptr) {
        int activate = AdapterCurrentProfile(node);
        SelectProfile(node, activate);
        if (deleteAll) {
            for (int n = FirstProfileNumber(node); n != PROFILE_NONE;) {
                // Fetched before the delete, while `n` is still in the store to search from.
                int next = NextProfileNumber(node, n);
                DeleteProfile(node, n);
                n = next;
            }
        }
        for (int entry = 1; entry <= IMPORT_PROFILE_ENTRIES; ++entry) {
            char valueName[16];
            snprintf(valueName, sizeof(valueName), "Profile_%02d", entry);
            char name[PROFILE_FIELD_SIZE];
            if (!ReadText(IMPORT_KEY, valueName, name))
                break;
            int n = ImportProfile(name, overwrite != 0);
            // Active_Profile counts entries, not store numbers: if it is 2 and Profile_02 was
            // stored as number 7, `activate` becomes 7. An entry that failed (-1) leaves the
            // earlier choice.
            if (static_cast<DWORD>(entry) == active && n >= 0)
                activate = n;
        }
        // ImportProfile changes the current profile as it goes, so the chosen one is selected
        // again before it is applied.
        SelectProfile(node, activate);
        ApplyProfile(node);
    } else {
        AppletTrace("import: no adapter to import the settings for");
    }
    // Whatever became of the import, the keys must not stay in the registry in the clear.
    RegDeleteKeyTree(HKEY_LOCAL_MACHINE, IMPORT_KEY);
    g_ShowDialog = silent == 0 ? 1 : 0;
    return g_ShowDialog;
}

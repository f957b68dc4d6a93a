// Profiles of an adapter node: numbers and names under its profile root, and select, save and
// apply, which move the record between the store, every adapter's driver key and the drivers.
#include "profile_model.h"

#include <stdio.h>
#include <string.h>

#include "adapter_driver.h"
#include "registry.h"

namespace {

// Keeps an adapter's profiles as numbered registry entries, where a number counts as taken when
// its subkey holds a name that is not empty. Selecting fills the node's record from the registry,
// saving writes the record back, and applying loads the stored profile into the records of all
// adapters and the drivers of those present. Applying therefore sees what was saved, not later
// changes to the record. CurrentProfile is the number that saving and applying work on.
bool ProfileExists(const AdapterNode* node, int n) {
    char name[PROFILE_FIELD_SIZE];
    return ReadProfileName(AdapterProfileRoot(node), n, name);
}

// The first profile at or above `from`, PROFILE_NONE when none.
int ScanProfiles(const AdapterNode* node, int from, int skip) {
    for (int n = from < PROFILE_FIRST ? PROFILE_FIRST : from; n <= PROFILE_LAST; ++n)
        if (n != skip && ProfileExists(node, n))
            return n;
    return PROFILE_NONE;
}

} // namespace

int FirstProfileNumber(const AdapterNode* node) {
    return ScanProfiles(node, PROFILE_FIRST, 0);
}

int NextProfileNumber(const AdapterNode* node, int n) {
    if (n < 0 || n >= PROFILE_LAST)
        return PROFILE_NONE;
    return ScanProfiles(node, n + 1, 0);
}

bool ProfileNameOf(const AdapterNode* node, int n, char* name) {
    return ReadProfileName(AdapterProfileRoot(node), n, name);
}

void SetProfileName(AdapterNode* node, int n, const char* name) {
    WriteProfileName(AdapterProfileRoot(node), n, name);
}

int NewProfileNumber(AdapterNode* node) {
    for (int n = PROFILE_FIRST; n <= PROFILE_LAST; ++n) {
        if (!ProfileExists(node, n)) {
            // Selecting stores no name, so the number still counts as free until SaveProfile. Gaps
            // are filled first: with every number up to 5 stored except 3, the result is 3.
            SelectProfile(node, n);
            return n;
        }
    }
    return PROFILE_NONE;
}

bool DeleteProfile(AdapterNode* node, int n) {
    if (node == nullptr || n < PROFILE_FIRST || n > PROFILE_LAST)
        return false;
    bool result = ProfileExists(node, static_cast<int>(node->CurrentProfile));
    // The replacement is found before the deletion, and is never the deleted profile itself.
    int replacement = PROFILE_NONE;
    // For the current profile the next higher number is preferred, then the lowest left: of 2, 3
    // and 5, deleting 3 moves to 5 and deleting 5 moves to 2.
    if (n == static_cast<int>(node->CurrentProfile))
        replacement = ScanProfiles(node, n + 1, n);
    if (replacement == PROFILE_NONE)
        replacement = ScanProfiles(node, PROFILE_FIRST, n);
    const char* root = AdapterProfileRoot(node);
    char subkey[MAX_PATH];
    if (ProfileSubkeyPath(root, n, subkey, sizeof(subkey))) {
        // Emptied first, so that the profile no longer counts as existing even if its key cannot
        // be removed.
        RegWriteStringValue(HKEY_LOCAL_MACHINE, subkey, "ConfigName", "");
        RegDeleteKeyTree(HKEY_LOCAL_MACHINE, subkey);
    }
    char valueName[16];
    snprintf(valueName, sizeof(valueName), APPLET_PROFILE_KEY_FORMAT, n);
    RegDeleteNamedValue(HKEY_LOCAL_MACHINE, root, valueName);
    if (replacement != PROFILE_NONE)
        SelectProfile(node, replacement);
    return result;
}

// The match is case-sensitive, and of two profiles with the same name the lower number wins.
int FindProfileByName(const AdapterNode* node, const char* name) {
    char stored[PROFILE_FIELD_SIZE];
    for (int n = FirstProfileNumber(node); n != PROFILE_NONE; n = NextProfileNumber(node, n))
        if (ProfileNameOf(node, n, stored) && strcmp(stored, name) == 0)
            return n;
    return PROFILE_NONE;
}

bool SelectProfile(AdapterNode* node, int n) {
    if (node == nullptr || n < PROFILE_FIRST || n > PROFILE_LAST)
        return false;
    node->CurrentProfile = static_cast<DWORD>(n);
    AppletProfile* r = &node->Profile;
    if (ProfileExists(node, n)) {
        ReadDriverStatus(node);
        ReadProfileValues(PROFILE_IN_DRIVER_KEY, node->AdapterKeyPath, n, r);
        ReadProfileValues(PROFILE_IN_PROFILE_KEY, AdapterProfileRoot(node), n, r);
        // Runs after the table reads, since it takes Configured again from the driver key and sets
        // OwnName from the computer name.
        ReadDriverKeyInfo(node->AdapterKeyPath, r);
        // A stored profile is not a new one, whatever was selected before it.
        r->NewProfile = 0;
    } else {
        SetProfileDefaults(r);
        ReadDriverStatus(node);
        ReadDriverKeyInfo(node->AdapterKeyPath, r);
        // Set last because SetProfileDefaults clears the flag.
        r->NewProfile = 1;
    }
    return true;
}

bool SaveProfile(AdapterNode* node) {
    if (node == nullptr)
        return false;
    int n = static_cast<int>(node->CurrentProfile);
    if (n < PROFILE_FIRST || n > PROFILE_LAST)
        return false;
    AppletProfile* r = &node->Profile;
    SetProfileName(node, n, r->ConfigName);
    // Set before the value writes, so the stored copies carry it too.
    r->Configured = 1;
    WriteProfileValues(PROFILE_IN_PROFILE_KEY, AdapterProfileRoot(node), n, r);
    // All adapters' driver keys receive this node's values; in the other nodes' records just
    // Configured changes.
    for (AdapterNode* m = FirstAdapter(); m != nullptr; m = NextAdapter(m)) {
        m->Profile.Configured = 1;
        WriteProfileValues(PROFILE_IN_DRIVER_KEY, m->AdapterKeyPath, n, r);
    }
    return true;
}

void WriteActiveProfileNumber(AdapterNode* node, int n) {
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, node->AdapterKeyPath, APPLET_DRIVER_ACTIVE_VALUE,
                       static_cast<DWORD>(n));
    RegWriteDwordValue(HKEY_LOCAL_MACHINE, AdapterProfileRoot(node), APPLET_ACTIVE_VALUE,
                       static_cast<DWORD>(n));
}

bool ApplyProfile(AdapterNode* node) {
    if (node == nullptr)
        return false;
    int n = static_cast<int>(node->CurrentProfile);
    if (n < PROFILE_FIRST || n > PROFILE_LAST)
        return false;
    const char* root = AdapterProfileRoot(node);
    bool result = true;
    for (AdapterNode* m = FirstAdapter(); m != nullptr; m = NextAdapter(m)) {
        AppletProfile* r = &m->Profile;
        // Reads from the given node's root for all adapters, so they get the same profile; rows
        // not kept in the profile key retain the adapter's own value.
        ReadProfileValues(PROFILE_IN_PROFILE_KEY, root, n, r);
        // The port type has no place in the store: the demonstration network runs on port
        // type 3, every other network type on 1.
        r->PortType = r->NetworkType == 6 ? 3 : 1;
        WriteActiveProfileNumber(m, n);
        r->Configured = 1;
        // This mask puts the values in the adapter key itself, not in a numbered subkey.
        WriteProfileValues(PROFILE_WRITE_ACTIVE, m->AdapterKeyPath, n, r);
        // The driver call stands before result in the condition, so one adapter's failure does not
        // keep the next from being written. Absent adapters do not count as failures.
        if (m->Present)
            result = WriteProfileToDriver(m) != 0 && result;
    }
    return result;
}

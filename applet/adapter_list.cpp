// The adapter list: built from the adapter search, one connection per adapter, the selection,
// and the move of profiles an older installation kept under the driver key.
#include "adapter_list.h"

#include <string.h>

#include "adapter_driver.h"
#include "adapters.h"
#include "os.h"
#include "profile_model.h"
#include "qx_status.h"
#include "qx_uil.h"
#include "registry.h"

namespace {

char g_ListProfileRoot[ADAPTER_NODE_PATH_SIZE];

bool HasApModeValue(const char* driverKey) {
    DWORD value = 0;
    return RegReadDwordValue(HKEY_LOCAL_MACHINE, driverKey, APPLET_AP_MODE_VALUE, &value) != 0;
}

bool HasConfigName(const char* driverKey) {
    char value[REG_READ_BUFFER] = {};
    return RegReadValue(HKEY_LOCAL_MACHINE, driverKey, "ConfigName", value, REG_READ_MAX) &&
           value[0] != '\0';
}

// Two nodes that opened the same device: only one of them may talk to it. The one without an
// "APMode" value (the one the applet configures) wins; when both lack it, the earlier one.
void ResolveSharedDevice(AdapterNode* node) {
    const char* path = node->Connection->DevicePath;
    if (path[0] == '\0')
        return;
    for (AdapterNode* earlier = FirstAdapter(); earlier != nullptr;
         earlier = NextAdapter(earlier)) {
        if (earlier->Connection == nullptr || strcmp(earlier->Connection->DevicePath, path) != 0)
            continue;
        if (node->ApModeAbsent) {
            node->Present = 1;
            earlier->Present = 0;
        }
        if (earlier->ApModeAbsent) {
            node->Present = 0;
            earlier->Present = 1;
        }
    }
}

// Profiles an older installation kept as subkeys of the driver key go into the store, each
// once; one whose name the store has already stays where it is.
void MigrateDriverKeyProfiles(AdapterNode* selected) {
    AdapterNode* old = NewAdapterNode(selected->AdapterKeyPath, selected->AdapterKeyPath, "",
                                      ADAPTER_NODE_BUS_MIGRATION);
    if (old == nullptr)
        return;
    int kept = selected->CurrentProfile;
    int oldCurrent = old->CurrentProfile;
    for (int n = FirstProfileNumber(old); n != PROFILE_NONE;) {
        int next = NextProfileNumber(old, n);
        SelectProfile(old, n);
        if (FindProfileByName(selected, old->Profile.ConfigName) == PROFILE_NONE) {
            // A full store takes nothing: copying into the current profile would overwrite it.
            if (NewProfileNumber(selected) != PROFILE_NONE) {
                CopyProfileRecord(&selected->Profile, &old->Profile);
                SaveProfile(selected);
                DeleteProfile(old, old->CurrentProfile);
            }
        }
        n = next;
    }
    selected->CurrentProfile = kept != PROFILE_NONE ? kept : oldCurrent;
    FreeAdapterNode(old);
}

// The driver key's live values become the selected profile, stored under its number: a fresh
// install's driver key (no ConfigName) so gives the adapter its first profile, named by the
// default text "Default". Only a profile the store already holds under that number is kept from
// a driver key without a ConfigName: its defaults would overwrite the stored profile.
void SyncFromDriverKey(AdapterNode* selected) {
    const int n = static_cast<int>(selected->CurrentProfile);
    if (n < PROFILE_FIRST || n > PROFILE_LAST)
        return;
    char stored[PROFILE_FIELD_SIZE];
    if (!HasConfigName(selected->AdapterKeyPath) &&
        ReadProfileName(AdapterProfileRoot(selected), n, stored))
        return;
    AppletProfile* r = &selected->Profile;
    ReadProfileValues(PROFILE_IN_DRIVER_KEY | PROFILE_IN_PROFILE_KEY | PROFILE_READ_DIRECT,
                      selected->AdapterKeyPath, 1, r);
    SetProfileName(selected, n, r->ConfigName);
    r->Configured = 1;
    WriteProfileValues(PROFILE_IN_DRIVER_KEY, selected->AdapterKeyPath, n, r);
    WriteProfileValues(PROFILE_IN_PROFILE_KEY, AdapterProfileRoot(selected), n, r);
}

} // namespace

int BuildAdapterList(const char* profileRoot, const char* productCode) {
    FreeAdapterList();
    int os = DetectOSType(nullptr, 0);
    SetProfileOSType(os);
    ProfileCopyText(g_ListProfileRoot, sizeof(g_ListProfileRoot),
                    profileRoot != nullptr ? profileRoot : APPLET_PROFILE_ROOT);
    EnumAdapters(AddAdapterNode, AdapterSearchList(os), productCode);
    for (AdapterNode* m = FirstAdapter(); m != nullptr; m = NextAdapter(m))
        SelectProfile(m, static_cast<int>(m->CurrentProfile));
    if (SelectedAdapter() == nullptr)
        SetSelectedAdapter(FirstAdapter());
    AdapterNode* selected = SelectedAdapter();
    if (selected == nullptr || !selected->ApModeAbsent)
        return AdapterCount();
    MigrateDriverKeyProfiles(selected);
    SyncFromDriverKey(selected);
    return AdapterCount();
}

int AddAdapterNode(const char* adapterKeyPath, const char* deviceName, int busKind) {
    if (AdapterCount() >= MAX_ADAPTER_NODES)
        return 0;
    AdapterNode* node = NewAdapterNode(adapterKeyPath, g_ListProfileRoot, deviceName, busKind);
    if (node == nullptr)
        return 0;
    node->CurrentProfile = PROFILE_NONE;
    node->ApModeAbsent = HasApModeValue(adapterKeyPath) ? 0 : 1;
    DWORD active = 0;
    if (RegReadDwordValue(HKEY_LOCAL_MACHINE, adapterKeyPath, APPLET_DRIVER_ACTIVE_VALUE, &active))
        node->CurrentProfile = active == 0 ? 1 : active;
    else
        node->CurrentProfile = 1;
    // A stored number outside 1..99 selects nothing.
    if (node->CurrentProfile > PROFILE_LAST)
        node->CurrentProfile = PROFILE_NONE;

    node->Present = 0;
    int opened = UilSessionOpen(adapterKeyPath, QX_PRODUCT_CODE, &node->Connection);
    if (opened == UIL_SUCCESS || opened == UIL_ERR_IN_USE) {
        node->Present = 1;
        ResolveSharedDevice(node);
    }
    AppendAdapterNode(node);
    if (node->ApModeAbsent || (node->Present && SelectedAdapter() == nullptr))
        SetSelectedAdapter(node);

    SetProfileDefaults(&node->Profile);
    ReadDriverKeyInfo(adapterKeyPath, &node->Profile);
    if (node->Present)
        ReadDriverStatus(node);
    return 1;
}

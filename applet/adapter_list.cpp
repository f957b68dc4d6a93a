// The adapter list: built from the adapter search, one connection per adapter, the selection,
// and the move of profiles an older installation kept under the driver key.
#include "adapter_list.h"

#include <stdlib.h>
#include <string.h>

#include "adapters.h"
#include "os.h"
#include "qx_status.h"
#include "qx_uil.h"
#include "registry.h"

namespace {

AdapterNode* g_Nodes[MAX_ADAPTER_NODES + 1];
AdapterNode* g_Selected;
int g_Count;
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
    for (int i = 0; i < g_Count; ++i) {
        AdapterNode* earlier = g_Nodes[i];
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

// The driver key's live values become the selected profile. Only a driver key that holds a
// profile (it has a ConfigName) has any: a fresh one would overwrite the stored profile with
// defaults.
void SyncFromDriverKey(AdapterNode* selected) {
    if (!HasConfigName(selected->AdapterKeyPath))
        return;
    int n = selected->CurrentProfile;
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
    g_Count = 0;
    EnumAdapters(AddAdapterNode, AdapterSearchList(os), productCode);
    g_Nodes[g_Count] = nullptr;
    for (int i = 0; i < g_Count; ++i)
        SelectProfile(g_Nodes[i], g_Nodes[i]->CurrentProfile);
    if (g_Count > 0 && g_Selected == nullptr)
        g_Selected = g_Nodes[0];
    if (g_Selected == nullptr || !g_Selected->ApModeAbsent)
        return g_Count;
    MigrateDriverKeyProfiles(g_Selected);
    SyncFromDriverKey(g_Selected);
    return g_Count;
}

int AddAdapterNode(const char* adapterKeyPath, const char* deviceName, int busKind) {
    if (g_Count >= MAX_ADAPTER_NODES)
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
    if (node->ApModeAbsent || (node->Present && g_Selected == nullptr))
        g_Selected = node;

    node->Id = static_cast<DWORD>(g_Count);
    SetProfileDefaults(&node->Profile);
    ReadDriverKeyInfo(adapterKeyPath, &node->Profile);
    g_Nodes[g_Count++] = node;
    g_Nodes[g_Count] = nullptr;
    if (node->Present)
        ReadDriverStatus(node);
    return 1;
}

AdapterNode* NewAdapterNode(const char* adapterKeyPath, const char* profileRoot,
                            const char* deviceName, int busKind) {
    AdapterNode* node = static_cast<AdapterNode*>(calloc(1, sizeof(AdapterNode)));
    if (node == nullptr)
        return nullptr;
    ProfileCopyText(node->AdapterKeyPath, sizeof(node->AdapterKeyPath), adapterKeyPath);
    ProfileCopyText(node->ProfileRoot, sizeof(node->ProfileRoot), profileRoot);
    ProfileCopyText(node->DeviceName, sizeof(node->DeviceName), deviceName);
    node->BusKind = static_cast<DWORD>(busKind);
    node->CurrentProfile = PROFILE_NONE;
    return node;
}

void FreeAdapterNode(AdapterNode* node) {
    if (node == nullptr)
        return;
    if (node->Connection != nullptr)
        UilSessionClose(&node->Connection);
    free(node);
}

void FreeAdapterList() {
    for (int i = 0; i < MAX_ADAPTER_NODES; ++i) {
        FreeAdapterNode(g_Nodes[i]);
        g_Nodes[i] = nullptr;
    }
    g_Selected = nullptr;
    g_Count = 0;
}

int AdapterCount() {
    return g_Count;
}

AdapterNode* SelectedAdapter() {
    return g_Selected;
}

bool SetSelectedAdapter(AdapterNode* node) {
    for (int i = 0; i < g_Count; ++i) {
        if (g_Nodes[i] == node) {
            g_Selected = node;
            return true;
        }
    }
    return false;
}

AdapterNode* FirstAdapter() {
    return g_Nodes[0];
}

AdapterNode* NextAdapter(const AdapterNode* node) {
    if (node == nullptr || node->Id >= MAX_ADAPTER_NODES || g_Nodes[node->Id] != node)
        return nullptr;
    return g_Nodes[node->Id + 1];
}

AppletProfile* AdapterRecord(AdapterNode* node) {
    return node != nullptr ? &node->Profile : nullptr;
}

UilContext* AdapterConnection(AdapterNode* node) {
    return node != nullptr ? node->Connection : nullptr;
}

bool AdapterPresent(const AdapterNode* node) {
    return node != nullptr && node->Present != 0;
}

bool AdapterApModeAbsent(const AdapterNode* node) {
    return node != nullptr && node->ApModeAbsent != 0;
}

const char* AdapterKeyPathOf(const AdapterNode* node) {
    return node != nullptr ? node->AdapterKeyPath : "";
}

const char* AdapterProfileRoot(const AdapterNode* node) {
    if (node == nullptr || node->ProfileRoot[0] == '\0')
        return APPLET_PROFILE_ROOT;
    return node->ProfileRoot;
}

int AdapterCurrentProfile(const AdapterNode* node) {
    return node != nullptr ? static_cast<int>(node->CurrentProfile) : PROFILE_NONE;
}

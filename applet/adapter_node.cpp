// The adapter list's nodes and the list itself: the array of at most 10 nodes, null after the
// last, and the selected adapter.
#include "adapter_node.h"

#include <stdlib.h>

#include "qx_uil.h"

namespace {

// Holds the adapters in a fixed array with a count and one selected pointer, and makes and frees
// the nodes. A node from NewAdapterNode belongs to its caller until AppendAdapterNode takes it;
// after that FreeAdapterList closes and frees it. A listed node's Id equals its array index, which
// lets NextAdapter step on without a search. The array has one slot more than the limit, so a null
// follows the last node even when the list is full.
AdapterNode* g_Nodes[MAX_ADAPTER_NODES + 1];
AdapterNode* g_Selected;
int g_Count;

} // namespace

AdapterNode* NewAdapterNode(const char* adapterKeyPath, const char* profileRoot,
                            const char* deviceName, int busKind) {
    // Zeroed memory leaves Connection null, so FreeAdapterNode can take a node whose session was
    // never opened.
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

bool AppendAdapterNode(AdapterNode* node) {
    if (node == nullptr || g_Count >= MAX_ADAPTER_NODES)
        return false;
    node->Id = static_cast<DWORD>(g_Count);
    // g_Count is at most 9 here, so the null written next lands at index 10 at the latest, the
    // spare slot.
    g_Nodes[g_Count++] = node;
    g_Nodes[g_Count] = nullptr;
    return true;
}

void FreeAdapterList() {
    // Goes over all ten slots whatever the count; FreeAdapterNode ignores the null ones.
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
    // Null is refused too, because slots below g_Count are filled; only FreeAdapterList clears the
    // selection.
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
    // Proves that the node is listed before its Id is trusted as an index. Id 9 then reads slot
    // 10, which is null and ends the walk.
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

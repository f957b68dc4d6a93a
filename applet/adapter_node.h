// The applet's adapters: one AdapterNode per installed adapter (at most 10), each with the
// profile record the dialogs edit, its own request-channel connection to the adapter's driver
// and the registry paths of its driver key and profile store, and the list that holds them with
// its selected adapter. The list lives from one build (adapter_list.h) to the next
// FreeAdapterList, within one entry call of the applet; between calls everything is in the
// registry (an adapter's selected profile is its driver key's ConfigType).
//
// Only the applet's user-interface thread touches the list; there is no lock.
#pragma once
#include <windows.h>

#include "channel.h"
#include "profile_values.h"

#define MAX_ADAPTER_NODES 10
#define ADAPTER_NODE_DEVICE_NAME_SIZE 64
#define ADAPTER_NODE_PATH_SIZE 128
// Bus kind of the migration's temporary node (0..2 are the adapter search's).
#define ADAPTER_NODE_BUS_MIGRATION 3

struct AdapterNode {
    AppletProfile Profile;
    UilContext* Connection; // opened at list build, closed when the list is freed
    DWORD Present;          // the connection opened (0 or in use) and the device is its own
    DWORD ApModeAbsent;     // the driver key has no readable "APMode"
    char DeviceName[ADAPTER_NODE_DEVICE_NAME_SIZE];
    char AdapterKeyPath[ADAPTER_NODE_PATH_SIZE];
    char ProfileRoot[ADAPTER_NODE_PATH_SIZE];
    DWORD BusKind;
    DWORD Id;
    DWORD CurrentProfile; // 1..99, PROFILE_NONE for none
};

// A zeroed node with its paths (null when it cannot be had); the caller owns it.
AdapterNode* NewAdapterNode(const char* adapterKeyPath, const char* profileRoot,
                            const char* deviceName, int busKind);
// Closes a node's connection and frees it.
void FreeAdapterNode(AdapterNode* node);

// ---- the list ----

// Puts a node at the list's end (its Id is its place); false, the node still the caller's, when
// the list is full.
bool AppendAdapterNode(AdapterNode* node);
// Closes every connection, frees the nodes and clears the selection.
void FreeAdapterList();
int AdapterCount();

AdapterNode* SelectedAdapter();
// False (selection unchanged) when the node is not in the list.
bool SetSelectedAdapter(AdapterNode* node);
AdapterNode* FirstAdapter();
AdapterNode* NextAdapter(const AdapterNode* node);

AppletProfile* AdapterRecord(AdapterNode* node);
UilContext* AdapterConnection(AdapterNode* node);
bool AdapterPresent(const AdapterNode* node);
bool AdapterApModeAbsent(const AdapterNode* node);
const char* AdapterKeyPathOf(const AdapterNode* node);
// The node's profile root, or the built-in one when it has none.
const char* AdapterProfileRoot(const AdapterNode* node);
int AdapterCurrentProfile(const AdapterNode* node);

// The applet's adapters: one AdapterNode per installed adapter (at most 10), each with the
// profile record the dialogs edit, its own request-channel connection to the adapter's driver
// and the registry paths of its driver key and profile store. The list lives from one build to
// the next FreeAdapterList, within one entry call of the applet; between calls everything is in
// the registry (an adapter's selected profile is its driver key's ConfigType).
//
// Only the applet's user-interface thread touches the list; there is no lock.
#pragma once
#include <windows.h>

#include "channel.h"
#include "profile.h"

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

// ---- the list ----

// Finds the adapters (the build's hardware ids, or the NT 4 service names), opens a connection
// to each, selects one, moves profiles an older installation kept under the driver key into the
// store, and answers how many adapters were found. An earlier list is freed first.
int BuildAdapterList(const char* profileRoot, const char* productCode);
// The adapter search's callback: 1 to go on (0 once the list is full).
int AddAdapterNode(const char* adapterKeyPath, const char* deviceName, int busKind);
// A zeroed node with its paths (null when it cannot be had); the caller owns it.
AdapterNode* NewAdapterNode(const char* adapterKeyPath, const char* profileRoot,
                            const char* deviceName, int busKind);
// Closes a node's connection and frees it.
void FreeAdapterNode(AdapterNode* node);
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

// ---- profiles of a node (numbers under its profile root) ----

int FirstProfileNumber(const AdapterNode* node);
int NextProfileNumber(const AdapterNode* node, int n);
bool ProfileNameOf(const AdapterNode* node, int n, char* name);
// Writes the name entries (root value and ConfigName) of profile n.
void SetProfileName(AdapterNode* node, int n, const char* name);
// Selects the first free number with defaults (the name "Default" in the record only, until
// the profile is saved); PROFILE_NONE when all 99 are used.
int NewProfileNumber(AdapterNode* node);
bool DeleteProfile(AdapterNode* node, int n);
int FindProfileByName(const AdapterNode* node, const char* name);

// Loads profile n into the node's record (defaults and the new-profile flag for an empty one).
bool SelectProfile(AdapterNode* node, int n);
// Stores the record as the node's current profile, and its driver-key values in every
// adapter's driver key.
bool SaveProfile(AdapterNode* node);
// Makes the node's current profile the active one of every adapter: the driver keys and, for
// each present adapter, the running driver. False when a driver did not take it.
bool ApplyProfile(AdapterNode* node);
// ConfigType in the node's driver key and Cur_conf in its profile root.
void WriteActiveProfileNumber(AdapterNode* node, int n);

// ---- the node's driver (its request-channel connection) ----

// Reads the driver's identity, the card's firmware, channels and address into the record. 0
// when the driver is not the applet's own version (or does not answer), else 1.
int ReadDriverStatus(AdapterNode* node);
// Sends the record to the driver as the 13 records and a reset. 0 when the driver could not
// be attached.
int WriteProfileToDriver(AdapterNode* node);

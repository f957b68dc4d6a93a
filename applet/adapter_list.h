// The build of the adapter list: the adapter search, one connection per adapter, the
// selection, the move of profiles an older installation kept under the driver key, and the
// selected adapter's driver-key values taken into its current profile.
#pragma once

// Finds the adapters (the build's hardware ids, or the NT 4 service names), opens a connection
// to each, selects one, moves profiles an older installation kept under the driver key into the
// store, and answers how many adapters were found. An earlier list is freed first.
int BuildAdapterList(const char* profileRoot, const char* productCode);
// The adapter search's callback: 1 to go on (0 once the list is full).
int AddAdapterNode(const char* adapterKeyPath, const char* deviceName, int busKind);

// Profiles of an adapter node: numbers and names under its profile root, and select, save and
// apply, which move the record between the store, every adapter's driver key and the drivers.
#pragma once

#include "adapter_node.h"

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

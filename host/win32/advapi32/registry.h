// How the machine hands its hive file to the registry, and what the tools read back.
#pragma once
#include <string>
#include <vector>

namespace qxhost {

// Loads the hive from `path` (a missing file is an empty hive) and from then on writes it back
// there after every change: a temporary file, flushed to disk, renamed over the old one, so a
// kill at any moment leaves the old hive or the new one. Malformed lines are skipped; each is
// described in `problems` as "FILE:LINE: what". Handles opened before are closed.
void RegistryAttach(const std::string& path, std::vector<std::string>* problems);

// When the attached file could not all be read: the copy of it kept as it was read (its path;
// the file's own path when no copy could be made). Empty when the whole file was read.
std::string RegistryDamage();

// Writes what is pending, closes every handle and forgets the hive.
void RegistryDetach();

// The hive as REGEDIT4 text, exactly as it is written to the file.
std::string RegistryText();

// Whether the user may change the machine's keys (default yes; reset when a hive is attached).
// Without the right, opening or creating a key under HKEY_LOCAL_MACHINE for more than reading
// fails with ERROR_ACCESS_DENIED, as for a user who is not an administrator; handles opened
// before keep their access.
void RegistrySetMachineWriteAccess(bool granted);

// Number of open key handles (the predefined roots are not counted).
size_t RegistryOpenHandleCount();

} // namespace qxhost

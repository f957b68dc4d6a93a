// How the machine hands its hive file to the registry, and what the tools read back.
#pragma once
#include <string>
#include <vector>

namespace qxhost {

// Loads the hive from `path` (a missing file is an empty hive) and from then on writes it back
// there with every change, before the change's call returns: a temporary file, flushed to disk,
// renamed over the old one, so a kill at any moment leaves the old hive or the new one. A change
// the file cannot take is refused (its call fails with ERROR_REGISTRY_IO_FAILED) and the hive
// stays as the file holds it. Malformed lines, an empty file and one cut short are described in
// `problems` as "FILE:LINE: what" and skipped. Handles opened before are closed.
void RegistryAttach(const std::string& path, std::vector<std::string>* problems);

// The changes refused since the hive was attached because its file could not be written, and
// why the first was; kept after RegistryDetach until the next attach.
struct RegistrySaveFailures {
    unsigned refused = 0;
    std::string first;
};
RegistrySaveFailures RegistryUnsaved();

// The tests' fault point (qxkernel::FailNthCall): every write of the hive's file counts a call;
// one made to fail fails as a full disk does, once the temporary file was written.
constexpr const char* FAULT_HIVE_SAVE = "hive save";

// When the attached file could not all be read: the copy of it kept as it was read (its path;
// the file's own path when no copy could be made). Empty when the whole file was read.
std::string RegistryDamage();

// Closes every handle and forgets the hive (nothing is pending: every change was written).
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

// The installer's settings import. An installer hands the applet profiles by writing them under
// HKEY_LOCAL_MACHINE "Software\<brand>\Settings" before the applet runs; every adapter-list build
// that finds an adapter imports them into the selected adapter's profile store, applies the
// chosen profile to every adapter, and deletes the key, so it is imported once.
//
// The import key:
//   Silent              number, 0   non-zero: no configuration dialog after this import
//   Overwrite           number, 0   non-zero: an existing profile starts from the defaults
//   DELETE_ALL_ENTRIES  number, 0   non-zero: every stored profile is deleted first
//   Active_Profile      number, -1  index NN of the Profile_NN entry to activate
//   Profile_01 ...      text        names of the profiles; the list ends at the first gap
//   <name>\             one subkey per profile with its values under their import names
//                       (else their registry names), or the WEP keys Key_01..Key_04 with
//                       Key_Transmit 1..4 in place of a stored key text
//
// Everything in the key is outside input. A value the profile cannot take (a key of the wrong
// length or form, a key text that is not one this package wrote) is refused and reported in
// the debug output; the other values are still imported. The key is deleted whatever the import
// made of it, so keys never stay there in the clear.
#pragma once
#include <stddef.h>
#include <windows.h>

#include "profile_values.h"

#define IMPORT_KEY "Software\\" QX_BRAND "\\Settings"
#define IMPORT_PROFILE_ENTRIES 100

// Imports the key when there is one and answers the show-dialog flag: 1 to open the
// configuration on a double click, 0 after an import that asked for Silent. Every list build
// sets it: with no import key it is 1 again, so a Silent import holds only for the entry that
// imported it. Runs on the selected adapter.
int ImportSettings();
int ShowDialogFlag();
void SetShowDialogFlag(int flag);

// Imports the profile `name` from its subkey of the import key into the selected adapter's
// store: the profile number that holds it now, or -1 when the store is full.
int ImportProfile(const char* name, int overwrite);
// Builds the key text from the subkey's Key_01..Key_04 and Key_Transmit into `out` (room for
// KEY_TEXT_LENGTH + 1): non-zero when the transmit key was taken and the text built.
int ImportKeys(const char* name, char* out, size_t size);

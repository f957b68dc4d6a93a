// The system's network adapters that belong to the package: the subkeys of the network class
// key whose "VendorDescription" is a non-empty text, enumerated one by one, and the one the
// caller selected (the current NIC).
#pragma once
#include <windows.h>

#include "qx_typed.h"

extern "C" {
// Name holds more than 32 bytes; *Size is its capacity and becomes the name's length.
__declspec(dllexport) int WINAPI QXFirstNICGet(char* Name, unsigned* Size);
__declspec(dllexport) int WINAPI QXNextNICGet(char* Name, unsigned* Size);
// Val holds more than 8 bytes.
__declspec(dllexport) int WINAPI QXCurrentNICGet(char* Val, unsigned* Size);
// Size at most 8: the subkey names are four digits.
__declspec(dllexport) int WINAPI QXCurrentNICSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXCurrentNICInfoGet(CurrentNICInfoBuffer* Val);
}

// Longest current-NIC name.
#define CURRENT_NIC_MAX 8

// The network class key of this OS type.
const char* NicClassKeyGet();

// QX_SUCCESS when subkey `name` of the class key has a non-empty "VendorDescription", else
// QX_DATA_NOT_AVAILABLE (also for a name that is not a single subkey name).
int IsThisOurNic(const char* name);

// Reads value `value` of the class key's subkey `nic` into Val: at most min(*Size, 128) bytes,
// terminated when room remains; *Size becomes the text's length (a missing value is empty).
int QXNICAnyGet(const char* nic, const char* value, char* Val, unsigned* Size);

// The enumeration and selection as at load. For tests.
void NicResetForTest();

// The keys of the profile record and their exports: the key record with its stored text, the
// key buffer of the typed-buffer exports, and the checks of keys in ASCII and HEX form. No
// export ever hands a key character out: every one it returns is replaced by '*'. Nothing here
// writes a key, a key text or a key buffer to the trace.
#pragma once
#include <windows.h>

#include <stdint.h>

#include "qx_keytext.h"
#include "qx_typed.h"

// Room of a text field of the profile record (255 characters and the terminator).
#define PROFILE_TEXT_SIZE 256

// The key fields of the profile record (recEncryption and szEncryption). The profile store
// reads and writes the record's keys only through ProfileKeys(); both start as the empty key
// record and its text, KEY_TEXT_DEFAULT.
struct ProfileKeyFields {
    KeyRecord recEncryption;
    char szEncryption[PROFILE_TEXT_SIZE];
};
ProfileKeyFields& ProfileKeys();

// The typed buffer of the key exports (KeyBuffer, qx_typed.h): header {type 12, size 160}, form,
// transmit index, four keys as text.
static_assert(TYPED_NUM_KEYS == MAX_NUM_KEYS, "the key buffer holds every key of the record");

// Traced checks of one key: 0 when valid, else QX_INVALID_PARAMETER.
int IsAsc(const char* key, unsigned len);
int IsHex(const char* key, unsigned len);
// The form, index and keys of a buffer: 0 when they can be stored.
int ValidEncryptionData(const KeyBuffer* Val);
// Record -> buffer (keys as text, HEX when any key is not printable) and buffer -> record. The
// buffer must have passed ValidEncryptionData. SetEncryptionData keeps the record's enabled
// switch: changing keys does not switch encryption on or off.
int GetEncryptionData(KeyBuffer* Val, const KeyRecord* record);
int SetEncryptionData(const KeyBuffer* Val, KeyRecord* record);

extern "C" {
__declspec(dllexport) int WINAPI QXCurrentProfileEncryptedGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXCurrentProfileEncryptedSet(const char* Val, unsigned Size);
__declspec(dllexport) int WINAPI QXCurrentProfileEncryptionGet(KeyBuffer* Val);
__declspec(dllexport) int WINAPI QXCurrentProfileEncryptionSet(const KeyBuffer* Val);
__declspec(dllexport) int WINAPI QXCurrentProfileEncryptionEnabledGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentProfileEncryptionEnabledSet(int Val);
__declspec(dllexport) int WINAPI QXCurrentProfileEncryptionActiveKeyGet(int* Val);
__declspec(dllexport) int WINAPI QXCurrentProfileEncryptionActiveKeySet(int Val);
__declspec(dllexport) int WINAPI
    QXCurrentProfileEncryptionKeyGet(int KeyNum, int* AscHex, char* KeyVal, unsigned* KeyLen);
__declspec(dllexport) int WINAPI
    QXCurrentProfileEncryptionKeySet(int KeyNum, int AscHex, const char* KeyVal, unsigned KeyLen);
}

// The key fields as at load. For tests.
void ProfileKeysResetForTest();

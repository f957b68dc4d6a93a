// Registry operations every tool of the package uses. Each opens its key, does one thing and
// closes it again, so callers never hold keys. Every caller passes HKEY_LOCAL_MACHINE.
#pragma once
#include <windows.h>

// The most any single value read takes, whatever the caller's buffer.
#define REG_READ_MAX 259
// A buffer that holds any value RegReadValue gives, with room for a terminator.
#define REG_READ_BUFFER (REG_READ_MAX + 1)

// 1 when written, else 0. The key is created when missing. The text is stored as REG_SZ with
// its terminator.
int RegWriteStringValue(HKEY root, LPCSTR path, LPCSTR name, LPCSTR text);
// 1 when written, else 0. The key is created when missing.
int RegWriteDwordValue(HKEY root, LPCSTR path, LPCSTR name, DWORD value);

// Reads a value of any type, at most REG_READ_MAX bytes and never more than `size`: 1 when
// read, 0 when missing or when it does not fit. Text values (REG_SZ, REG_EXPAND_SZ,
// REG_MULTI_SZ) always come back terminated, even when stored without a terminator.
// `length` (optional) receives the number of bytes read.
int RegReadValue(HKEY root, LPCSTR path, LPCSTR name, void* buffer, DWORD size,
                 DWORD* length = nullptr);

// Reads a number stored either way: REG_SZ from its leading decimal text (blanks, an optional
// sign, digits), any other type as its first four bytes (zero-extended when shorter).
int RegReadDwordValue(HKEY root, LPCSTR path, LPCSTR name, DWORD* value);

// 1 when the value was deleted, else 0. The key is created when missing; when it cannot be
// opened its error becomes the thread's last error.
int RegDeleteNamedValue(HKEY root, LPCSTR path, LPCSTR name);

// Deletes a key with all its subkeys, deepest first. A null or empty path is ERROR_BADKEY,
// never the root itself. Answers the system's error code (ERROR_SUCCESS when deleted).
LONG RegDeleteKeyTree(HKEY root, LPCSTR path);

// System error code of opening the key for reading (ERROR_SUCCESS when it exists).
LONG RegKeyExists(HKEY root, LPCSTR path);

// System error code of enumerating the value or subkey at `index`; the name (at most `size`
// characters with its terminator) is written into `name`.
LONG RegEnumValueName(HKEY root, LPCSTR path, DWORD index, LPSTR name, DWORD size);
LONG RegEnumSubkeyName(HKEY root, LPCSTR path, DWORD index, LPSTR name, DWORD size);

// Converts the leading decimal text of a stored number the way RegReadDwordValue does: blanks,
// an optional sign, then digits up to the first other character. Magnitudes beyond 32 bits
// saturate, so a number written as "%lu" always reads back the same.
DWORD RegTextToDword(const char* text);

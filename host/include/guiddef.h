/*
 * Defines the 16-byte GUID record (4 + 2 + 2 + 8, without padding), unless GUID_DEFINED shows that
 * another header already has.
 */
#pragma once
#include "windef.h"

#ifndef GUID_DEFINED
#define GUID_DEFINED
typedef struct _GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
} GUID;
#endif
typedef const GUID* LPCGUID;

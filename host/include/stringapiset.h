// Code page conversions. The system's ANSI code page here is Windows-1252.
#pragma once
#include "windef.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_UTF8 65001

QX_EXTERN_C_BEGIN
// CP_ACP only (other code pages: 0 with ERROR_INVALID_PARAMETER). A length of -1 converts up to
// and with the terminating zero; a room of 0 answers the length needed.
WINBASEAPI int WINAPI MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr,
                                          int cbMultiByte, LPWSTR lpWideCharStr, int cchWideChar);
WINBASEAPI int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr,
                                          int cchWideChar, LPSTR lpMultiByteStr, int cbMultiByte,
                                          LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);
QX_EXTERN_C_END

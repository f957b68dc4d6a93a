// kernel32: debugger output.
#pragma once
#include "windef.h"

QX_EXTERN_C_BEGIN
// The text goes to the machine's log, where a debugger would show it.
WINBASEAPI void WINAPI OutputDebugStringA(LPCSTR lpOutputString);
QX_EXTERN_C_END

#define OutputDebugString OutputDebugStringA

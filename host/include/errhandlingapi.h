/*
 * Declares the calls that read and set the calling thread's last-error code; read it straight
 * after a failure, before another call replaces it.
 */
#pragma once
#include "windef.h"
QX_EXTERN_C_BEGIN
WINBASEAPI DWORD WINAPI GetLastError(void);
WINBASEAPI void WINAPI SetLastError(DWORD dwErrCode);
QX_EXTERN_C_END

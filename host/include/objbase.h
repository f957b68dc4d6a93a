// ole32: COM's start and end in a thread, and objects created by class id.
#pragma once
#include <windows.h>

#include "objidl.h"
#include "unknwn.h"

#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_ALL 0x17

#define COINIT_APARTMENTTHREADED 0x2
#define COINIT_MULTITHREADED 0x0

#define STGM_READ 0x00000000L

#define REGDB_E_CLASSNOTREG ((HRESULT)0x80040154L)
#define CLASS_E_NOAGGREGATION ((HRESULT)0x80040110L)
#define CO_E_NOTINITIALIZED ((HRESULT)0x800401F0L)
#define RPC_E_CHANGED_MODE ((HRESULT)0x80010106L)

#ifdef __cplusplus
QX_EXTERN_C_BEGIN
// S_OK for the first call of a thread, S_FALSE for a nested one; each success needs its
// CoUninitialize.
HRESULT WINAPI CoInitialize(LPVOID pvReserved);
HRESULT WINAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
void WINAPI CoUninitialize();
// The in-process classes of the system's modules; CO_E_NOTINITIALIZED in a thread without
// CoInitialize, REGDB_E_CLASSNOTREG for a class no module serves.
HRESULT WINAPI CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext,
                                REFIID riid, LPVOID* ppv);
QX_EXTERN_C_END
#endif

// The setup API subset of device installation: device information sets and the device's registry
// keys, and what a co-installer is called with.
#pragma once
#include "guiddef.h"
#include "winreg.h"

typedef PVOID HDEVINFO;

typedef struct _SP_DEVINFO_DATA {
    // Must hold sizeof(SP_DEVINFO_DATA) before the record is passed in, even when the call is to
    // fill the rest.
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef UINT DI_FUNCTION;

typedef struct _COINSTALLER_CONTEXT_DATA {
    // FALSE on the call before the install function is carried out, TRUE on the one after it.
    // InstallResult has meaning only in the second, and PrivateData carries the co-installer's own
    // state from the first to the second.
    BOOL PostProcessing;
    DWORD InstallResult;
    PVOID PrivateData;
} COINSTALLER_CONTEXT_DATA, *PCOINSTALLER_CONTEXT_DATA;

// Install function codes.
#define DIF_SELECTDEVICE 0x00000001
// Function codes are compared whole, not tested as bits: 0x15 shares bits with others but is a
// single request.
#define DIF_INSTALLDEVICE 0x00000002
#define DIF_REMOVE 0x00000005
#define DIF_REGISTER_COINSTALLERS 0x00000022
#define DIF_INSTALLDEVICEFILES 0x00000015
#define DIF_INSTALLINTERFACES 0x00000020
#define DIF_NEWDEVICEWIZARD_FINISHINSTALL 0x0000001E

// Scopes and kinds of a device's registry keys.
#define DICS_FLAG_GLOBAL 0x00000001
#define DICS_FLAG_CONFIGSPECIFIC 0x00000002
#define DIREG_DEV 0x00000001
#define DIREG_DRV 0x00000002
#define DIREG_BOTH 0x00000004

// Setup's own error codes.
#define ERROR_KEY_DOES_NOT_EXIST 0xE0000204L
// Bit 29 is set in both codes, which keeps them apart from the system's own error numbers.
#define ERROR_NO_SUCH_DEVINST 0xE000020BL

QX_EXTERN_C_BEGIN
WINBASEAPI HDEVINFO WINAPI SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HWND hwndParent);
WINBASEAPI BOOL WINAPI SetupDiOpenDeviceInfoA(HDEVINFO DeviceInfoSet, PCSTR DeviceInstanceId,
                                              HWND hwndParent, DWORD OpenFlags,
                                              PSP_DEVINFO_DATA DeviceInfoData);
// RequiredSize receives the length needed, so a caller can ask with no buffer first and then
// allocate.
WINBASEAPI BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet,
                                                   PSP_DEVINFO_DATA DeviceInfoData,
                                                   PSTR DeviceInstanceId,
                                                   DWORD DeviceInstanceIdSize, PDWORD RequiredSize);
// Ends a set from SetupDiCreateDeviceInfoList; its SP_DEVINFO_DATA records are of no use
// afterwards.
WINBASEAPI BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
// Failure is INVALID_HANDLE_VALUE, not null, so a null test misses it. The caller closes the key
// with RegCloseKey. HwProfile matters only with DICS_FLAG_CONFIGSPECIFIC.
WINBASEAPI HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                            DWORD Scope, DWORD HwProfile, DWORD KeyType,
                                            REGSAM samDesired);
WINBASEAPI BOOL WINAPI SetupDiDeleteDevRegKey(HDEVINFO DeviceInfoSet,
                                              PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope,
                                              DWORD HwProfile, DWORD KeyType);
QX_EXTERN_C_END
#define SetupDiOpenDeviceInfo SetupDiOpenDeviceInfoA
#define SetupDiGetDeviceInstanceId SetupDiGetDeviceInstanceIdA

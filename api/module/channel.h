// The request channel client: one UilContext per open channel to the driver's device, and the
// operations that open it, connect and disconnect, and carry get, put, action and diagnostic
// frame requests. Every operation answers a request-channel code (UIL_…).
//
// Wire: each request is one DeviceIoControl with IOCTL_NDIS_QUERY_GLOBAL_STATS, the 4-byte
// OID_UIL_REQUEST as input and one 8204-byte UilRequest as output; the driver answers in the
// same block. No request allocates: both blocks live in the context.
#pragma once
#include <windows.h>

#include "qx_ltv.h"
#include "qx_uil.h"

// Fixed text fields of the context.
#define UIL_TEXT_SIZE 260
#define UIL_VXD_NAME_SIZE 32
#define UIL_KEY_PATH_SIZE 128
#define UIL_PRODUCT_CODE_SIZE 4

// Numbers of the open paths, kept in the open flag (only zero or nonzero is examined).
#define UIL_OPEN_PATH_VXD 41
#define UIL_OPEN_PATH_NT4 52
#define UIL_OPEN_PATH_NT5 48

// Connect attempts while the driver answers that another program holds it, and the pause
// after each.
#define UIL_IN_USE_ATTEMPTS 3
#define UIL_IN_USE_PAUSE_MS 100

struct UilContext {
    char DeviceName[UIL_TEXT_SIZE];     // NetCfgInstanceId, or the NT 4 service name
    char DosTarget[UIL_TEXT_SIZE];      // "\Device\" + device name (NT 4)
    char DevicePath[UIL_TEXT_SIZE];     // the path opened: "\\.\" + device or VxD name
    char DosQueryAnswer[UIL_TEXT_SIZE]; // what the DOS-device query answered (NT 4)
    BYTE DosDefinedHere;                // an NT 4 open attempt defined the DOS device
    DWORD BytesReturned;                // byte count of the last connect call
    DWORD ObjectId;                     // OID_UIL_REQUEST, the input of every call
    UilRequest ConnectBlock;            // connect of open and attach, disconnect of detach
    char VxdName[UIL_VXD_NAME_SIZE];    // Windows 95/98/Me only
    char AdapterKeyPath[UIL_KEY_PATH_SIZE];
    char ProductCode[UIL_PRODUCT_CODE_SIZE];
    UilRequest RequestBlock; // get, put, action, diagnostic frame and the final disconnect
    // The five fields a disconnect or close clears together.
    DWORD OpenFlag;          // 0, or the UIL_OPEN_PATH_… that connected
    DWORD BlockedFlag;       // 1 after a successful block action, 0 after an unblock
    HANDLE Device;           // the opened device, or INVALID_HANDLE_VALUE
    DWORD DosDeviceToRemove; // DosDefinedHere as it stood when the connect succeeded
    DWORD AttachCount;       // connects sent since the last detach or disconnect
    DWORD OpenResult;        // channel code of the open step; 0 = usable
};

// One supplier range the client accepts: a driver of `Variant` whose range meets
// [Bottom, Top].
struct UilVariantRange {
    WORD Variant;
    WORD Bottom;
    WORD Top;
};
extern const UilVariantRange DriverVariantTable[];
#define UIL_DRIVER_VARIANT_COUNT 5

// Opens the adapter's device (by the OS type), connects, checks the driver's variant and
// detaches again, so that the context comes back open but not attached. 0: usable. 66: no
// device, *context is null. Any other code: *context is kept with that open result for the
// caller to close; nothing of it holds the device or the driver's connection.
int UilSessionOpen(const char* adapterKeyPath, const char* productCode, UilContext** context);
int UilSessionAttach(UilContext* context);
int UilSessionDetach(UilContext* context);
// Reads the record of the caller's type into the caller's LTV, whose L is its capacity.
int UilSessionGetInfo(UilContext* context, Ltv* ltv);
int UilSessionPutInfo(UilContext* context, Ltv* ltv);
int UilSessionAction(UilContext* context, int code);
// `frame` may be null (nothing is copied); at most UIL_MAX_FRAME_BYTES are sent.
int UilSessionSendDiagMsg(UilContext* context, const void* frame, unsigned count, int type);
int UilSessionDisconnect(UilContext* context);
// Frees the context and sets *context to null. Does not remove a DOS device definition.
int UilSessionClose(UilContext** context);

// The system call on `block`: clears its result word, sends it, answers the result word, or
// UIL_ERR_NO_DRV when the call fails. *size (optional) gets the byte count returned.
int UilIoctl(UilContext* context, DWORD* size, UilRequest* block);

// Steps of the open, for the tests and the global connect.
int UilOpenDevice(UilContext* context);
int UilCheckDriverVariant(UilContext* context);

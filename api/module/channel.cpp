// The request channel client. See channel.h for the wire; the driver serves one request at a
// time and one connection at a time, answering a second connect with UIL_ERR_IN_USE.
#include "channel.h"

#include <windows.h>
#include <winioctl.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "adapters.h"
#include "os.h"
#include "qx_records.h"
#include "qx_status.h"
#include "registry.h"

const UilVariantRange DriverVariantTable[UIL_DRIVER_VARIANT_COUNT] = {
    {41, 8, 8}, {46, 8, 8}, {48, 8, 8}, {51, 8, 8}, {52, 8, 8},
};

namespace {

void CopyText(char* dst, size_t size, const char* src) {
    snprintf(dst, size, "%s", src != nullptr ? src : "");
}

// The system call itself; false when it failed.
bool SendBlock(UilContext* context, UilRequest* block, DWORD* size) {
    DWORD returned = 0;
    BOOL ok =
        DeviceIoControl(context->Device, IOCTL_NDIS_QUERY_GLOBAL_STATS, &context->ObjectId,
                        sizeof(context->ObjectId), block, sizeof(UilRequest), &returned, nullptr);
    if (size != nullptr)
        *size = returned;
    return ok != FALSE;
}

// Connect, detach and disconnect preset UIL_ERR_NSTL so that a driver that never answers is
// not taken for one that agreed. The preset travels as set, and a failed call answers it
// whatever the block holds: the driver clears the result word before it checks the length.
int SendPresetBlock(UilContext* context, UilRequest* block) {
    if (!SendBlock(context, block, nullptr))
        block->Result = UIL_ERR_NSTL;
    return block->Result;
}

void CloseDevice(UilContext* context) {
    if (context->Device != INVALID_HANDLE_VALUE)
        CloseHandle(context->Device);
    context->Device = INVALID_HANDLE_VALUE;
}

void RemoveDosDefinition(UilContext* context) {
    Nt4RemoveDosDevice(context->DeviceName, context->DosTarget);
}

// The five fields after the request block, and the block itself.
void ClearConnection(UilContext* context) {
    memset(&context->RequestBlock, 0, sizeof(context->RequestBlock));
    context->OpenFlag = 0;
    context->BlockedFlag = 0;
    context->DosDeviceToRemove = 0;
    context->AttachCount = 0;
    context->Device = INVALID_HANDLE_VALUE;
}

// The connect that follows every device open, on the connect block. The result word goes out
// cleared, as UilIoctl sends it; the open attempt reads the driver's answer from the block. A
// call that failed leaves UIL_ERR_NSTL there, so that the VxD path, which does not look at the
// call, never reads the cleared word as the driver's consent.
bool SendOpenConnect(UilContext* context) {
    UilRequest* b = &context->ConnectBlock;
    b->Function = UIL_FUN_CONNECT;
    b->Record.L = UIL_CONNECT_L;
    b->Record.T = 0;
    b->Result = 0;
    if (SendBlock(context, b, &context->BytesReturned))
        return true;
    b->Result = UIL_ERR_NSTL;
    return false;
}

HANDLE OpenPath(UilContext* context, const char* name) {
    if (!FormatDevicePath(name, context->DevicePath, sizeof(context->DevicePath)))
        return INVALID_HANDLE_VALUE;
    return CreateFileA(context->DevicePath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       nullptr, OPEN_EXISTING, 0, nullptr);
}

// Windows 2000/XP: "\\.\" + the adapter's NetCfgInstanceId.
HANDLE OpenDeviceNt5(UilContext* context) {
    char id[REG_READ_BUFFER] = {};
    if (!RegReadValue(HKEY_LOCAL_MACHINE, context->AdapterKeyPath, "NetCfgInstanceId", id,
                      sizeof(id) - 1))
        return INVALID_HANDLE_VALUE;
    CopyText(context->DeviceName, sizeof(context->DeviceName), id);
    HANDLE device = OpenPath(context, context->DeviceName);
    if (device == INVALID_HANDLE_VALUE)
        return INVALID_HANDLE_VALUE;
    context->Device = device;
    if (!SendOpenConnect(context)) {
        CloseDevice(context);
        return INVALID_HANDLE_VALUE;
    }
    context->AttachCount++;
    return device;
}

// NT 4: the driver's service name, reached through a DOS device the tools define when the
// system has none of that name.
HANDLE OpenDeviceNt4(UilContext* context) {
    if (!ServiceNameFromKeyPath(context->AdapterKeyPath, context->DeviceName,
                                sizeof(context->DeviceName)))
        return INVALID_HANDLE_VALUE;
    BYTE definedNow = 0;
    if (!Nt4PrepareDosDevice(context->DeviceName, context->DosTarget, context->DosQueryAnswer,
                             UIL_TEXT_SIZE, &definedNow))
        return INVALID_HANDLE_VALUE;
    // A name that exists is not ours, unless an earlier attempt of this open defined it: a
    // retry after "in use" finds its own definition and must still remove it later.
    if (definedNow)
        context->DosDefinedHere = 1;
    HANDLE device = OpenPath(context, context->DeviceName);
    if (device != INVALID_HANDLE_VALUE) {
        context->Device = device;
        if (SendOpenConnect(context)) {
            context->AttachCount++;
            return device;
        }
        CloseDevice(context);
    }
    if (context->DosDefinedHere) {
        RemoveDosDefinition(context);
        context->DosDefinedHere = 0;
    }
    return INVALID_HANDLE_VALUE;
}

// Windows 95/98/Me: the companion VxD, or the same name with "51" after the product code.
HANDLE OpenDeviceVxd(UilContext* context) {
    HANDLE device = OpenPath(context, context->VxdName);
    if (device == INVALID_HANDLE_VALUE) {
        char fallback[UIL_VXD_NAME_SIZE];
        if (!VxdFallbackName(context->VxdName, context->ProductCode, fallback, sizeof(fallback)))
            return INVALID_HANDLE_VALUE;
        device = OpenPath(context, fallback);
        if (device == INVALID_HANDLE_VALUE)
            return INVALID_HANDLE_VALUE;
    }
    context->Device = device;
    // The VxD path does not examine the call: the connect's answer decides.
    SendOpenConnect(context);
    context->AttachCount++;
    return device;
}

// A failed open must not keep what it took: the driver's single connection when the connect
// was accepted, the device handle, and a DOS device defined for this open.
void ReleaseFailedOpen(UilContext* context, bool connected) {
    if (connected && context->Device != INVALID_HANDLE_VALUE) {
        UilRequest* b = &context->RequestBlock;
        b->Handle = context->ConnectBlock.Handle;
        b->Result = UIL_ERR_NSTL;
        b->Function = UIL_FUN_DISCONNECT;
        b->Record.L = 0;
        b->Record.T = 0;
        SendPresetBlock(context, b);
    }
    CloseDevice(context);
    if (context->DosDefinedHere)
        RemoveDosDefinition(context);
    context->DosDefinedHere = 0;
    ClearConnection(context);
}

// Copies the driver's answer back into the caller's record: L, T and the value words, no more
// than the caller's L, the answer's L and what the block can hold.
void CopyAnswer(Ltv* ltv, const UilRequest* block, WORD callerL) {
    DWORD n = block->Record.L;
    if (n > callerL)
        n = callerL;
    if (n > UIL_MAX_RECORD_L)
        n = UIL_MAX_RECORD_L;
    memcpy(ltv, &block->Record, LtvBlockBytes(n));
    ltv->L = static_cast<WORD>(n);
}

} // namespace

int UilIoctl(UilContext* context, DWORD* size, UilRequest* block) {
    block->Result = 0;
    if (!SendBlock(context, block, size))
        return UIL_ERR_NO_DRV;
    return block->Result;
}

int UilCheckDriverVariant(UilContext* context) {
    // Role, interface id, then the first (variant, bottom, top) triple.
    LtvBuffer<5> range{};
    range.Record.L = 6;
    range.Record.T = CFG_DRV_SUP_RANGE;
    int result = UilSessionGetInfo(context, &range.Record);
    if (result != UIL_SUCCESS)
        return result;
    if (range.Record.L < 6)
        return UIL_ERR_INCOMP_DRV; // no triple at all
    WORD variant = range.Record.Value[2];
    WORD bottom = range.Record.Value[3];
    WORD top = range.Record.Value[4];
    for (const UilVariantRange& e : DriverVariantTable)
        if (e.Variant == variant && e.Bottom <= top && e.Top >= bottom)
            return UIL_SUCCESS;
    return UIL_ERR_INCOMP_DRV;
}

int UilOpenDevice(UilContext* context) {
    int os = ModuleOSType();
    for (int attempt = 1;; ++attempt) {
        context->RequestBlock.Handle = 0;
        context->DosDeviceToRemove = 0;
        HANDLE device = INVALID_HANDLE_VALUE;
        DWORD path = 0;
        if (OS_IS_WIN9X(os)) {
            device = OpenDeviceVxd(context);
            path = UIL_OPEN_PATH_VXD;
        } else if (os == OS_WINNT) {
            device = OpenDeviceNt4(context);
            path = UIL_OPEN_PATH_NT4;
        } else if (os == OS_WIN2000 || os == OS_WIN2001) {
            device = OpenDeviceNt5(context);
            path = UIL_OPEN_PATH_NT5;
        }
        if (device == INVALID_HANDLE_VALUE)
            return UIL_ERR_NO_DRV;
        context->Device = device;
        int result = context->ConnectBlock.Result;
        if (result == UIL_SUCCESS) {
            context->RequestBlock.Handle = context->ConnectBlock.Handle;
            context->DosDeviceToRemove = context->DosDefinedHere;
            context->OpenFlag = path;
            break;
        }
        if (result == UIL_ERR_IN_USE) {
            Sleep(UIL_IN_USE_PAUSE_MS);
            CloseDevice(context);
            if (attempt < UIL_IN_USE_ATTEMPTS)
                continue;
            ReleaseFailedOpen(context, false);
            return UIL_ERR_IN_USE;
        }
        ReleaseFailedOpen(context, false);
        return result;
    }
    if (context->ConnectBlock.Handle == 0) {
        ReleaseFailedOpen(context, true);
        return UIL_ERR_NO_DRV;
    }
    int result = UilCheckDriverVariant(context);
    if (result != UIL_SUCCESS)
        ReleaseFailedOpen(context, true);
    return result;
}

int UilSessionOpen(const char* adapterKeyPath, const char* productCode, UilContext** context) {
    if (context == nullptr)
        return UIL_FAILURE;
    *context = nullptr;
    if (adapterKeyPath == nullptr)
        return UIL_FAILURE;
    UilContext* c = static_cast<UilContext*>(calloc(1, sizeof(UilContext)));
    if (c == nullptr)
        return UIL_FAILURE;
    *context = c;
    c->Device = INVALID_HANDLE_VALUE;
    c->ObjectId = OID_UIL_REQUEST;
    CopyText(c->AdapterKeyPath, sizeof(c->AdapterKeyPath), adapterKeyPath);
    CopyText(c->ProductCode, sizeof(c->ProductCode), productCode);

    int result = UIL_ERR_NO_DRV;
    if (OS_IS_WIN9X(ModuleOSType())) {
        for (int i = 0; i < VXD_NAME_COUNT; ++i) {
            if (!FormatVxdName(i, c->ProductCode, c->VxdName, sizeof(c->VxdName)))
                break;
            result = UilOpenDevice(c);
            if (result == UIL_SUCCESS || result == UIL_ERR_BUSY)
                break;
        }
    } else {
        c->VxdName[0] = '\0';
        result = UilOpenDevice(c);
    }
    c->OpenResult = static_cast<DWORD>(result);
    if (result == UIL_SUCCESS) {
        UilSessionDetach(c);
        return UIL_SUCCESS;
    }
    if (result == UIL_ERR_NO_DRV) {
        free(c);
        *context = nullptr;
    }
    return result;
}

int UilSessionAttach(UilContext* context) {
    if (context == nullptr)
        return UIL_FAILURE;
    if (context->OpenResult != UIL_SUCCESS)
        return static_cast<int>(context->OpenResult);
    UilRequest* b = &context->ConnectBlock;
    b->Result = UIL_ERR_NSTL;
    b->Function = UIL_FUN_CONNECT;
    b->Record.L = UIL_CONNECT_L;
    int result = SendPresetBlock(context, b);
    context->AttachCount++;
    return result;
}

int UilSessionDetach(UilContext* context) {
    if (context == nullptr || context->AttachCount == 0)
        return UIL_FAILURE;
    UilRequest* b = &context->ConnectBlock;
    DWORD handle = b->Handle;
    b->Result = UIL_ERR_NSTL;
    b->Function = UIL_FUN_DISCONNECT;
    int result = SendPresetBlock(context, b);
    b->Handle = handle; // the driver clears it; the next attach reconnects with it
    context->AttachCount = 0;
    return result;
}

int UilSessionGetInfo(UilContext* context, Ltv* ltv) {
    if (context == nullptr || ltv == nullptr)
        return UIL_FAILURE;
    UilRequest* b = &context->RequestBlock;
    WORD callerL = ltv->L;
    b->Function = UIL_FUN_GET_INFO;
    b->Record.L = callerL < UIL_MAX_RECORD_L ? callerL : UIL_MAX_RECORD_L;
    b->Record.T = ltv->T;
    if (callerL != 0) {
        // The first value words are parameters of the read (an offset, a count).
        DWORD words = LtvValueWords(callerL);
        if (words > UIL_GET_PARAMETER_WORDS)
            words = UIL_GET_PARAMETER_WORDS;
        memcpy(b->Record.Value, ltv->Value, 2 * words);
    }
    int result = UilIoctl(context, nullptr, b);
    if (result != UIL_SUCCESS && result != UIL_ERR_LEN)
        return result;
    CopyAnswer(ltv, b, callerL);
    return result;
}

int UilSessionPutInfo(UilContext* context, Ltv* ltv) {
    if (context == nullptr || ltv == nullptr)
        return UIL_FAILURE;
    if (context->OpenFlag == 0)
        return UIL_ERR_NO_DRV;
    UilRequest* b = &context->RequestBlock;
    WORD callerL = ltv->L;
    WORD l = callerL < UIL_MAX_RECORD_L ? callerL : UIL_MAX_RECORD_L;
    b->Function = UIL_FUN_PUT_INFO;
    b->Record.L = l;
    b->Record.T = ltv->T;
    memcpy(b->Record.Value, ltv->Value, 2 * LtvValueWords(l));
    int result = UilIoctl(context, nullptr, b);
    if (result == UIL_SUCCESS || result == UIL_ERR_LEN)
        CopyAnswer(ltv, b, callerL);
    return result;
}

int UilSessionAction(UilContext* context, int code) {
    if (context == nullptr)
        return UIL_FAILURE;
    if (context->OpenFlag == 0)
        return UIL_ERR_NO_DRV;
    if (!UilClientAcceptsAction(code))
        return UIL_FAILURE;
    UilRequest* b = &context->RequestBlock;
    b->Function = UIL_FUN_ACTION;
    b->Record.L = UIL_ACTION_L;
    b->Record.T = static_cast<WORD>(code);
    int result = UilIoctl(context, nullptr, b);
    if (result != UIL_SUCCESS)
        return result;
    if (code == UIL_ACT_BLOCK)
        context->BlockedFlag = 1;
    else if (code == UIL_ACT_UNBLOCK)
        context->BlockedFlag = 0;
    return UIL_SUCCESS;
}

int UilSessionSendDiagMsg(UilContext* context, const void* frame, unsigned count, int type) {
    if (context == nullptr)
        return UIL_FAILURE;
    if (context->OpenFlag == 0)
        return UIL_ERR_NO_DRV;
    if (count > UIL_MAX_FRAME_BYTES)
        count = UIL_MAX_FRAME_BYTES;
    UilRequest* b = &context->RequestBlock;
    b->Function = UIL_FUN_SEND_DIAG_MSG;
    b->Record.L = static_cast<WORD>(count);
    b->Record.T = static_cast<WORD>(type);
    if (frame != nullptr)
        memcpy(UilFrameBytes(b), frame, count);
    return UilIoctl(context, nullptr, b);
}

int UilSessionDisconnect(UilContext* context) {
    if (context == nullptr)
        return UIL_FAILURE;
    if (context->OpenFlag != 0) {
        UilRequest* b = &context->RequestBlock;
        b->Result = UIL_ERR_NSTL;
        b->Function = UIL_FUN_DISCONNECT;
        b->Record.L = 0;
        b->Record.T = 0;
        // Whatever the driver says, the context lets go of the device: a driver that is gone
        // cannot hold this program's end of the connection.
        SendPresetBlock(context, b);
        context->AttachCount = 0;
        CloseDevice(context);
        if (context->DosDeviceToRemove)
            RemoveDosDefinition(context);
    }
    ClearConnection(context);
    return UIL_SUCCESS;
}

int UilSessionClose(UilContext** context) {
    if (context == nullptr || *context == nullptr)
        return UIL_FAILURE;
    UilContext* c = *context;
    if (c->AttachCount != 0)
        UilSessionDetach(c);
    // A failed open has let go of its device already; a usable one still holds it.
    CloseDevice(c);
    ClearConnection(c);
    free(c);
    *context = nullptr;
    return UIL_SUCCESS;
}

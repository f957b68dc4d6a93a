// The library's one connection to the driver and the apply rule. A client connects once and
// disconnects at the end, or calls a reading or writing export without connecting: that export
// then connects for the one call and disconnects again (AutoConnect).
//
// Writing a configuration record makes the driver apply the configuration to the card: at once,
// or, after QXApplySet (1), once at the end with QXApply (or QXReset). While an apply is pending
// the connection cannot be closed, so a deferred write is never lost by a disconnect.
#pragma once
#include <windows.h>

#include <stdint.h>

#include "qx_status.h"

extern "C" {
__declspec(dllexport) int WINAPI QXConnect();
__declspec(dllexport) int WINAPI QXDisconnect();
__declspec(dllexport) int WINAPI QXConnected();
__declspec(dllexport) int WINAPI QXApplySet(int Val);
__declspec(dllexport) int WINAPI QXApply();
__declspec(dllexport) int WINAPI QXReset();
__declspec(dllexport) int WINAPI QXBlock();
__declspec(dllexport) int WINAPI QXUnblock();
__declspec(dllexport) int WINAPI QXAttach();
__declspec(dllexport) int WINAPI QXDetach();
__declspec(dllexport) int WINAPI QXCreateFile();
__declspec(dllexport) int WINAPI QXCloseFile();
}

// 0 while connected, else QX_NOT_CONNECTED.
extern int Connected;
// 1: writes of records under the apply rule only mark the apply as pending.
extern int ApplySet;
// 1: a write left an apply pending.
extern int ApplyNeed;

// Whether a write of record type `type` makes the driver apply the configuration: the card's
// configuration records 0xFC00..0xFC7F except the desired network name, and the AP-mode and
// radio switches.
constexpr bool NeedsApply(uint16_t type) {
    return (type >= 0xFC00 && type <= 0xFC7F && type != 0xFC02) || type == 0x0901 || type == 0x0902;
}

// Connects for one operation when no connection is open. Failed() after construction: the
// connect failed (the library is left disconnected); the operation answers its own code. The
// destructor disconnects again when this call connected (a pending apply keeps it open).
class AutoConnect {
public:
    AutoConnect();
    ~AutoConnect();
    AutoConnect(const AutoConnect&) = delete;
    AutoConnect& operator=(const AutoConnect&) = delete;
    bool Failed() const { return failed_; }

private:
    bool connectedHere_ = false;
    bool failed_ = false;
};

// The connection state as at load. For tests that run many cases in one process.
void ConnectResetForTest();

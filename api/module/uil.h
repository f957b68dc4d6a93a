// The one global channel context of a program (the library, the utility). Global operations
// answer request-channel codes (UIL_…); a global operation with no global context answers
// UIL_FAILURE. The library's uil_ wrappers over it, which answer its result codes, are the
// library's own (api/uil_wrappers.h).
#pragma once
#include "channel.h"

// Opens and attaches the first adapter's channel as the global context. A context a
// previous connect left behind (usable or failed) is disconnected and freed first.
int UilOpenFirstAdapter(const char* productCode);
// EnumAdapters callback of UilOpenFirstAdapter: nonzero to go on with the next adapter.
int UilOpenAdapterCallback(const char* path, const char* name, int busKind);
// Disconnect and close of the global context; 0 when there is none.
int UilGlobalDisconnect();
int UilGlobalGetInfo(Ltv* ltv);
int UilGlobalPutInfo(Ltv* ltv);
int UilGlobalAction(int code);
int UilGlobalSendDiagMsg(const void* frame, unsigned count);
int UilGlobalAttach();
int UilGlobalDetach();
// Opens the first adapter and leaves it detached.
int UilGlobalCreateFile(const char* productCode);
// Closes the global context without a disconnect.
int UilGlobalCloseFile();

// The global context, or null.
UilContext* UilGlobalContext();

// The one global channel context of a program (the library, the utility) and the library's
// uil_ wrappers over it. Global operations answer request-channel codes (UIL_…); a global
// operation with no global context answers UIL_FAILURE. The wrappers answer API result codes.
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

// Library wrappers: 0 for channel code 0; any other code is logged and mapped by
// UilResultToStatus (65 -> QX_INCOMPATIBLE, 68 -> QX_IN_USE, else QX_GENERAL_ERROR).
int uil_connect(const char* productCode);
int uil_disconnect();
int uil_get_info(Ltv* ltv);
int uil_put_info(Ltv* ltv);
int uil_action(int code);
int uil_send_diag_msg(const void* frame, unsigned count);
int uil_attach();
int uil_detach();
int uil_create_file(const char* productCode);
int uil_close_file();

// Generic record access: any record read or written by its type, any action, and a diagnostic
// frame as the caller built it.
#pragma once
#include <windows.h>

#include "qx_ltv.h"

extern "C" {
// Val->L is the capacity in words; the answer may be shorter.
__declspec(dllexport) int WINAPI QXGenericGet(Ltv* Val);
// The apply rule of the record's type holds as for every other write.
__declspec(dllexport) int WINAPI QXGenericSet(Ltv* Val);
// Needs a connection; the channel refuses codes other than scan, block, unblock, reset, apply.
__declspec(dllexport) int WINAPI QXGenericAction(int Val);
// Needs a connection; at most 8192 bytes of the frame are sent.
__declspec(dllexport) int WINAPI QXGenericSendDiagMsg(const void* Val, unsigned Size);
}

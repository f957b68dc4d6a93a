// Diagnostic frames out and raw mailbox entries in: the frame sender, which completes a frame
// the caller left the addresses or the SNAP header of open, and the raw exports with the
// receive mode. The frame layout is in qx_diagframe.h.
//
// Calling order for raw frames: connect; QXReceiveModeSet with a mode 1..3 and the largest
// length to be read (this also blocks the driver's network traffic); any number of
// QXSendSet / QXReceiveGet; QXReceiveModeSet (0, …), which unblocks; disconnect.
#pragma once
#include <windows.h>

#include <stdint.h>

#include "qx_ltv.h"

extern "C" {
// Sends the frame of Size bytes (its length field must say Size - 14).
__declspec(dllexport) int WINAPI QXSendSet(unsigned char* Val, unsigned Size);
// One mailbox entry of any type into the record Val, whose capacity in bytes is *Len (at most
// the size announced with QXReceiveModeSet); *Len = its value bytes. No waiting.
__declspec(dllexport) int WINAPI QXReceiveGet(Ltv* Val, unsigned* Len);
// Receive mode 0..3 and the largest receive length.
__declspec(dllexport) int WINAPI QXReceiveModeSet(int Val, unsigned Size);
}

// The largest receive length the caller announced (0 until then).
extern unsigned RSize;

// The frame sender: checks the length field, fills a zero source address with the adapter's
// own and a zero SNAP area with the protocol's header (in the caller's frame), drains the
// mailbox so that the answer is not mistaken for an older entry, and sends the frame on the
// open connection.
int QXSendQMPData(uint8_t* buf, unsigned len);
// Writes the driver's receive mode and size (command record CFG_CMD_KTL).
int QXReceiveModeSetX(int mode, unsigned size);

void DiagResetForTest();

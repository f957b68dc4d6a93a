// The frame builder and parser: one global send frame and one global receive record, filled
// and read field by field, for callers that cannot lay out a diagnostic frame themselves. They
// write no trace of their own; QXXSendData and QXXReceiveData are traced through the exports
// they call. Pointers are the caller's to get right: these accessors do not test them.
//
// The frame's length field is big-endian, but QXXHeaderLengthSet stores its argument low byte
// first: a caller that wants the length n passes n with its two bytes exchanged, and
// QXXHeaderLengthGet hands the field back the same way.
#pragma once
#include <windows.h>

#include <stdint.h>

#include "qx_diagframe.h"
#include "qx_ltv.h"

extern "C" {
__declspec(dllexport) int WINAPI QXXInitSendData();
__declspec(dllexport) int WINAPI QXXHeaderDestAddrSet(const unsigned char* Val);
__declspec(dllexport) int WINAPI QXXHeaderSrcAddrSet(const unsigned char* Val);
__declspec(dllexport) int WINAPI QXXHeaderLengthSet(int Val);
__declspec(dllexport) int WINAPI QXXVersionSet(int Val);
__declspec(dllexport) int WINAPI QXXTypeSet(int Val);
__declspec(dllexport) int WINAPI QXXIDSet(int Val);
// Sends the first Size bytes of the send frame (all of it for 2258 or more).
__declspec(dllexport) int WINAPI QXXSendData(unsigned Size);

__declspec(dllexport) int WINAPI QXXInitReceiveData();
// One mailbox entry into the receive record; *Size is its capacity (cut to the record's 2308
// bytes and written back) and then its value bytes.
__declspec(dllexport) int WINAPI QXXReceiveData(unsigned* Size);
__declspec(dllexport) int WINAPI QXXRXHeaderSilenceGet(int* Val);
__declspec(dllexport) int WINAPI QXXRXHeaderSignalGet(int* Val);
__declspec(dllexport) int WINAPI QXXRXHeaderRateGet(int* Val);
__declspec(dllexport) int WINAPI QXXRXHeaderRxFlowGet(int* Val);
__declspec(dllexport) int WINAPI QXXHeaderDestAddrGet(unsigned char* Val);
__declspec(dllexport) int WINAPI QXXHeaderSrcAddrGet(unsigned char* Val);
__declspec(dllexport) int WINAPI QXXHeaderLengthGet(int* Val);
__declspec(dllexport) int WINAPI QXXVersionGet(int* Val);
__declspec(dllexport) int WINAPI QXXTypeGet(int* Val);
__declspec(dllexport) int WINAPI QXXIDGet(int* Val);
// Up to 32 name bytes of an echo reply (no terminator added); *Size is cut to 32.
__declspec(dllexport) int WINAPI QXXNameGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXXSignalGet(int* Val);
__declspec(dllexport) int WINAPI QXXSilenceGet(int* Val);
__declspec(dllexport) int WINAPI QXXRxFlowGet(int* Val);
__declspec(dllexport) int WINAPI QXXRateGet(int* Val);
__declspec(dllexport) int WINAPI QXXInfoGet(int* Val);
}

// The global frames, for tests.
uint8_t* FrameSendBytes();
const uint8_t* FrameReceiveBytes();
void FrameResetForTest();

// Identities of the components (card, firmware, driver, USB bridge and boot loader, this
// library) and the library's own name, as IdentityBuffer typed buffers (qx_typed.h). The
// record-based readers read the card's or the driver's identity record (L = 5: component id,
// variant, major, minor) and connect for the call when no connection is open.
#pragma once
#include <windows.h>

#include <stdint.h>

#include "qx_ltv.h"
#include "qx_typed.h"

extern "C" {
__declspec(dllexport) int WINAPI QXPRIIdentityGet(IdentityBuffer* Val);
__declspec(dllexport) int WINAPI QXNICIdentityGet(IdentityBuffer* Val);
__declspec(dllexport) int WINAPI QXSTAIdentityGet(IdentityBuffer* Val);
__declspec(dllexport) int WINAPI QXDRVIdentityGet(IdentityBuffer* Val);
__declspec(dllexport) int WINAPI QXUBIIdentityGet(IdentityBuffer* Val);
__declspec(dllexport) int WINAPI QXUDIIdentityGet(IdentityBuffer* Val);
__declspec(dllexport) int WINAPI QXDAIIdentityGet(IdentityBuffer* Val);
__declspec(dllexport) int WINAPI QXREGIdentityGet(IdentityBuffer* Val);
__declspec(dllexport) int WINAPI QXDAINameGet(char* Val, unsigned* Size);
__declspec(dllexport) int WINAPI QXComponentNameGet(int Comp, char* Val, unsigned* Size);
}

// The library's identity: its build's component id and variant, and the package's version.
IdentityBuffer DaiIdentity();

// Reads the identity record of `type` into Val (checked again here); the buffer is unchanged
// unless the read succeeds.
int QXIdentityBufferGet(IdentityBuffer* Val, uint16_t type);

// QX_COMPATIBLE when variant, major and minor agree (component ids are not compared),
// QX_INCOMPATIBLE naming the first difference, QX_INVALID_PARAMETER for a refused buffer.
int QXIdentityCheck(const IdentityBuffer* Id1, const IdentityBuffer* Id2);

// Value word i of an answer, 0 past the answer's length: a short answer never hands on words
// the driver did not write.
inline uint16_t AnswerWord(const Ltv& answer, uint32_t i) {
    return i < LtvValueWords(answer.L) ? answer.Value[i] : 0;
}

// Entry and exit trace of an export that hands its work to an internal reader.
#define TYPED_ENTER(name) QXLog("\n>>> entering %s ***\n", (name))
#define TYPED_LEAVE(name, text, code) TraceReturn((name), (text), (code), __LINE__)

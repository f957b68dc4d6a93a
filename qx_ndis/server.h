// The request channel (server.cpp): the tools' request blocks, OID_UIL_REQUEST.
#pragma once
#include <ndis.h>

struct AdapterContext;

// A connect takes over a connection whose holder has sent nothing for this long (100 ns units).
inline constexpr ULONGLONG CHANNEL_IDLE_TAKEOVER = 10ULL * 10000000ULL;

// Serves one request block of `length` bytes in place.
NDIS_STATUS ServeUilRequest(AdapterContext* adapter, PVOID buffer, ULONG length,
                            PULONG bytesWritten, PULONG bytesNeeded);
// Answers a request block with UIL_ERR_BUSY without serving it (a reset is in progress).
NDIS_STATUS AnswerUilBusy(PVOID buffer, ULONG length, PULONG bytesWritten, PULONG bytesNeeded);
// A fresh opaque connection handle for an adapter.
ULONG MakeChannelHandle(USHORT adapterIndex);

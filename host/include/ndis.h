// The NDIS 5 miniport interface: status values, handles, the 5.0 miniport characteristics,
// OIDs, packets and buffers, timers, work items, configuration parameters and the wrapper's
// functions. Declarations follow the public driver interface (names, types, constants,
// layouts); the behaviour lives in libqxhost (host/ndis).
//
// windows.h may be included in the same translation unit; every type both may declare is
// guarded by a QX_..._DEFINED macro, as in wdm.h.
#pragma once
#include "wdm.h"

#include <stdarg.h>

// ---------------------------------------------------------------------------------------------
// Basic types.

typedef PVOID NDIS_HANDLE, *PNDIS_HANDLE;
// Signed, so the 0xC... error codes become negative when cast, while the 0x0001... and 0x4001...
// codes stay positive. Compare with the named values, which carry the cast, rather than with bare
// hexadecimal constants.
typedef int NDIS_STATUS, *PNDIS_STATUS;
typedef ULONG NDIS_OID, *PNDIS_OID;
// Lengths count bytes, not characters, and Length leaves out the terminator.
// NDIS_STRING_CONST("abc") gives Length 6, MaximumLength 8 and a pointer to the literal, which
// must not be written to.
typedef UNICODE_STRING NDIS_STRING, *PNDIS_STRING;
typedef LARGE_INTEGER NDIS_PHYSICAL_ADDRESS, *PNDIS_PHYSICAL_ADDRESS;
// Unsigned, unlike NDIS_STATUS: these codes go to NdisWriteErrorLogEntry and are not return values
// of a handler.
typedef ULONG NDIS_ERROR_CODE, *PNDIS_ERROR_CODE;
// Because a buffer is an MDL, a packet's data is a chain of MDLs joined through Next, and each one
// describes only its own piece.
typedef MDL NDIS_BUFFER, *PNDIS_BUFFER;

// The counted wide strings NDIS takes are UTF-16 (WCHAR is char16_t here).
#define NDIS_STRING_CONST(x)                                                                       \
    { sizeof(u"" x) - sizeof(WCHAR), sizeof(u"" x), (PWSTR)u"" x }

// ---------------------------------------------------------------------------------------------
// Status values.

#define NDIS_STATUS_SUCCESS ((NDIS_STATUS)STATUS_SUCCESS)
// Neither success nor failure: the operation goes on after the return, and its buffers or packet
// stay in use until the matching completion call, such as NdisMSendComplete or
// NdisMQueryInformationComplete, reports the final status.
#define NDIS_STATUS_PENDING ((NDIS_STATUS)STATUS_PENDING)
#define NDIS_STATUS_NOT_RECOGNIZED ((NDIS_STATUS)0x00010001L)
#define NDIS_STATUS_NOT_COPIED ((NDIS_STATUS)0x00010002L)
#define NDIS_STATUS_NOT_ACCEPTED ((NDIS_STATUS)0x00010003L)
#define NDIS_STATUS_INDICATION_REQUIRED ((NDIS_STATUS)0x00010005L)

#define NDIS_STATUS_ONLINE ((NDIS_STATUS)0x40010003L)
#define NDIS_STATUS_RESET_START ((NDIS_STATUS)0x40010004L)
#define NDIS_STATUS_RESET_END ((NDIS_STATUS)0x40010005L)
#define NDIS_STATUS_MEDIA_CONNECT ((NDIS_STATUS)0x4001000BL)
#define NDIS_STATUS_MEDIA_DISCONNECT ((NDIS_STATUS)0x4001000CL)
// Comes with a status buffer. For 802.11 the buffer begins with NDIS_802_11_STATUS_INDICATION,
// whose StatusType tells the receiver how to read the rest.
#define NDIS_STATUS_MEDIA_SPECIFIC_INDICATION ((NDIS_STATUS)0x40010012L)
#define NDIS_STATUS_LINK_SPEED_CHANGE ((NDIS_STATUS)0x40010013L)

#define NDIS_STATUS_FAILURE ((NDIS_STATUS)STATUS_UNSUCCESSFUL)
#define NDIS_STATUS_RESOURCES ((NDIS_STATUS)STATUS_INSUFFICIENT_RESOURCES)
#define NDIS_STATUS_NOT_SUPPORTED ((NDIS_STATUS)STATUS_NOT_SUPPORTED)
#define NDIS_STATUS_CLOSING ((NDIS_STATUS)0xC0010002L)
#define NDIS_STATUS_BAD_VERSION ((NDIS_STATUS)0xC0010004L)
#define NDIS_STATUS_BAD_CHARACTERISTICS ((NDIS_STATUS)0xC0010005L)
#define NDIS_STATUS_ADAPTER_NOT_FOUND ((NDIS_STATUS)0xC0010006L)
#define NDIS_STATUS_OPEN_FAILED ((NDIS_STATUS)0xC0010007L)
#define NDIS_STATUS_DEVICE_FAILED ((NDIS_STATUS)0xC0010008L)
#define NDIS_STATUS_MULTICAST_FULL ((NDIS_STATUS)0xC0010009L)
#define NDIS_STATUS_REQUEST_ABORTED ((NDIS_STATUS)0xC001000CL)
#define NDIS_STATUS_RESET_IN_PROGRESS ((NDIS_STATUS)0xC001000DL)
#define NDIS_STATUS_INVALID_PACKET ((NDIS_STATUS)0xC001000FL)
#define NDIS_STATUS_ADAPTER_NOT_READY ((NDIS_STATUS)0xC0010011L)
#define NDIS_STATUS_INVALID_LENGTH ((NDIS_STATUS)0xC0010014L)
#define NDIS_STATUS_INVALID_DATA ((NDIS_STATUS)0xC0010015L)
#define NDIS_STATUS_BUFFER_TOO_SHORT ((NDIS_STATUS)0xC0010016L)
#define NDIS_STATUS_INVALID_OID ((NDIS_STATUS)0xC0010017L)
#define NDIS_STATUS_ADAPTER_REMOVED ((NDIS_STATUS)0xC0010018L)
#define NDIS_STATUS_UNSUPPORTED_MEDIA ((NDIS_STATUS)0xC0010019L)

// Error-log event codes.
#define NDIS_ERROR_CODE_RESOURCE_CONFLICT ((NDIS_ERROR_CODE)0xC0001388L)
#define NDIS_ERROR_CODE_OUT_OF_RESOURCES ((NDIS_ERROR_CODE)0xC0001389L)
#define NDIS_ERROR_CODE_HARDWARE_FAILURE ((NDIS_ERROR_CODE)0xC000138AL)
#define NDIS_ERROR_CODE_ADAPTER_NOT_FOUND ((NDIS_ERROR_CODE)0xC000138BL)
#define NDIS_ERROR_CODE_DRIVER_FAILURE ((NDIS_ERROR_CODE)0xC000138DL)
#define NDIS_ERROR_CODE_NETWORK_ADDRESS ((NDIS_ERROR_CODE)0xC0001390L)
#define NDIS_ERROR_CODE_UNSUPPORTED_CONFIGURATION ((NDIS_ERROR_CODE)0xC0001391L)
#define NDIS_ERROR_CODE_MISSING_CONFIGURATION_PARAMETER ((NDIS_ERROR_CODE)0xC0001393L)

// ---------------------------------------------------------------------------------------------
// Media, hardware status, attributes.

typedef enum _NDIS_MEDIUM {
    NdisMedium802_3 = 0,
    NdisMedium802_5 = 1,
    NdisMediumFddi = 2,
    NdisMediumWan = 3,
    NdisMediumLocalTalk = 4,
    NdisMediumDix = 5,
    NdisMediumArcnetRaw = 6,
    NdisMediumArcnet878_2 = 7,
    NdisMediumAtm = 8,
    NdisMediumWirelessWan = 9,
    NdisMediumIrda = 10,
    NdisMediumMax
} NDIS_MEDIUM,
    *PNDIS_MEDIUM;

typedef enum _NDIS_PHYSICAL_MEDIUM {
    NdisPhysicalMediumUnspecified = 0,
    NdisPhysicalMediumWirelessLan = 1,
} NDIS_PHYSICAL_MEDIUM,
    *PNDIS_PHYSICAL_MEDIUM;

typedef enum _NDIS_HARDWARE_STATUS {
    NdisHardwareStatusReady = 0,
    NdisHardwareStatusInitializing = 1,
    NdisHardwareStatusReset = 2,
    NdisHardwareStatusClosing = 3,
    NdisHardwareStatusNotReady = 4,
} NDIS_HARDWARE_STATUS,
    *PNDIS_HARDWARE_STATUS;

// Connected is 0, so a zeroed variable already reads as a live link; a driver that has no link yet
// must store the disconnected value explicitly.
typedef enum _NDIS_MEDIA_STATE {
    NdisMediaStateConnected = 0,
    NdisMediaStateDisconnected = 1,
} NDIS_MEDIA_STATE,
    *PNDIS_MEDIA_STATE;

// The values run one ahead of the state names, as 0 is taken by Unspecified: D0 is 1 and D3 is 4.
// Don't use the digit in the name as the value.
typedef enum _NDIS_DEVICE_POWER_STATE {
    NdisDeviceStateUnspecified = 0,
    NdisDeviceStateD0 = 1,
    NdisDeviceStateD1 = 2,
    NdisDeviceStateD2 = 3,
    NdisDeviceStateD3 = 4,
    NdisDeviceStateMaximum
} NDIS_DEVICE_POWER_STATE,
    *PNDIS_DEVICE_POWER_STATE;

// The values are part of the interface and have a gap: PCI is 5 and PCMCIA is 8. A new entry needs
// its explicit number.
typedef enum _NDIS_INTERFACE_TYPE {
    NdisInterfaceInternal = 0,
    NdisInterfaceIsa = 1,
    NdisInterfaceEisa = 2,
    NdisInterfaceMca = 3,
    NdisInterfaceTurboChannel = 4,
    NdisInterfacePci = 5,
    NdisInterfacePcMcia = 8,
} NDIS_INTERFACE_TYPE,
    *PNDIS_INTERFACE_TYPE;

// The attributes are single bits, ORed into the AttributeFlags argument of NdisMSetAttributesEx.
#define NDIS_ATTRIBUTE_IGNORE_PACKET_TIMEOUT 0x00000001
#define NDIS_ATTRIBUTE_IGNORE_REQUEST_TIMEOUT 0x00000002
#define NDIS_ATTRIBUTE_IGNORE_TOKEN_RING_ERRORS 0x00000004
#define NDIS_ATTRIBUTE_BUS_MASTER 0x00000008
#define NDIS_ATTRIBUTE_INTERMEDIATE_DRIVER 0x00000010
// A deserialized miniport does its own locking and send queueing, since the wrapper no longer
// serializes calls to its handlers, and it hands each sent packet back with NdisMSendComplete.
#define NDIS_ATTRIBUTE_DESERIALIZE 0x00000020
#define NDIS_ATTRIBUTE_NO_HALT_ON_SUSPEND 0x00000040
#define NDIS_ATTRIBUTE_SURPRISE_REMOVE_OK 0x00000080

// Packet filter bits.
#define NDIS_PACKET_TYPE_DIRECTED 0x00000001
// The filter is a set of bits, so directed plus broadcast reception is 0x01 | 0x08 = 0x09. This
// bit admits the addresses on the multicast list; the next one admits multicast frames whatever
// the list holds.
#define NDIS_PACKET_TYPE_MULTICAST 0x00000002
#define NDIS_PACKET_TYPE_ALL_MULTICAST 0x00000004
#define NDIS_PACKET_TYPE_BROADCAST 0x00000008
#define NDIS_PACKET_TYPE_PROMISCUOUS 0x00000020

// MAC options.
#define NDIS_MAC_OPTION_COPY_LOOKAHEAD_DATA 0x00000001
#define NDIS_MAC_OPTION_RECEIVE_SERIALIZED 0x00000002
#define NDIS_MAC_OPTION_TRANSFERS_NOT_PEND 0x00000004
#define NDIS_MAC_OPTION_NO_LOOPBACK 0x00000008

// ---------------------------------------------------------------------------------------------
// OIDs.

#define OID_GEN_SUPPORTED_LIST 0x00010101
#define OID_GEN_HARDWARE_STATUS 0x00010102
#define OID_GEN_MEDIA_SUPPORTED 0x00010103
#define OID_GEN_MEDIA_IN_USE 0x00010104
#define OID_GEN_MAXIMUM_LOOKAHEAD 0x00010105
// Counts the payload without the link header, whereas OID_GEN_MAXIMUM_TOTAL_SIZE includes it: for
// Ethernet 1500 here and 1500 + 14 = 1514 there.
#define OID_GEN_MAXIMUM_FRAME_SIZE 0x00010106
// In units of 100 bit/s: a link of 11 Mbit/s is reported as 110000.
#define OID_GEN_LINK_SPEED 0x00010107
#define OID_GEN_TRANSMIT_BUFFER_SPACE 0x00010108
#define OID_GEN_RECEIVE_BUFFER_SPACE 0x00010109
#define OID_GEN_TRANSMIT_BLOCK_SIZE 0x0001010A
#define OID_GEN_RECEIVE_BLOCK_SIZE 0x0001010B
#define OID_GEN_VENDOR_ID 0x0001010C
#define OID_GEN_VENDOR_DESCRIPTION 0x0001010D
#define OID_GEN_CURRENT_PACKET_FILTER 0x0001010E
#define OID_GEN_CURRENT_LOOKAHEAD 0x0001010F
// The NDIS version the driver uses, major number in the high byte: 5.0 is 0x0500. The driver's own
// version goes to OID_GEN_VENDOR_DRIVER_VERSION.
#define OID_GEN_DRIVER_VERSION 0x00010110
#define OID_GEN_MAXIMUM_TOTAL_SIZE 0x00010111
#define OID_GEN_PROTOCOL_OPTIONS 0x00010112
#define OID_GEN_MAC_OPTIONS 0x00010113
// The answer is an NDIS_MEDIA_STATE, in which 0 means connected.
#define OID_GEN_MEDIA_CONNECT_STATUS 0x00010114
#define OID_GEN_MAXIMUM_SEND_PACKETS 0x00010115
#define OID_GEN_VENDOR_DRIVER_VERSION 0x00010116
#define OID_GEN_NETWORK_LAYER_ADDRESSES 0x00010118
#define OID_GEN_TRANSPORT_HEADER_OFFSET 0x00010119
#define OID_GEN_MACHINE_NAME 0x0001021A
#define OID_GEN_PHYSICAL_MEDIUM 0x00010202

#define OID_GEN_XMIT_OK 0x00020101
#define OID_GEN_RCV_OK 0x00020102
#define OID_GEN_XMIT_ERROR 0x00020103
#define OID_GEN_RCV_ERROR 0x00020104
#define OID_GEN_RCV_NO_BUFFER 0x00020105

#define OID_GEN_DIRECTED_BYTES_XMIT 0x00020201
#define OID_GEN_DIRECTED_FRAMES_XMIT 0x00020202
#define OID_GEN_MULTICAST_BYTES_XMIT 0x00020203
#define OID_GEN_MULTICAST_FRAMES_XMIT 0x00020204
#define OID_GEN_BROADCAST_BYTES_XMIT 0x00020205
#define OID_GEN_BROADCAST_FRAMES_XMIT 0x00020206
#define OID_GEN_DIRECTED_BYTES_RCV 0x00020207
#define OID_GEN_DIRECTED_FRAMES_RCV 0x00020208
#define OID_GEN_MULTICAST_BYTES_RCV 0x00020209
#define OID_GEN_MULTICAST_FRAMES_RCV 0x0002020A
#define OID_GEN_BROADCAST_BYTES_RCV 0x0002020B
#define OID_GEN_BROADCAST_FRAMES_RCV 0x0002020C
#define OID_GEN_RCV_CRC_ERROR 0x0002020D
#define OID_GEN_TRANSMIT_QUEUE_LENGTH 0x0002020E

#define OID_802_3_PERMANENT_ADDRESS 0x01010101
#define OID_802_3_CURRENT_ADDRESS 0x01010102
// The buffer is a plain run of 6-byte addresses without a count, so its length must be a multiple
// of 6: 192 bytes are 32 addresses. Setting it replaces the former list.
#define OID_802_3_MULTICAST_LIST 0x01010103
#define OID_802_3_MAXIMUM_LIST_SIZE 0x01010104
#define OID_802_3_MAC_OPTIONS 0x01010105
#define OID_802_3_RCV_ERROR_ALIGNMENT 0x01020101
#define OID_802_3_XMIT_ONE_COLLISION 0x01020102
#define OID_802_3_XMIT_MORE_COLLISIONS 0x01020103
#define OID_802_3_XMIT_DEFERRED 0x01020201
#define OID_802_3_XMIT_MAX_COLLISIONS 0x01020202
#define OID_802_3_RCV_OVERRUN 0x01020203
#define OID_802_3_XMIT_UNDERRUN 0x01020204
#define OID_802_3_XMIT_HEARTBEAT_FAILURE 0x01020205
#define OID_802_3_XMIT_TIMES_CRS_LOST 0x01020206
#define OID_802_3_XMIT_LATE_COLLISIONS 0x01020207

#define OID_802_11_BSSID 0x0D010101
#define OID_802_11_SSID 0x0D010102
#define OID_802_11_NETWORK_TYPES_SUPPORTED 0x0D010203
#define OID_802_11_NETWORK_TYPE_IN_USE 0x0D010204
#define OID_802_11_TX_POWER_LEVEL 0x0D010205
#define OID_802_11_RSSI 0x0D010206
#define OID_802_11_RSSI_TRIGGER 0x0D010207
#define OID_802_11_INFRASTRUCTURE_MODE 0x0D010108
#define OID_802_11_FRAGMENTATION_THRESHOLD 0x0D010209
#define OID_802_11_RTS_THRESHOLD 0x0D01020A
#define OID_802_11_NUMBER_OF_ANTENNAS 0x0D01020B
#define OID_802_11_RX_ANTENNA_SELECTED 0x0D01020C
#define OID_802_11_TX_ANTENNA_SELECTED 0x0D01020D
#define OID_802_11_SUPPORTED_RATES 0x0D01020E
#define OID_802_11_DESIRED_RATES 0x0D010210
#define OID_802_11_CONFIGURATION 0x0D010211
#define OID_802_11_STATISTICS 0x0D020212
#define OID_802_11_ADD_WEP 0x0D010113
#define OID_802_11_REMOVE_WEP 0x0D010114
#define OID_802_11_DISASSOCIATE 0x0D010115
#define OID_802_11_POWER_MODE 0x0D010216
// Answers with NDIS_802_11_BSSID_LIST_EX, the result of scans; OID_802_11_BSSID_LIST_SCAN asks for
// a new scan and carries no list back.
#define OID_802_11_BSSID_LIST 0x0D010217
#define OID_802_11_AUTHENTICATION_MODE 0x0D010118
#define OID_802_11_PRIVACY_FILTER 0x0D010119
#define OID_802_11_BSSID_LIST_SCAN 0x0D01011A
#define OID_802_11_WEP_STATUS 0x0D01011B
// The same number under a second name, so one switch can't have a case for both names.
#define OID_802_11_ENCRYPTION_STATUS OID_802_11_WEP_STATUS
#define OID_802_11_RELOAD_DEFAULTS 0x0D01011C
#define OID_802_11_ADD_KEY 0x0D01011D
#define OID_802_11_REMOVE_KEY 0x0D01011E
#define OID_802_11_ASSOCIATION_INFORMATION 0x0D01011F
#define OID_802_11_TEST 0x0D010120

#define OID_PNP_CAPABILITIES 0xFD010100
// The buffer holds an NDIS_DEVICE_POWER_STATE, so a request for D3 carries the value 4.
#define OID_PNP_SET_POWER 0xFD010101
#define OID_PNP_QUERY_POWER 0xFD010102

// ---------------------------------------------------------------------------------------------
// Buffers and packets. An NDIS buffer is a memory descriptor list entry.

#ifndef QX_MDL_DEFINED
#define QX_MDL_DEFINED
// Describes one piece of memory. Its virtual address is StartVa, the start of a page, plus
// ByteOffset: with 4 KiB pages, data at 0x12345 has StartVa 0x12000 and ByteOffset 0x345. The
// guard macro keeps the structure from being defined twice in one translation unit.
struct _MDL {
    struct _MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PVOID Process;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
};
#endif

// Opaque here: code that includes this header can hold and pass the pointer but not look inside
// the pool.
typedef struct _NDIS_PACKET_POOL* PNDIS_PACKET_POOL;
struct _NDIS_PACKET;
typedef struct _NDIS_PACKET NDIS_PACKET, *PNDIS_PACKET, **PPNDIS_PACKET;

// The buffer chain runs from Head to Tail through the MDLs' Next links. Code that changes the
// chain must clear ValidCounts, or the cached counts go on describing the old chain.
typedef struct _NDIS_PACKET_PRIVATE {
    UINT PhysicalCount;
    // Sum of ByteCount over the chain: buffers of 14, 20 and 1000 bytes give 1034.
    UINT TotalLength;
    PNDIS_BUFFER Head;
    PNDIS_BUFFER Tail;
    PNDIS_PACKET_POOL Pool;
    UINT Count;
    // NdisSetPacketFlags ORs into this field, so it can add bits but not clear them; clearing
    // takes a direct assignment.
    ULONG Flags;
    BOOLEAN ValidCounts; // PhysicalCount, Count and TotalLength describe the chain
    UCHAR NdisPacketFlags;
    USHORT NdisPacketOobOffset; // from the packet to its NDIS_PACKET_OOB_DATA
} NDIS_PACKET_PRIVATE, *PNDIS_PACKET_PRIVATE;

// The reserved areas in the union are three views of the same four pointers' worth of bytes. With
// 4-byte pointers that is 16 bytes: MiniportReserved covers 0 to 7 and MiniportReservedEx 0 to 11,
// so the longer view runs into the first pointer of WrapperReserved. A driver must keep to one
// view for a given packet.
struct _NDIS_PACKET {
    NDIS_PACKET_PRIVATE Private;
    union {
        struct {
            UCHAR MiniportReserved[2 * sizeof(PVOID)];
            UCHAR WrapperReserved[2 * sizeof(PVOID)];
        };
        struct {
            UCHAR MiniportReservedEx[3 * sizeof(PVOID)];
            UCHAR WrapperReservedEx[sizeof(PVOID)];
        };
        struct {
            UCHAR MacReserved[4 * sizeof(PVOID)];
        };
    };
    ULONG_PTR Reserved[2];
    // Start of a variable tail, so a packet may take more room than sizeof(NDIS_PACKET). Copying
    // the structure by value would lose the rest of the tail and the out-of-band data.
    UCHAR ProtocolReserved[1];
};

// Lies outside the packet structure and is reached through NdisPacketOobOffset. TimeToSend and
// TimeSent share storage, so writing one overwrites the other.
typedef struct _NDIS_PACKET_OOB_DATA {
    union {
        ULONGLONG TimeToSend;
        ULONGLONG TimeSent;
    };
    ULONGLONG TimeReceived;
    UINT HeaderSize;
    UINT SizeMediaSpecificInfo;
    PVOID MediaSpecificInformation;
    NDIS_STATUS Status;
} NDIS_PACKET_OOB_DATA, *PNDIS_PACKET_OOB_DATA;

// Adds the byte offset stored in the packet to the packet's own address: with an offset of 0x60, a
// packet at 0x1000 has its block at 0x1060. The argument is evaluated twice, so it must have no
// side effects, and it must be a typed packet pointer because Private is read through it.
#define NDIS_OOB_DATA_FROM_PACKET(p)                                                               \
    ((PNDIS_PACKET_OOB_DATA)((PUCHAR)(p) + (p)->Private.NdisPacketOobOffset))
#define NDIS_GET_PACKET_STATUS(p) (NDIS_OOB_DATA_FROM_PACKET(p)->Status)
// Stores the status but completes nothing; the packet still has to go back through whichever path
// the driver uses to complete it.
#define NDIS_SET_PACKET_STATUS(p, s) (NDIS_OOB_DATA_FROM_PACKET(p)->Status = (s))
#define NDIS_GET_PACKET_HEADER_SIZE(p) (NDIS_OOB_DATA_FROM_PACKET(p)->HeaderSize)
#define NDIS_SET_PACKET_HEADER_SIZE(p, s) (NDIS_OOB_DATA_FROM_PACKET(p)->HeaderSize = (s))

// ---------------------------------------------------------------------------------------------
// Spin locks, events, timers, work items.

typedef struct _NDIS_SPIN_LOCK {
    KSPIN_LOCK SpinLock;
    KIRQL OldIrql;
} NDIS_SPIN_LOCK, *PNDIS_SPIN_LOCK;

typedef struct _NDIS_EVENT {
    KEVENT Event;
} NDIS_EVENT, *PNDIS_EVENT;

// The driver's own context arrives as the second argument, FunctionContext; the three
// SystemSpecific values are not for the driver's use.
typedef void (*PNDIS_TIMER_FUNCTION)(PVOID SystemSpecific1, PVOID FunctionContext,
                                     PVOID SystemSpecific2, PVOID SystemSpecific3);

// The caller supplies this memory, and it must stay in place while the timer is queued or its
// function runs. Set it up once with NdisMInitializeTimer before NdisMSetTimer or
// NdisMSetPeriodicTimer uses it.
typedef struct _NDIS_MINIPORT_TIMER {
    KTIMER Timer;
    KDPC Dpc;
    PNDIS_TIMER_FUNCTION MiniportTimerFunction;
    PVOID MiniportTimerContext;
    NDIS_HANDLE Miniport; // the adapter the timer belongs to
    struct _NDIS_MINIPORT_TIMER* NextDeferredTimer;
} NDIS_MINIPORT_TIMER, *PNDIS_MINIPORT_TIMER;

struct _NDIS_WORK_ITEM;
// Receives the work item itself as well as the context, so a routine can free an item that was
// allocated for one use.
typedef void (*NDIS_PROC)(struct _NDIS_WORK_ITEM* WorkItem, PVOID Context);

// Must stay allocated from NdisScheduleWorkItem until the routine has been called. The reserved
// area, 8 pointers or 32 bytes in a 32-bit build, belongs to the wrapper while the item is queued.
typedef struct _NDIS_WORK_ITEM {
    PVOID Context;
    NDIS_PROC Routine;
    UCHAR WrapperReserved[8 * sizeof(PVOID)];
} NDIS_WORK_ITEM, *PNDIS_WORK_ITEM;

// ---------------------------------------------------------------------------------------------
// Configuration.

typedef enum _NDIS_PARAMETER_TYPE {
    NdisParameterInteger = 0,
    NdisParameterHexInteger = 1,
    NdisParameterString = 2,
    NdisParameterMultiString = 3,
    NdisParameterBinary = 4,
} NDIS_PARAMETER_TYPE,
    *PNDIS_PARAMETER_TYPE;

// Length counts bytes and Buffer is only a pointer, so copying the structure doesn't copy the
// data.
typedef struct _BINARY_DATA {
    USHORT Length;
    PVOID Buffer;
} BINARY_DATA;

// ParameterType selects the union member: the two integer kinds use IntegerData, String and
// MultiString use StringData, and Binary uses BinaryData. Check the type before reading, as the
// members share storage and a wrong one would turn an integer into a length or pointer.
typedef struct _NDIS_CONFIGURATION_PARAMETER {
    NDIS_PARAMETER_TYPE ParameterType;
    union {
        ULONG IntegerData;
        NDIS_STRING StringData;
        BINARY_DATA BinaryData;
    } ParameterData;
} NDIS_CONFIGURATION_PARAMETER, *PNDIS_CONFIGURATION_PARAMETER;

// ---------------------------------------------------------------------------------------------
// Miniport characteristics (NDIS 5.0: 96 bytes in a 32-bit build).

typedef BOOLEAN (*W_CHECK_FOR_HANG_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef void (*W_DISABLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef void (*W_ENABLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef void (*W_HALT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
typedef void (*W_HANDLE_INTERRUPT_HANDLER)(NDIS_HANDLE MiniportAdapterContext);
// SelectedMediumIndex receives a position in MediumArray, not an NDIS_MEDIUM value. If the array
// is { NdisMediumWan, NdisMedium802_3 }, an Ethernet driver stores 1 although NdisMedium802_3 is
// 0. MediumArraySize counts elements.
typedef NDIS_STATUS (*W_INITIALIZE_HANDLER)(PNDIS_STATUS OpenErrorStatus, PUINT SelectedMediumIndex,
                                            PNDIS_MEDIUM MediumArray, UINT MediumArraySize,
                                            NDIS_HANDLE MiniportAdapterHandle,
                                            NDIS_HANDLE WrapperConfigurationContext);
// Reports through two flags: whether the interrupt came from this device, which matters on a
// shared line, and whether HandleInterruptHandler should be queued for the longer work.
typedef void (*W_ISR_HANDLER)(PBOOLEAN InterruptRecognized, PBOOLEAN QueueMiniportHandleInterrupt,
                              NDIS_HANDLE MiniportAdapterContext);
// On success BytesWritten tells how much of the buffer was filled. When the buffer is too small,
// the handler puts the required size in BytesNeeded and returns a length error, so that the caller
// can try again with a larger buffer.
typedef NDIS_STATUS (*W_QUERY_INFORMATION_HANDLER)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                                   PVOID InformationBuffer,
                                                   ULONG InformationBufferLength,
                                                   PULONG BytesWritten, PULONG BytesNeeded);
typedef NDIS_STATUS (*W_RECONFIGURE_HANDLER)(PNDIS_STATUS OpenErrorStatus,
                                             NDIS_HANDLE MiniportAdapterContext,
                                             NDIS_HANDLE WrapperConfigurationContext);
// Setting AddressingReset to TRUE tells the wrapper that the reset lost the packet filter and
// multicast list, so they must be set again. After a pending return, the same flag goes to
// NdisMResetComplete.
typedef NDIS_STATUS (*W_RESET_HANDLER)(PBOOLEAN AddressingReset,
                                       NDIS_HANDLE MiniportAdapterContext);
typedef NDIS_STATUS (*W_SEND_HANDLER)(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet,
                                      UINT Flags);
typedef NDIS_STATUS (*WM_SEND_HANDLER)(NDIS_HANDLE MiniportAdapterContext,
                                       NDIS_HANDLE NdisLinkHandle, PVOID Packet);
// Mirrors the query handler, with BytesRead for what was consumed from the buffer. When the input
// is too short, BytesNeeded carries the size the request requires.
typedef NDIS_STATUS (*W_SET_INFORMATION_HANDLER)(NDIS_HANDLE MiniportAdapterContext, NDIS_OID Oid,
                                                 PVOID InformationBuffer,
                                                 ULONG InformationBufferLength, PULONG BytesRead,
                                                 PULONG BytesNeeded);
// Copies the rest of a frame that was indicated only in part. MiniportReceiveContext is the value
// the driver gave to NdisMEthIndicateReceive, which lets it find the frame, and BytesTransferred
// reports how much was copied.
typedef NDIS_STATUS (*W_TRANSFER_DATA_HANDLER)(PNDIS_PACKET Packet, PUINT BytesTransferred,
                                               NDIS_HANDLE MiniportAdapterContext,
                                               NDIS_HANDLE MiniportReceiveContext, UINT ByteOffset,
                                               UINT BytesToTransfer);
typedef NDIS_STATUS (*WM_TRANSFER_DATA_HANDLER)(void);
typedef void (*W_RETURN_PACKET_HANDLER)(NDIS_HANDLE MiniportAdapterContext, PNDIS_PACKET Packet);
// Returns nothing, so the result of each packet in the array has to be reported on its own: by
// NdisMSendComplete, or for serialized drivers through the status in the packet's out-of-band
// data.
typedef void (*W_SEND_PACKETS_HANDLER)(NDIS_HANDLE MiniportAdapterContext,
                                       PPNDIS_PACKET PacketArray, UINT NumberOfPackets);
typedef void (*W_ALLOCATE_COMPLETE_HANDLER)(NDIS_HANDLE MiniportAdapterContext,
                                            PVOID VirtualAddress,
                                            PNDIS_PHYSICAL_ADDRESS PhysicalAddress, ULONG Length,
                                            PVOID Context);
// Connection-oriented handlers: this host serves connectionless miniports only.
typedef PVOID W_CO_HANDLER;

// The order and size of the members are the contract, as the structure is passed with its length
// and later versions only append. In a 32-bit build the header fields take 8 bytes and the 22
// handler slots 88, which makes the 96. A union counts as one slot, since a driver fills either
// the LAN or the WAN form. Don't insert or reorder members; put unused handlers to NULL.
typedef struct _NDIS50_MINIPORT_CHARACTERISTICS {
    UCHAR MajorNdisVersion;
    UCHAR MinorNdisVersion;
    USHORT Filler;
    UINT Reserved;
    W_CHECK_FOR_HANG_HANDLER CheckForHangHandler;
    W_DISABLE_INTERRUPT_HANDLER DisableInterruptHandler;
    W_ENABLE_INTERRUPT_HANDLER EnableInterruptHandler;
    W_HALT_HANDLER HaltHandler;
    W_HANDLE_INTERRUPT_HANDLER HandleInterruptHandler;
    W_INITIALIZE_HANDLER InitializeHandler;
    W_ISR_HANDLER ISRHandler;
    W_QUERY_INFORMATION_HANDLER QueryInformationHandler;
    W_RECONFIGURE_HANDLER ReconfigureHandler;
    W_RESET_HANDLER ResetHandler;
    union {
        W_SEND_HANDLER SendHandler;
        WM_SEND_HANDLER WanSendHandler;
    };
    W_SET_INFORMATION_HANDLER SetInformationHandler;
    union {
        W_TRANSFER_DATA_HANDLER TransferDataHandler;
        WM_TRANSFER_DATA_HANDLER WanTransferDataHandler;
    };
    // NDIS 4.0
    W_RETURN_PACKET_HANDLER ReturnPacketHandler;
    W_SEND_PACKETS_HANDLER SendPacketsHandler;
    W_ALLOCATE_COMPLETE_HANDLER AllocateCompleteHandler;
    // NDIS 5.0
    W_CO_HANDLER CoCreateVcHandler;
    W_CO_HANDLER CoDeleteVcHandler;
    W_CO_HANDLER CoActivateVcHandler;
    W_CO_HANDLER CoDeactivateVcHandler;
    W_CO_HANDLER CoSendPacketsHandler;
    W_CO_HANDLER CoRequestHandler;
} NDIS50_MINIPORT_CHARACTERISTICS, NDIS_MINIPORT_CHARACTERISTICS, *PNDIS_MINIPORT_CHARACTERISTICS;

// The characteristics' sizes by version: 3.0 ends at TransferDataHandler, 4.0 at
// AllocateCompleteHandler.
#define QX_NDIS30_CHARACTERISTICS_SIZE                                                             \
    (offsetof(NDIS_MINIPORT_CHARACTERISTICS, TransferDataHandler) + sizeof(PVOID))
// In a 32-bit build the 3.0 size is 8 + 13 * 4 = 60 bytes and the 4.0 size 8 + 16 * 4 = 72.
// Members beyond the length a driver passes at registration are not part of its structure and must
// not be read.
#define QX_NDIS40_CHARACTERISTICS_SIZE                                                             \
    (offsetof(NDIS_MINIPORT_CHARACTERISTICS, AllocateCompleteHandler) + sizeof(PVOID))

// ---------------------------------------------------------------------------------------------
// Functions.

QX_EXTERN_C_BEGIN

// Wrapper and registration.
void NdisMInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1,
                            PVOID SystemSpecific2, PVOID SystemSpecific3);
// Needs the handle from NdisMInitializeWrapper. If registration fails, the driver gives the handle
// back with NdisTerminateWrapper before its entry point returns the error.
NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle,
                                  PNDIS_MINIPORT_CHARACTERISTICS MiniportCharacteristics,
                                  UINT CharacteristicsLength);
void NdisTerminateWrapper(NDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific);
void NdisMRegisterUnloadHandler(NDIS_HANDLE NdisWrapperHandle, PDRIVER_UNLOAD UnloadHandler);
// Called from the initialize handler, before resources such as interrupts are claimed: it records
// the MiniportAdapterContext that the other handlers then receive as their first argument, and the
// attributes that decide how they are called.
void NdisMSetAttributesEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext,
                          UINT CheckForHangTimeInSeconds, ULONG AttributeFlags,
                          NDIS_INTERFACE_TYPE AdapterType);
void NdisMGetDeviceProperty(NDIS_HANDLE MiniportAdapterHandle, PDEVICE_OBJECT* PhysicalDeviceObject,
                            PDEVICE_OBJECT* FunctionalDeviceObject,
                            PDEVICE_OBJECT* NextDeviceObject, PVOID AllocatedResources,
                            PVOID AllocatedResourcesTranslated);

// Configuration.
void NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                           NDIS_HANDLE WrapperConfigurationContext);
// The parameter returned belongs to the open configuration, so copy what is needed before
// NdisCloseConfiguration; the caller doesn't free it. A missing keyword shows up as a failing
// Status, after which ParameterValue must not be used.
void NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER* ParameterValue,
                           NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                           NDIS_PARAMETER_TYPE ParameterType);
// The address also belongs to the configuration handle, so copy it before closing.
// NetworkAddressLength should be checked against the 6 bytes of an Ethernet address before use.
void NdisReadNetworkAddress(PNDIS_STATUS Status, PVOID* NetworkAddress, PUINT NetworkAddressLength,
                            NDIS_HANDLE ConfigurationHandle);
void NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle);

// Memory.
NDIS_STATUS NdisAllocateMemoryWithTag(PVOID* VirtualAddress, UINT Length, ULONG Tag);
// Length and MemoryFlags must match the allocation; memory from NdisAllocateMemoryWithTag is freed
// with the same Length and flags of 0.
void NdisFreeMemory(PVOID VirtualAddress, UINT Length, UINT MemoryFlags);
// Null routines allocate from and free to nonpaged pool; Flags must be 0; a Depth of 0 keeps a
// default number of entries.
void NdisInitializeNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside,
                                       PALLOCATE_FUNCTION Allocate, PFREE_FUNCTION Free,
                                       ULONG Flags, ULONG Size, ULONG Tag, USHORT Depth);
// Entries still held by the driver must go back to the list first, as they can't be returned once
// the list is gone.
void NdisDeleteNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
// Gives one entry of the Size set at initialization, with undefined contents, or NULL when no
// memory is left.
PVOID NdisAllocateFromNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside);
void NdisFreeToNPagedLookasideList(PNPAGED_LOOKASIDE_LIST Lookaside, PVOID Entry);

// Spin locks and events.
void NdisAllocateSpinLock(PNDIS_SPIN_LOCK SpinLock);
void NdisFreeSpinLock(PNDIS_SPIN_LOCK SpinLock);
void NdisAcquireSpinLock(PNDIS_SPIN_LOCK SpinLock);
void NdisReleaseSpinLock(PNDIS_SPIN_LOCK SpinLock);
// Skips raising and restoring the IRQL, so the caller must already run at DISPATCH_LEVEL, as timer
// functions do. Pair it with NdisDprReleaseSpinLock: the plain release would restore an OldIrql
// that this call didn't save.
void NdisDprAcquireSpinLock(PNDIS_SPIN_LOCK SpinLock);
void NdisDprReleaseSpinLock(PNDIS_SPIN_LOCK SpinLock);
void NdisInitializeEvent(PNDIS_EVENT Event);
void NdisSetEvent(PNDIS_EVENT Event);
// An event stays set after a wait succeeds, so call this before starting the next operation.
// Calling it after the start could wipe out a completion that has already come.
void NdisResetEvent(PNDIS_EVENT Event);
// MsToWait 0: for ever. TRUE when the event was set.
BOOLEAN NdisWaitEvent(PNDIS_EVENT Event, UINT MsToWait);
// Takes microseconds, while NdisWaitEvent and the timers take milliseconds: 10 ms is 10000 here.
// It blocks the thread, so it can't be called at DISPATCH_LEVEL or with a spin lock held.
void NdisMSleep(ULONG MicrosecondsToSleep);
// Spins on the processor instead of giving it up, which makes it usable at raised IRQL but fit
// only for waits of some microseconds.
void NdisStallExecution(UINT MicrosecondsToStall);

// Timers and work items.
void NdisMInitializeTimer(PNDIS_MINIPORT_TIMER Timer, NDIS_HANDLE MiniportAdapterHandle,
                          PNDIS_TIMER_FUNCTION TimerFunction, PVOID FunctionContext);
void NdisMSetTimer(PNDIS_MINIPORT_TIMER Timer, UINT MillisecondsToDelay);
void NdisMSetPeriodicTimer(PNDIS_MINIPORT_TIMER Timer, UINT MillisecondPeriod);
// FALSE in TimerCancelled means the timer wasn't in the queue: its function may have run, or may
// be running now. Code that frees what the function uses must wait for it in that case.
void NdisMCancelTimer(PNDIS_MINIPORT_TIMER Timer, PBOOLEAN TimerCancelled);
void NdisInitializeWorkItem(PNDIS_WORK_ITEM WorkItem, NDIS_PROC Routine, PVOID Context);
NDIS_STATUS NdisScheduleWorkItem(PNDIS_WORK_ITEM WorkItem);

// Error log: NumberOfErrorValues ULONG values follow.
void NdisWriteErrorLogEntry(NDIS_HANDLE NdisAdapterHandle, NDIS_ERROR_CODE ErrorCode,
                            ULONG NumberOfErrorValues, ...);

// Indications and completions.
void NdisMIndicateStatus(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus,
                         PVOID StatusBuffer, UINT StatusBufferSize);
void NdisMIndicateStatusComplete(NDIS_HANDLE MiniportAdapterHandle);
// PacketSize leaves out the header: a full 1514-byte Ethernet frame has HeaderBufferSize 14 and
// PacketSize 1500. If LookaheadBufferSize is smaller than PacketSize, a protocol fetches the rest
// through the transfer data handler, so the frame must stay in place until this call returns.
void NdisMEthIndicateReceive(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportReceiveContext,
                             PVOID HeaderBuffer, UINT HeaderBufferSize, PVOID LookaheadBuffer,
                             UINT LookaheadBufferSize, UINT PacketSize);
// Follows one or more receive indications, once per batch, and lets protocols do the work they put
// off during them.
void NdisMEthIndicateReceiveComplete(NDIS_HANDLE MiniportAdapterHandle);
// Hands the packet back to its sender, which may reuse or free it at once. Take the packet off the
// driver's queues before this call, and don't touch it or hold a spin lock the send path needs.
void NdisMSendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet, NDIS_STATUS Status);
// Valid only after the query handler returned NDIS_STATUS_PENDING; a handler that returned a final
// status has already finished the request. The byte counts must be stored before this call.
void NdisMQueryInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status);
void NdisMSetInformationComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status);
void NdisMResetComplete(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS Status,
                        BOOLEAN AddressingReset);

// Packets and buffers.
void NdisQueryPacket(PNDIS_PACKET Packet, PUINT PhysicalBufferCount, PUINT BufferCount,
                     PNDIS_BUFFER* FirstBuffer, PUINT TotalPacketLength);
void NdisQueryBuffer(PNDIS_BUFFER Buffer, PVOID* VirtualAddress, PUINT Length);
// Can give a NULL VirtualAddress when the buffer can't be mapped for lack of resources, so the
// caller must test it. Priority takes a value such as NormalPagePriority.
void NdisQueryBufferSafe(PNDIS_BUFFER Buffer, PVOID* VirtualAddress, PUINT Length, UINT Priority);
// NextBuffer becomes NULL after the last buffer, which ends a walk that began with FirstBuffer of
// NdisQueryPacket.
void NdisGetNextBuffer(PNDIS_BUFFER CurrentBuffer, PNDIS_BUFFER* NextBuffer);

// Strings.
void NdisInitUnicodeString(PNDIS_STRING DestinationString, PCWSTR SourceString);

QX_EXTERN_C_END

#define NormalPagePriority 16

#define NdisZeroMemory(d, n) memset((d), 0, (n))
#define NdisMoveMemory(d, s, n) memmove((d), (s), (n))
#define NdisEqualMemory(a, b, n) (memcmp((a), (b), (n)) == 0)
#define NdisInitializeListHead(h) InitializeListHead(h)
#define NdisInterlockedInsertHeadList(h, e, l) ExInterlockedInsertHeadList((h), (e), &(l)->SpinLock)
#define NdisInterlockedInsertTailList(h, e, l) ExInterlockedInsertTailList((h), (e), &(l)->SpinLock)
#define NdisInterlockedRemoveHeadList(h, l) ExInterlockedRemoveHeadList((h), &(l)->SpinLock)
#define NdisInterlockedIncrement(a) InterlockedIncrement(a)
#define NdisInterlockedDecrement(a) InterlockedDecrement(a)
#define NdisGetPacketFlags(p) ((p)->Private.Flags)
#define NdisSetPacketFlags(p, f) ((p)->Private.Flags |= (f))

// ---------------------------------------------------------------------------------------------
// 802.11: the information buffers of the OID_802_11_ requests. Layouts follow the public
// contract (natural alignment; the 64-bit receive sequence counter of a key sits on 8 bytes);
// the offsets the driver relies on are checked below.

typedef UCHAR NDIS_802_11_MAC_ADDRESS[6];
// Signal strength in dBm, so ordinary values are negative and a stronger signal is the larger
// number: -50 beats -80.
typedef LONG NDIS_802_11_RSSI;
typedef ULONGLONG NDIS_802_11_KEY_RSC;
// A rate is in units of 500 kbit/s, and the top bit marks a basic rate: 0x16 is 22 units or 11
// Mbit/s, and 0x96 is the same rate marked basic. Unused places are 0.
typedef UCHAR NDIS_802_11_RATES[8];
typedef UCHAR NDIS_802_11_RATES_EX[16];
typedef ULONG NDIS_802_11_KEY_INDEX;

typedef enum _NDIS_802_11_NETWORK_TYPE {
    Ndis802_11FH,
    Ndis802_11DS,
    Ndis802_11NetworkTypeMax
} NDIS_802_11_NETWORK_TYPE,
    *PNDIS_802_11_NETWORK_TYPE;

typedef enum _NDIS_802_11_NETWORK_INFRASTRUCTURE {
    Ndis802_11IBSS,
    Ndis802_11Infrastructure,
    Ndis802_11AutoUnknown,
    Ndis802_11InfrastructureMax
} NDIS_802_11_NETWORK_INFRASTRUCTURE,
    *PNDIS_802_11_NETWORK_INFRASTRUCTURE;

// The enumerators are numbered from 0 by their order, and the numbers pass through the OID
// buffers, so a new mode can only go before the Max entry.
typedef enum _NDIS_802_11_AUTHENTICATION_MODE {
    Ndis802_11AuthModeOpen,
    Ndis802_11AuthModeShared,
    Ndis802_11AuthModeAutoSwitch,
    Ndis802_11AuthModeWPA,
    Ndis802_11AuthModeWPAPSK,
    Ndis802_11AuthModeWPANone,
    Ndis802_11AuthModeMax
} NDIS_802_11_AUTHENTICATION_MODE,
    *PNDIS_802_11_AUTHENTICATION_MODE;

// Not a boolean: enabled is 0 and disabled is 1. Encryption2 stands for TKIP and Encryption3 for
// AES, and the KeyAbsent values mean that the cipher is allowed but no transmit key is set.
typedef enum _NDIS_802_11_WEP_STATUS {
    Ndis802_11WEPEnabled,
    Ndis802_11WEPDisabled,
    Ndis802_11WEPKeyAbsent,
    Ndis802_11WEPNotSupported,
    Ndis802_11Encryption2Enabled,
    Ndis802_11Encryption2KeyAbsent,
    Ndis802_11Encryption3Enabled,
    Ndis802_11Encryption3KeyAbsent
} NDIS_802_11_WEP_STATUS,
    *PNDIS_802_11_WEP_STATUS;
// The newer names reuse the WEP values, so old and new callers read the same number.
#define Ndis802_11Encryption1Enabled Ndis802_11WEPEnabled
#define Ndis802_11EncryptionDisabled Ndis802_11WEPDisabled
#define Ndis802_11Encryption1KeyAbsent Ndis802_11WEPKeyAbsent

typedef enum _NDIS_802_11_POWER_MODE {
    Ndis802_11PowerModeCAM,
    Ndis802_11PowerModeMAX_PSP,
    Ndis802_11PowerModeFast_PSP,
    Ndis802_11PowerModeMax
} NDIS_802_11_POWER_MODE,
    *PNDIS_802_11_POWER_MODE;

typedef enum _NDIS_802_11_RELOAD_DEFAULTS {
    Ndis802_11ReloadWEPKeys
} NDIS_802_11_RELOAD_DEFAULTS,
    *PNDIS_802_11_RELOAD_DEFAULTS;

// NetworkType[1] stands for NumberOfItems entries; two network types take 4 + 2 * 4 = 12 bytes.
typedef struct _NDIS_802_11_NETWORK_TYPE_LIST {
    ULONG NumberOfItems;
    NDIS_802_11_NETWORK_TYPE NetworkType[1];
} NDIS_802_11_NETWORK_TYPE_LIST, *PNDIS_802_11_NETWORK_TYPE_LIST;

// The name is raw bytes without a terminator, so use SsidLength and not a string function, and
// check it against 32 before copying. A length of 0 in a set request means any network.
typedef struct _NDIS_802_11_SSID {
    ULONG SsidLength;
    UCHAR Ssid[32];
} NDIS_802_11_SSID, *PNDIS_802_11_SSID;

typedef struct _NDIS_802_11_CONFIGURATION_FH {
    ULONG Length;
    ULONG HopPattern;
    ULONG HopSet;
    ULONG DwellTime;
} NDIS_802_11_CONFIGURATION_FH, *PNDIS_802_11_CONFIGURATION_FH;

// Length covers the whole structure, 4 * 4 + 16 = 32 bytes, with the frequency-hopping part
// included. DSConfig is a frequency and not a channel number: channel 6 is 2437000.
typedef struct _NDIS_802_11_CONFIGURATION {
    ULONG Length;
    ULONG BeaconPeriod; // Kusec
    ULONG ATIMWindow;   // Kusec
    ULONG DSConfig;     // kHz
    NDIS_802_11_CONFIGURATION_FH FHConfig;
} NDIS_802_11_CONFIGURATION, *PNDIS_802_11_CONFIGURATION;

// A record of variable length: IEs begins at 116 and runs for IELength bytes. Use offsetof for
// sizes, as sizeof is 120 because of the padding after IEs[1]. With 45 bytes of elements the data
// ends at 161, and Length is rounded up to 164 to keep the next record in a list aligned.
typedef struct _NDIS_WLAN_BSSID_EX {
    ULONG Length;
    NDIS_802_11_MAC_ADDRESS MacAddress;
    UCHAR Reserved[2];
    NDIS_802_11_SSID Ssid;
    ULONG Privacy;
    NDIS_802_11_RSSI Rssi;
    NDIS_802_11_NETWORK_TYPE NetworkTypeInUse;
    NDIS_802_11_CONFIGURATION Configuration;
    NDIS_802_11_NETWORK_INFRASTRUCTURE InfrastructureMode;
    NDIS_802_11_RATES_EX SupportedRates;
    ULONG IELength;
    UCHAR IEs[1];
} NDIS_WLAN_BSSID_EX, *PNDIS_WLAN_BSSID_EX;

// The entries differ in size, so Bssid[1] doesn't find the second one. Step from one entry to the
// next by adding its Length in bytes, NumberOfItems times at most.
typedef struct _NDIS_802_11_BSSID_LIST_EX {
    ULONG NumberOfItems;
    NDIS_WLAN_BSSID_EX Bssid[1];
} NDIS_802_11_BSSID_LIST_EX, *PNDIS_802_11_BSSID_LIST_EX;

// These 12 bytes open the IEs area and are counted in IELength, so the tagged elements begin at
// IEs + 12 and take IELength - 12 bytes. An IELength below 12 must be ruled out before that
// subtraction, which is unsigned.
typedef struct _NDIS_802_11_FIXED_IEs {
    UCHAR Timestamp[8];
    USHORT BeaconInterval;
    USHORT Capabilities;
} NDIS_802_11_FIXED_IEs, *PNDIS_802_11_FIXED_IEs;

// KeyMaterial begins at 12, so a 13-byte key ends at byte 25, past the 16 bytes of sizeof. Check
// KeyLength against both the request's buffer and the destination before copying.
typedef struct _NDIS_802_11_WEP {
    ULONG Length;
    ULONG KeyIndex; // bit 31: the transmit key
    ULONG KeyLength;
    UCHAR KeyMaterial[1];
} NDIS_802_11_WEP, *PNDIS_802_11_WEP;

// BSSID ends at 18 and KeyRSC needs 8-byte alignment, so 6 bytes of padding put it at 24 and
// KeyMaterial at 32. With 4-byte alignment they would sit at 20 and 28, which the assertions below
// turn into a build error.
typedef struct _NDIS_802_11_KEY {
    ULONG Length;
    // The low bits hold the index: 0xC0000000 is pairwise transmit key 0, and 0x20000002 is group
    // key 2 with a sequence counter in KeyRSC. Mask off the flags before using it as an array
    // index.
    ULONG KeyIndex; // bit 31 transmit, bit 30 pairwise, bit 29 the RSC is set
    ULONG KeyLength;
    NDIS_802_11_MAC_ADDRESS BSSID;
    NDIS_802_11_KEY_RSC KeyRSC;
    UCHAR KeyMaterial[1];
} NDIS_802_11_KEY, *PNDIS_802_11_KEY;

typedef struct _NDIS_802_11_REMOVE_KEY {
    ULONG Length;
    ULONG KeyIndex;
    NDIS_802_11_MAC_ADDRESS BSSID;
} NDIS_802_11_REMOVE_KEY, *PNDIS_802_11_REMOVE_KEY;

typedef struct _NDIS_802_11_AI_REQFI {
    USHORT Capabilities;
    USHORT ListenInterval;
    NDIS_802_11_MAC_ADDRESS CurrentAPAddress;
} NDIS_802_11_AI_REQFI, *PNDIS_802_11_AI_REQFI;

typedef struct _NDIS_802_11_AI_RESFI {
    USHORT Capabilities;
    USHORT StatusCode;
    USHORT AssociationId;
} NDIS_802_11_AI_RESFI, *PNDIS_802_11_AI_RESFI;

// The fixed part is 40 bytes, and the variable elements follow in the same buffer at offsets
// counted from the start of this structure. With 30 request bytes directly after it,
// OffsetRequestIEs is 40 and OffsetResponseIEs 70.
typedef struct _NDIS_802_11_ASSOCIATION_INFORMATION {
    ULONG Length;
    USHORT AvailableRequestFixedIEs;
    NDIS_802_11_AI_REQFI RequestFixedIEs;
    ULONG RequestIELength;
    ULONG OffsetRequestIEs;
    USHORT AvailableResponseFixedIEs;
    NDIS_802_11_AI_RESFI ResponseFixedIEs;
    ULONG ResponseIELength;
    ULONG OffsetResponseIEs;
} NDIS_802_11_ASSOCIATION_INFORMATION, *PNDIS_802_11_ASSOCIATION_INFORMATION;
// Bits for AvailableRequestFixedIEs that tell which members of RequestFixedIEs are filled in; all
// three give 7.
#define NDIS_802_11_AI_REQFI_CAPABILITIES 1
#define NDIS_802_11_AI_REQFI_LISTENINTERVAL 2
#define NDIS_802_11_AI_REQFI_CURRENTAPADDRESS 4

typedef enum _NDIS_802_11_STATUS_TYPE {
    Ndis802_11StatusType_Authentication,
    Ndis802_11StatusTypeMax
} NDIS_802_11_STATUS_TYPE,
    *PNDIS_802_11_STATUS_TYPE;

typedef struct _NDIS_802_11_STATUS_INDICATION {
    NDIS_802_11_STATUS_TYPE StatusType;
} NDIS_802_11_STATUS_INDICATION, *PNDIS_802_11_STATUS_INDICATION;

// Length is that of one request: 4 + 6, 2 bytes of padding and 4 make 16.
typedef struct _NDIS_802_11_AUTHENTICATION_REQUEST {
    ULONG Length;
    NDIS_802_11_MAC_ADDRESS Bssid;
    ULONG Flags;
} NDIS_802_11_AUTHENTICATION_REQUEST, *PNDIS_802_11_AUTHENTICATION_REQUEST;

// Request[1] may stand for several requests: n of them take 4 + 16 * n bytes, so the number
// follows from the size of the status buffer.
typedef struct _NDIS_802_11_AUTHENTICATION_EVENT {
    NDIS_802_11_STATUS_INDICATION Status;
    NDIS_802_11_AUTHENTICATION_REQUEST Request[1];
} NDIS_802_11_AUTHENTICATION_EVENT, *PNDIS_802_11_AUTHENTICATION_EVENT;

// Type selects the union member. Both members start at offset 8, so a handler must check Type, and
// that the buffer reaches the end of the chosen member, before reading it.
typedef struct _NDIS_802_11_TEST {
    ULONG Length;
    ULONG Type; // 1 authentication event, 2 RSSI
    union {
        NDIS_802_11_AUTHENTICATION_EVENT AuthenticationEvent;
        NDIS_802_11_RSSI RssiTrigger;
    };
} NDIS_802_11_TEST, *PNDIS_802_11_TEST;

#ifdef __cplusplus
// These checks run in C++ builds only. They fix ULONG and the enums at 4 bytes: 4 + 32 = 36 here
// would become 40 with an 8-byte ULONG.
static_assert(sizeof(NDIS_802_11_SSID) == 36);
static_assert(sizeof(NDIS_802_11_CONFIGURATION) == 32);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, Ssid) == 12);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, Configuration) == 60);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, SupportedRates) == 96);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, IELength) == 112);
static_assert(offsetof(NDIS_WLAN_BSSID_EX, IEs) == 116);
static_assert(offsetof(NDIS_802_11_BSSID_LIST_EX, Bssid) == 4);
static_assert(sizeof(NDIS_802_11_FIXED_IEs) == 12);
static_assert(offsetof(NDIS_802_11_WEP, KeyMaterial) == 12);
static_assert(offsetof(NDIS_802_11_KEY, BSSID) == 12);
static_assert(offsetof(NDIS_802_11_KEY, KeyRSC) == 24);
static_assert(offsetof(NDIS_802_11_KEY, KeyMaterial) == 32);
static_assert(sizeof(NDIS_802_11_REMOVE_KEY) == 16);
static_assert(sizeof(NDIS_802_11_ASSOCIATION_INFORMATION) == 40);
static_assert(offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, RequestIELength) == 16);
static_assert(offsetof(NDIS_802_11_ASSOCIATION_INFORMATION, ResponseIELength) == 32);
static_assert(offsetof(NDIS_802_11_TEST, AuthenticationEvent) == 8);
static_assert(sizeof(NDIS_802_11_AUTHENTICATION_EVENT) == 20);
#endif

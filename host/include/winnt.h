// Basic Windows types. DWORD and LONG are 32-bit and WCHAR is char16_t, as on Windows, even
// though the hosted build's own long is 64-bit.
#pragma once
#include "basetsd.h"

#ifdef __cplusplus
// Maps the Windows vocabulary onto a compiler with GCC-style attributes. Calling conventions
// expand to nothing, __declspec becomes an attribute, and structure layouts rest on integer names
// of fixed width. windef.h builds its handles with DECLARE_HANDLE, and the API headers wrap their
// prototypes in the linkage macros so that C and C++ callers link to the same symbols. The
// remaining constants are flags and codes that callers pass to those functions.
#define QX_EXTERN_C extern "C"
// Opens a brace in C++, so it must be paired with QX_EXTERN_C_END; in C both expand to nothing.
#define QX_EXTERN_C_BEGIN extern "C" {
#define QX_EXTERN_C_END }
#else
#define QX_EXTERN_C extern
#define QX_EXTERN_C_BEGIN
#define QX_EXTERN_C_END
#endif

// Calling conventions do not exist on x86-64; keep the words so that code reads as written.
#define __stdcall
#define __cdecl
#define _stdcall
#define _cdecl
#define __fastcall
#define WINAPI
#define WINAPIV
#define APIENTRY
#define CALLBACK
#define PASCAL
#define NTAPI
#define STDMETHODCALLTYPE
#define FAR
#define NEAR
#define far
#define near
#define CONST const
#define VOID void
#ifndef IN
#define IN
#define OUT
#define OPTIONAL
#endif

// __declspec(x) maps onto the matching attribute; dllexport makes a symbol visible, the
// module's export map then decides what really leaves the module.
#define __declspec(x) __qx_declspec_##x
// The argument is pasted onto the prefix, so a word without a matching macro here stays an unknown
// identifier and fails to compile. With two words in one __declspec, only the first is pasted.
#define __qx_declspec_dllexport __attribute__((visibility("default")))
#define __qx_declspec_dllimport
#define __qx_declspec_noreturn __attribute__((noreturn))
#define __qx_declspec_noinline __attribute__((noinline))
// Weak linkage lets several object files define the same variable, and the linker keeps one.
#define __qx_declspec_selectany __attribute__((weak))
// __declspec(align(8)) first becomes __qx_declspec_align(8), which then expands through this
// macro.
#define __qx_declspec_align(n) __attribute__((aligned(n)))
#define __qx_declspec_thread __thread
// The compiler emits no prologue or epilogue, so the body must be assembly that does its own
// return.
#define __qx_declspec_naked __attribute__((naked))
#define DECLSPEC_NORETURN __attribute__((noreturn))
#define DECLSPEC_ALIGN(n) __attribute__((aligned(n)))
#define DECLSPEC_IMPORT
#define WINBASEAPI
#define WINADVAPI
#define WINUSERAPI

// Shared by the Win32 and the driver headers, which may come in either order.
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#ifndef NULL
#ifdef __cplusplus
// nullptr does not convert to an integer, so setting a DWORD to NULL fails to compile; use 0
// there.
#define NULL nullptr
#else
#define NULL ((void*)0)
#endif
#endif

typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char CHAR;
typedef int16_t SHORT;
typedef int32_t LONG;
typedef int INT;
typedef unsigned char UCHAR;
typedef uint16_t USHORT;
typedef uint32_t ULONG;
typedef unsigned int UINT;
// A distinct type in C++: wide text needs u"..." literals, because L"..." yields wchar_t.
typedef char16_t WCHAR;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef float FLOAT;
typedef double DOUBLE;
// BOOL takes four bytes and BOOLEAN one, so a pointer to one must not be passed as a pointer to
// the other.
typedef int BOOL;
typedef BYTE BOOLEAN;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint64_t DWORDLONG;
// Signed, so a failure code with the top bit set, such as 0x80004005, compares below zero.
typedef LONG HRESULT;
typedef DWORD LCID;
typedef WORD LANGID;
typedef char CCHAR;
typedef int32_t NTSTATUS;

// The pointer is part of the alias: const LPSTR fixes the pointer but leaves the characters
// writable. Use LPCSTR for read-only text.
typedef CHAR *PCHAR, *LPCH, *PCH, *NPSTR, *LPSTR, *PSTR;
typedef const CHAR *LPCCH, *PCCH, *LPCSTR, *PCSTR;
typedef WCHAR *PWCHAR, *LPWCH, *PWCH, *NWPSTR, *LPWSTR, *PWSTR;
typedef const WCHAR *LPCWCH, *PCWCH, *LPCWSTR, *PCWSTR;
typedef UCHAR* PUCHAR;
typedef SHORT* PSHORT;
typedef USHORT* PUSHORT;
typedef LONG *PLONG, *LPLONG;
typedef ULONG* PULONG;
typedef INT *PINT, *LPINT;
typedef UINT *PUINT, *LPUINT;
typedef BYTE *PBYTE, *LPBYTE;
typedef WORD *PWORD, *LPWORD;
typedef DWORD *PDWORD, *LPDWORD;
typedef BOOL *PBOOL, *LPBOOL;
typedef BOOLEAN* PBOOLEAN;
typedef LONGLONG* PLONGLONG;
typedef ULONGLONG* PULONGLONG;
typedef FLOAT* PFLOAT;
typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
// Text stays narrow, in step with TCHAR being CHAR below.
#define TEXT(s) s
#define __TEXT(s) s
typedef CHAR TCHAR;
typedef CHAR* LPTSTR;
typedef const CHAR* LPCTSTR;

// The halves overlay QuadPart, low half first, which relies on a little-endian machine:
// 0x100000002 reads as HighPart 1 and LowPart 2. The member u names the same bytes as the unnamed
// struct.
typedef union _LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    };
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

typedef union _ULARGE_INTEGER {
    struct {
        DWORD LowPart;
        DWORD HighPart;
    };
    struct {
        DWORD LowPart;
        DWORD HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

// HKEY, for example, yields struct HKEY__ and a pointer to it. The struct exists to make the
// pointer type distinct; its member carries no data.
#define DECLARE_HANDLE(name)                                                                       \
    struct name##__ {                                                                              \
        int unused;                                                                                \
    };                                                                                             \
    typedef struct name##__* name

#define MAXCHAR 0x7f
#define MAXSHORT 0x7fff
#define MAXLONG 0x7fffffff
#define MAXBYTE 0xff
#define MAXWORD 0xffff
#define MAXDWORD 0xffffffff

// The primary language takes the low 10 bits and the sublanguage the bits above: LANG_NEUTRAL with
// SUBLANG_DEFAULT gives 0x0400.
#define MAKELANGID(p, s) ((((WORD)(s)) << 10) | (WORD)(p))
#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
#define SUBLANG_NEUTRAL 0x00

// Access rights.
#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L
#define SYNCHRONIZE 0x00100000L
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_EXECUTE READ_CONTROL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#define MAXIMUM_ALLOWED 0x02000000L
#define GENERIC_READ 0x80000000L
#define GENERIC_WRITE 0x40000000L
#define GENERIC_EXECUTE 0x20000000L
#define GENERIC_ALL 0x10000000L

#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
// Detach is zero, so a truth test on the reason misses it.
#define DLL_PROCESS_DETACH 0

// Registry value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
// Same value as REG_DWORD, so a switch cannot have a case for both.
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
// Each string ends in a null and one more null ends the list: "a" and "b" take 5 bytes as narrow
// text.
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_RESERVED 0x00000000L
// Zero, so it cannot be tested with a bit mask; check that REG_OPTION_VOLATILE is clear instead.
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
// Works out to 0x20019: READ_CONTROL plus 0x1, 0x8 and 0x10.
#define KEY_READ                                                                                   \
    ((STANDARD_RIGHTS_READ | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY) &              \
     (~SYNCHRONIZE))
#define KEY_WRITE ((STANDARD_RIGHTS_WRITE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY) & (~SYNCHRONIZE))
#define KEY_EXECUTE ((KEY_READ) & (~SYNCHRONIZE))
// STANDARD_RIGHTS_ALL includes SYNCHRONIZE, which the mask strips, leaving 0xF003F. The two WOW64
// view flags are not included and must be added by the caller.
#define KEY_ALL_ACCESS                                                                             \
    ((STANDARD_RIGHTS_ALL | KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_CREATE_SUB_KEY |                 \
      KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY | KEY_CREATE_LINK) &                                     \
     (~SYNCHRONIZE))

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

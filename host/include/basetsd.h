// Pointer-sized and fixed-width integer types (64-bit hosted build).
#pragma once
#include <stddef.h>
#include <stdint.h>

// Builds the Windows integer names on stdint.h. The _PTR names, SIZE_T and SSIZE_T are 64 bits
// wide so that a pointer fits in them, while LONG32, ULONG32 and DWORD32 stay at 32 bits and would
// lose the upper half of one.
typedef int64_t INT_PTR, *PINT_PTR;
typedef uint64_t UINT_PTR, *PUINT_PTR;
typedef int64_t LONG_PTR, *PLONG_PTR;
typedef uint64_t ULONG_PTR, *PULONG_PTR;
typedef ULONG_PTR DWORD_PTR, *PDWORD_PTR;
typedef ULONG_PTR SIZE_T, *PSIZE_T;
typedef LONG_PTR SSIZE_T, *PSSIZE_T;
typedef int32_t INT32, *PINT32;
typedef uint32_t UINT32, *PUINT32;
typedef int64_t INT64, *PINT64;
typedef uint64_t UINT64, *PUINT64;
typedef int32_t LONG32, *PLONG32;
typedef uint32_t ULONG32, *PULONG32;
typedef uint32_t DWORD32, *PDWORD32;
typedef uint64_t DWORD64, *PDWORD64;

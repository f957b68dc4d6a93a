// The resource module's exported OEM tables: arrays of constant single-byte texts ended by a
// null pointer. Each export takes no arguments.
#pragma once
#include <windows.h>

inline constexpr int OEM_VENDOR_ROWS = 52;
inline constexpr int OEM_COMPONENT_ROWS = 96;
inline constexpr int OEM_ADAPTER_ROWS = 3;

extern "C" {
typedef const char* const*(WINAPI* OEM_TABLE_PROC)();
__declspec(dllexport) const char* const* WINAPI Getp4PNames();
__declspec(dllexport) const char* const* WINAPI GetpCompNames();
__declspec(dllexport) const char* const* WINAPI GetpOemCis();
__declspec(dllexport) const char* const* WINAPI GetpOemDescription();
}

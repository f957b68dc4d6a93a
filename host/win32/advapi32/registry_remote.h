// The registry of a process whose machine is served (server/client.h): each function sends its
// request to the machine server, which runs the same function on the machine's hive and keeps
// the handles it opened in the process's own handle table. The A functions of registry.cpp
// hand over to these first thing when the process is a client; the W forms go through the A
// ones. A server that has ended fails every call with ERROR_REGISTRY_IO_FAILED.
#pragma once
#include <windows.h>

namespace qxhost::remote {

LONG RegOpenKeyEx(HKEY hKey, LPCSTR lpSubKey, REGSAM samDesired, PHKEY phkResult);
LONG RegCreateKeyEx(HKEY hKey, LPCSTR lpSubKey, DWORD dwOptions, REGSAM samDesired, PHKEY phkResult,
                    LPDWORD lpdwDisposition);
// RegOpenKeyA and RegCreateKeyA with an empty name: the key itself when the handle is good.
LONG SameKey(HKEY hKey, PHKEY phkResult);
LONG RegCloseKey(HKEY hKey);
LONG RegQueryValueEx(HKEY hKey, LPCSTR lpValueName, LPDWORD lpType, LPBYTE lpData,
                     LPDWORD lpcbData);
LONG RegSetValueEx(HKEY hKey, LPCSTR lpValueName, DWORD dwType, const BYTE* lpData, DWORD cbData);
LONG RegDeleteValue(HKEY hKey, LPCSTR lpValueName);
LONG RegDeleteKey(HKEY hKey, LPCSTR lpSubKey);
LONG RegEnumKeyEx(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPSTR lpClass,
                  LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LONG RegEnumValue(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                  LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LONG RegQueryInfoKey(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpcSubKeys,
                     LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                     LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                     LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);
LONG RegFlushKey(HKEY hKey);

} // namespace qxhost::remote

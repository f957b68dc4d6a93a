// The UTF-16 forms of setting and reading a value. The hive keeps text as Windows-1252, the
// package's code page, so a text value written here is narrowed character by character and
// widened again on the way out: a value of one UTF-16 character without a terminator stays one
// character without a terminator either way.
#include <windows.h>

#include "win32/kernel32/resource.h"

#include <string>
#include <vector>

namespace {

bool IsText(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

bool Narrow(LPCWSTR name, std::string* out) {
    out->clear();
    for (; name && *name; ++name)
        out->push_back(qxhost::WideTo1252(*name));
    return name != nullptr;
}

} // namespace

extern "C" LONG WINAPI RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                                      const BYTE* lpData, DWORD cbData) {
    std::string name;
    bool named = Narrow(lpValueName, &name);
    if (!IsText(dwType) || lpData == nullptr)
        return RegSetValueExA(hKey, named ? name.c_str() : nullptr, Reserved, dwType, lpData,
                              cbData);
    std::vector<BYTE> narrow;
    for (DWORD i = 0; i + 1 < cbData; i += 2)
        narrow.push_back(static_cast<BYTE>(
            qxhost::WideTo1252(static_cast<WORD>(lpData[i] | lpData[i + 1] << 8))));
    return RegSetValueExA(hKey, named ? name.c_str() : nullptr, Reserved, dwType, narrow.data(),
                          static_cast<DWORD>(narrow.size()));
}

extern "C" LONG WINAPI RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved,
                                        LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
    if (lpReserved || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    std::string name;
    LPCSTR a = Narrow(lpValueName, &name) ? name.c_str() : nullptr;
    DWORD type = 0, size = 0;
    LONG rc = RegQueryValueExA(hKey, a, nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    std::vector<BYTE> data(size);
    rc = RegQueryValueExA(hKey, a, nullptr, &type, data.data(), &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    data.resize(size);
    if (IsText(type)) {
        std::vector<BYTE> wide;
        for (BYTE c : data) {
            WORD unit = qxhost::Cp1252ToWide(c);
            wide.push_back(static_cast<BYTE>(unit));
            wide.push_back(static_cast<BYTE>(unit >> 8));
        }
        data.swap(wide);
    }
    if (lpType)
        *lpType = type;
    if (!lpcbData)
        return ERROR_SUCCESS;
    DWORD room = *lpcbData;
    *lpcbData = static_cast<DWORD>(data.size());
    if (!lpData)
        return ERROR_SUCCESS;
    if (room < data.size())
        return ERROR_MORE_DATA;
    std::copy(data.begin(), data.end(), lpData);
    return ERROR_SUCCESS;
}

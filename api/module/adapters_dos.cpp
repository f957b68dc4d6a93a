// Device names: the DOS devices of NT 4 services and the device paths of every family.
#include <stdio.h>

#include "adapters.h"

bool FormatDevicePath(const char* name, char* path, size_t size) {
    if (name == nullptr || path == nullptr || size == 0) {
        return false;
    }
    int n = snprintf(path, size, "\\\\.\\%s", name);
    return n >= 0 && static_cast<size_t>(n) < size;
}

int Nt4PrepareDosDevice(const char* name, char* target, char* answer, size_t size,
                        BYTE* definedHere) {
    *definedHere = 0;
    if (name == nullptr || name[0] == '\0' || size == 0) {
        return 0;
    }
    int n = snprintf(target, size, "\\Device\\%s", name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        return 0;
    }
    DWORD answerSize = static_cast<DWORD>(size);
    if (QueryDosDeviceA(name, answer, answerSize) != 0) {
        return 1; // someone else's name: used as it is and never removed by us
    }
    if (GetLastError() != ERROR_FILE_NOT_FOUND) {
        return 0;
    }
    if (!DefineDosDeviceA(DDD_RAW_TARGET_PATH, name, target)) {
        return 0;
    }
    *definedHere = 1;
    if (QueryDosDeviceA(name, answer, answerSize) == 0) {
        Nt4RemoveDosDevice(name, target);
        *definedHere = 0;
        return 0;
    }
    return 1;
}

void Nt4RemoveDosDevice(const char* name, const char* target) {
    DefineDosDeviceA(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE | DDD_RAW_TARGET_PATH, name,
                     target);
}

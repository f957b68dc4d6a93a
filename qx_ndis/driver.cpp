#include <windows.h>

// The driver's entry; the miniport registration grows here.
extern "C" __declspec(dllexport) LONG DriverEntry(void* DriverObject, void* RegistryPath) {
    return 0;
}

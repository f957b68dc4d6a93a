// The test miniport built as a driver module: its entry point under the usual name.
#include "test_miniport.h"

extern "C" __declspec(dllexport) NTSTATUS
    DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
    return TestDriverEntry(driver, registryPath);
}

// The other include order: windows.h first, then the driver headers.
#include <windows.h>
#include <winioctl.h>
#include <wdm.h>
#include <usbdlib.h>

static_assert(sizeof(LIST_ENTRY) == 2 * sizeof(void*));

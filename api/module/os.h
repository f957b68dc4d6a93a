// Operating-system type of the running system: a bit value, so that families test with a mask.
#pragma once
#include <stddef.h>
#include <windows.h>

#define OS_UNKNOWN 0  // version query failed, or a platform that is neither Windows nor NT
#define OS_WIN95 1    // Windows platform, 4.0 to 4.9
#define OS_WIN98 2    // Windows platform above 4.9 (98, 98 SE, Me)
#define OS_WINNT 4    // NT platform, major version 4 or lower
#define OS_WIN2000 8  // NT platform above 4, minor version 0
#define OS_WIN2001 32 // NT platform above 4, any other minor version
// 16 is never detected, but it belongs to the NT family all the same.
#define OS_NT_FAMILY_MASK 0x3C
#define OS_IS_NT_FAMILY(t) (((t)&OS_NT_FAMILY_MASK) != 0)
#define OS_IS_WIN9X(t) ((t) == OS_WIN95 || (t) == OS_WIN98)

// The OS text is at most 127 characters; buffers for it hold OS_TEXT_SIZE.
#define OS_TEXT_SIZE 128

// Asks the system for its version, remembers the type and text in the module and copies the
// text into `text` (cut to `size`, always terminated) when a buffer is given.
int DetectOSType(char* text, size_t size);

// The module's last detected type and text, detecting first while none is known.
int ModuleOSType();
const char* ModuleOSText();

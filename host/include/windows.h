// Our Windows: the part of the Win32 interface that the package calls. Declarations follow
// the Windows API (names, types, constants, layouts, error codes); behaviour lives in
// libqxhost. Include order mirrors the real header so that package code reads the same.
#pragma once

#include "windef.h"
#include "winerror.h"
#include "winbase.h"
#include "wingdi.h"
#include "winreg.h"
#include "winuser.h"
#include "winver.h"

// Result codes of the library and how the request channel's codes become them.
#pragma once
#include "qx_status.h"

// Turns a nonzero request-channel code of operation `operation` (for example "uil_get_info")
// into a library result: the low-level error line is logged and kept as the general error
// string; UIL_ERR_INCOMP_DRV becomes QX_INCOMPATIBLE, UIL_ERR_IN_USE QX_IN_USE, anything else
// QX_GENERAL_ERROR.
int UilResultToStatus(const char* operation, int code);

// The library's uil_ wrappers over the global channel context: they answer API result codes.
#pragma once
#include "uil.h"

// Library wrappers: 0 for channel code 0; any other code is logged and mapped by
// UilResultToStatus (65 -> QX_INCOMPATIBLE, 68 -> QX_IN_USE, else QX_GENERAL_ERROR).
int uil_connect(const char* productCode);
int uil_disconnect();
int uil_get_info(Ltv* ltv);
int uil_put_info(Ltv* ltv);
int uil_action(int code);
int uil_send_diag_msg(const void* frame, unsigned count);
int uil_attach();
int uil_detach();
int uil_create_file(const char* productCode);
int uil_close_file();

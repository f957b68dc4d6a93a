/*
 * Turns a driver error code into a status of the API and stores a line with its name and number as
 * the general error text; unlisted codes become QX_GENERAL_ERROR.
 */
#include "result.h"

#include <stdio.h>

#include "trace.h"

int UilResultToStatus(const char* operation, int code) {
    char line[TRACE_LINE_SIZE];
    snprintf(line, sizeof(line), "<%s> low level error code [%s] (0x%x, %d)",
             operation != nullptr ? operation : TRACE_ANY_FUNCTION, StatusCodeName(code),
             static_cast<unsigned>(code), code);
    QXGeneralErrorStringSet(line);
    switch (code) {
    case UIL_ERR_INCOMP_DRV:
        return QX_INCOMPATIBLE;
    case UIL_ERR_IN_USE:
        return QX_IN_USE;
    default:
        return QX_GENERAL_ERROR;
    }
}

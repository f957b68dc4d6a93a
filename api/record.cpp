/*
 * Moves one record between the caller and the driver. Both functions refuse a null pointer, hold a
 * connection only for the inner block, and turn the driver's result into their answer after that
 * block has ended.
 */
#include "record.h"

#include "connect.h"
#include "qx_uil.h"
#include "trace.h"
#include "uil_wrappers.h"

int GetRecord(Ltv* record) {
    TRACE_ENTER();
    TRACE_CHECK(record == NULL, QX_INVALID_PARAMETER);
    int retval;
    {
        AutoConnect connection;
        if (connection.Failed())
            return TRACE_RETURN_BECAUSE("QXConnect () != QX_SUCCESS", QX_DATA_NOT_AVAILABLE);
        retval = uil_get_info(record);
    }
    // The general error is handled apart because its answer depends on the direction: not
    // available for a read, not writeable for a write. Other errors pass unchanged.
    TRACE_CHECK(retval == QX_GENERAL_ERROR, QX_DATA_NOT_AVAILABLE);
    if (retval != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("retval != QX_SUCCESS", retval);
    TRACE_CHECK(record->L < 2, QX_DATA_NOT_AVAILABLE);
    return TRACE_RETURN(QX_SUCCESS);
}

int PutRecord(Ltv* record) {
    TRACE_ENTER();
    TRACE_CHECK(record == NULL, QX_INVALID_PARAMETER);
    // The type is taken before the put: the driver answers in the same block.
    uint16_t type = record->T;
    int retval;
    {
        AutoConnect connection;
        if (connection.Failed())
            return TRACE_RETURN_BECAUSE("QXConnect () != QX_SUCCESS", QX_DATA_NOT_WRITEABLE);
        retval = uil_put_info(record);
        // The apply belongs inside the block, while AutoConnect still holds the connection. Its
        // result replaces retval and takes the same path below.
        if (retval == QX_SUCCESS && NeedsApply(type)) {
            if (ApplySet == 1)
                ApplyNeed = 1;
            else
                retval = uil_action(UIL_ACT_APPLY);
        }
    }
    TRACE_CHECK(retval == QX_GENERAL_ERROR, QX_DATA_NOT_WRITEABLE);
    if (retval != QX_SUCCESS)
        return TRACE_RETURN_BECAUSE("retval != QX_SUCCESS", retval);
    return TRACE_RETURN(QX_SUCCESS);
}

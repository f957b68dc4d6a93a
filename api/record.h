// The two cores through which every export reads and writes a record of the card or the
// driver. Both connect for the call when no connection is open; PutRecord applies the rule of
// NeedsApply (connect.h).
#pragma once
#include "qx_ltv.h"

// Reads the record of type record->T into `record`, whose L is its capacity in words (value
// words already in it travel as parameters of the read). QX_SUCCESS with L = the answer's
// length (never above the capacity); QX_INVALID_PARAMETER for a null record;
// QX_DATA_NOT_AVAILABLE when no connection could be made, the read failed or the answer is
// empty (L below 2); QX_INCOMPATIBLE or QX_IN_USE as the channel reports them.
int GetRecord(Ltv* record);

// Writes `record`. A write the driver refused answers its error, mapped as for a read but with
// QX_DATA_NOT_WRITEABLE for a general error, and neither applies nor leaves an apply pending:
// nothing reached the card that could be applied. A write that landed applies the
// configuration when NeedsApply (record->T): at once (the apply's result is the answer) or, under
// ApplySet, by marking the apply pending.
int PutRecord(Ltv* record);

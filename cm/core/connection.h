// The nested connection through which every part talks to the driver, and the reporter that
// turns each library result into a status of the card status record.
#pragma once
#include "core/card_record.h"

int ApiConnect(int adapterId);
// The result of the library's disconnect when this call made it, else 0.
int ApiDisconnect();
void ApiDisconnectAll();
int ReportApiResult(int code);

// Sets a status code with its texts, icon level and availability flags.
void SetCardStatusCode(int code);

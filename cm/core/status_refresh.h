// The per-slot read of the tray's one-second tick: connect, evaluate the adapter (driver
// information, then with the radio on and not a base station the port status, and when
// associated the communications quality) and disconnect, leaving the slot's icon index and
// status text. The tray runs it for every slot; the demo narrates it and the benchmarks time it.
#pragma once
#include "core/card_status.h"

#include <string>

struct RefreshResult : AdapterReading {
    int connect = NOT_RUN;
    int disconnect = NOT_RUN;
    int icon = 0;
    std::string text;
};

// One read for the adapter (-1: the one QXConnect opens), through the bound library.
RefreshResult RunStatusRefresh(int adapterId = -1);

// The demo's words for the Client Manager's per-slot read (cm/status_refresh.h): the
// connection, and when associated the signal and noise in dBm and the quality level.
#pragma once
#include "core/status_refresh.h"

#include <string>

namespace qxdemo {

// The connection state in words ("associated", "searching", ...).
const char* PortStatusText(int portStatus);
// The library's quality level 1..5 in words.
const char* QualityLevelText(int level);
// One line of narration for a read.
std::string NarrateRefresh(const RefreshResult& r);

} // namespace qxdemo

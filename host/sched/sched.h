// The one clock and scheduler of a machine process.
//
// Every thread that runs package or host code is a real thread registered here. In the
// deterministic mode exactly one of them runs at a time: a thread hands the baton on at every
// wait, sleep, lock and message-loop point, and when all threads are blocked the virtual clock
// jumps to the nearest deadline. The seeded mode picks the next thread in an order drawn from a
// seed; the live mode lets threads run freely on real time.
#pragma once
#include <cstdint>

namespace qxsched {

enum class Mode { Deterministic, Seeded, Live };

// Nanoseconds on the machine clock since the process's clock started.
uint64_t NowNs();

// The wall-clock time the machine clock stands for, in nanoseconds since 1970-01-01 UTC; the
// C runtime's time functions, GetLocalTime and GetSystemTime read it.
int64_t WallTimeNs();

} // namespace qxsched

// The statistics of one link-test partner: a series per measured quantity with four running
// windows (since the start, 1 second, 1 minute, 24 minutes) and the last 100 values of windows
// 1 to 3, and the partner entry that holds six such series and the message counters.
#pragma once

#include <cstdint>

inline constexpr int STAT_WINDOWS = 4;
inline constexpr int HISTORY_WINDOWS = 3; // windows 1, 2 and 3
inline constexpr int HISTORY_SAMPLES = 100;
inline constexpr uint8_t HISTORY_NO_DATA = 255;
// Rows of a window's history.
inline constexpr int HIST_AVERAGE = 0;
inline constexpr int HIST_MINIMUM = 1;
inline constexpr int HIST_MAXIMUM = 2;
// History steps (seconds) between two samples of windows 2 and 3.
inline constexpr uint32_t WINDOW2_STEPS = 60;
inline constexpr uint32_t WINDOW3_STEPS = 1440;

struct StatSeries {
    uint8_t current;
    uint8_t average[STAT_WINDOWS];
    uint8_t minimum[STAT_WINDOWS];
    uint8_t maximum[STAT_WINDOWS];
    uint8_t restart[STAT_WINDOWS];
    // [window - 1][row][sample], newest at sample 0.
    uint8_t history[HISTORY_WINDOWS][3][HISTORY_SAMPLES];
    uint32_t stepCounter;
};

inline constexpr int RATE_INDEXES = 6;
inline constexpr int PARTNER_NAME_BYTES = 32;

struct LinkTestPartner {
    uint8_t address[6];
    char name[PARTNER_NAME_BYTES + 1];
    uint32_t sent;
    uint32_t received;
    uint32_t lost;
    uint16_t worstClass;
    uint16_t localClass;
    uint32_t localRates[RATE_INDEXES];
    StatSeries localSignal, localNoise, localSnr;
    uint16_t remoteClass;
    uint32_t remoteRates[RATE_INDEXES];
    StatSeries remoteSignal, remoteNoise, remoteSnr;
};

// The sample into every window: a window flagged for restart starts afresh with it; otherwise
// its average moves a quarter of the way to the sample (rounded) and the minimum and maximum
// follow the average.
void AddSample(StatSeries& series, uint8_t value);
// Every window starts afresh with the next sample.
void RestartSeries(StatSeries& series);
// History rows all "no data", windows 1 to 3 restarting, step counter 0.
void InitSeries(StatSeries& series);
// One second of history: window 1 every step, window 2 every 60th, window 3 every 1440th. A
// stepped window's rows move by one and take its values (or "no data" when the partner did not
// answer), and the window restarts.
void StepHistory(StatSeries& series, bool replied);

// Card levels bounded to 47..139 (-102..-10 dBm).
uint8_t ClampLevel(int level);
// A level as dBm.
inline int LevelDbm(int level) {
    return ClampLevel(level) - 149;
}
// Receive rate code (100 kbit/s units) to the index of the rate counts.
int RateIndex(uint8_t rateCode);
// Clamped signal minus clamped noise, 0 when not positive.
uint8_t SnrSample(int signal, int noise);

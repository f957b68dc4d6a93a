// Running statistics and their history for the link test.
#include "diag/stat_series.h"

#include <cstring>

// Keeps running averages of a measured quantity and turns them into a sampled history. AddSample
// updates the windows with each measurement, while StepHistory copies the values of windows that
// are due into the history and flags them for restart. The next AddSample consumes that flag; if
// no sample comes in between, the following step stores the same values again.
void AddSample(StatSeries& s, uint8_t v) {
    s.current = v;
    for (int w = 0; w < STAT_WINDOWS; ++w) {
        if (s.restart[w] != 0) {
            s.restart[w] = 0;
            s.average[w] = s.minimum[w] = s.maximum[w] = v;
            continue;
        }
        // Three quarters of the old average and a quarter of the sample, each taken in tenths
        // and rounded once: the result never leaves 0..255.
        const unsigned avg = (30u * s.average[w] / 4 + 10u * v / 4 + 5) / 10;
        // Average 101 and sample 50 give (757 + 125 + 5) / 10 = 88; 255 with 255 gives 2554 / 10 =
        // 255, so the cast loses nothing.
        s.average[w] = static_cast<uint8_t>(avg);
        if (s.average[w] > s.maximum[w])
            s.maximum[w] = s.average[w];
        if (s.average[w] < s.minimum[w])
            s.minimum[w] = s.average[w];
    }
}

void RestartSeries(StatSeries& s) {
    for (uint8_t& flag : s.restart)
        flag = 1;
}

void InitSeries(StatSeries& s) {
    std::memset(s.history, HISTORY_NO_DATA, sizeof s.history);
    // Window 0 is left out, so its running values are not restarted here as they are by
    // RestartSeries.
    for (int w = 1; w < STAT_WINDOWS; ++w)
        s.restart[w] = 1;
    s.stepCounter = 0;
}

void StepHistory(StatSeries& s, bool replied) {
    // The counter starts at 0, so the 60th step is the one where it reads 59.
    const bool stepped[HISTORY_WINDOWS] = {true, s.stepCounter % WINDOW2_STEPS == WINDOW2_STEPS - 1,
                                           s.stepCounter % WINDOW3_STEPS == WINDOW3_STEPS - 1};
    for (int h = 0; h < HISTORY_WINDOWS; ++h) {
        if (!stepped[h])
            continue;
        const int w = h + 1;
        const uint8_t values[3] = {s.average[w], s.minimum[w], s.maximum[w]};
        for (int row = 0; row < 3; ++row) {
            uint8_t* r = s.history[h][row];
            // The ranges overlap, hence memmove; the oldest sample falls off the end.
            std::memmove(r + 1, r, HISTORY_SAMPLES - 1);
            r[0] = replied ? values[row] : HISTORY_NO_DATA;
        }
        s.restart[w] = 1;
    }
    ++s.stepCounter;
}

uint8_t ClampLevel(int level) {
    if (level >= 139)
        return 139;
    if (level < 47)
        return 47;
    return static_cast<uint8_t>(level);
}

int RateIndex(uint8_t code) {
    switch (code) {
    case 20:
        return 1;
    case 50:
        return 2;
    case 55:
        return 3;
    case 80:
        return 4;
    case 110:
        return 5;
    default:
        return 0;
    }
}

uint8_t SnrSample(int signal, int noise) {
    const int d = ClampLevel(signal) - ClampLevel(noise);
    return d > 0 ? static_cast<uint8_t>(d) : 0;
}

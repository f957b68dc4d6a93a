// The link test's running statistics and their history, without a machine.
#include "diag/stat_series.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

StatSeries Fresh() {
    StatSeries s;
    std::memset(&s, 0, sizeof s);
    RestartSeries(s);
    InitSeries(s);
    return s;
}

TEST(StatSeries, TheAverageTakesAQuarterOfEachSampleRounded) {
    struct Case {
        uint8_t average, sample, expected;
    } cases[] = {
        {40, 60, 45}, {0, 1, 0}, {0, 2, 1}, {60, 40, 55}, {255, 255, 255}, {255, 0, 191},
    };
    for (const Case& c : cases) {
        StatSeries s = Fresh();
        AddSample(s, c.average); // the restart takes the first sample as it is
        AddSample(s, c.sample);
        EXPECT_EQ(s.average[0], c.expected) << int(c.average) << " + " << int(c.sample);
        EXPECT_EQ(s.current, c.sample);
    }
}

TEST(StatSeries, MinimumAndMaximumFollowTheAverageNotTheSamples) {
    StatSeries s = Fresh();
    AddSample(s, 40);
    AddSample(s, 80); // average 50
    AddSample(s, 0);  // average 38 (floor 37.5 + 0 + rounding)
    EXPECT_EQ(s.maximum[0], 50);
    EXPECT_EQ(s.minimum[0], 38);
    EXPECT_EQ(s.average[0], 38);
    // A restart makes every window start afresh with the next sample.
    RestartSeries(s);
    AddSample(s, 90);
    for (int w = 0; w < STAT_WINDOWS; ++w)
        EXPECT_TRUE(s.average[w] == 90 && s.minimum[w] == 90 && s.maximum[w] == 90) << w;
}

TEST(StatSeries, HistoryWindowsStepEverySecondMinuteAndTwentyFourMinutes) {
    StatSeries s = Fresh();
    std::vector<uint32_t> steps[HISTORY_WINDOWS];
    for (uint32_t step = 0; step < 2880; ++step) {
        AddSample(s, static_cast<uint8_t>(step % 100)); // clears every restart flag
        StepHistory(s, true);
        // A window that stepped restarts with the next sample.
        for (int h = 0; h < HISTORY_WINDOWS; ++h)
            if (s.restart[h + 1] != 0 && steps[h].size() < 2)
                steps[h].push_back(step);
    }
    EXPECT_EQ(steps[0], (std::vector<uint32_t>{0, 1}));
    EXPECT_EQ(steps[1], (std::vector<uint32_t>{59, 119}));
    EXPECT_EQ(steps[2], (std::vector<uint32_t>{1439, 2879}));
    EXPECT_EQ(s.stepCounter, 2880u);
    // Window 2 took 48 samples, window 3 two; the rest of their rows is still empty, and the
    // 100-sample row of window 1 has dropped its oldest.
    EXPECT_NE(s.history[1][HIST_AVERAGE][47], HISTORY_NO_DATA);
    EXPECT_EQ(s.history[1][HIST_AVERAGE][48], HISTORY_NO_DATA);
    EXPECT_NE(s.history[2][HIST_AVERAGE][1], HISTORY_NO_DATA);
    EXPECT_EQ(s.history[2][HIST_AVERAGE][2], HISTORY_NO_DATA);
    EXPECT_NE(s.history[0][HIST_AVERAGE][99], HISTORY_NO_DATA);
}

TEST(StatSeries, ASecondWithoutReplyLeavesAGapAndTheWindowRestarts) {
    StatSeries s = Fresh();
    AddSample(s, 30);
    StepHistory(s, true);
    AddSample(s, 50);
    StepHistory(s, false);
    EXPECT_EQ(s.history[0][HIST_AVERAGE][0], HISTORY_NO_DATA);
    EXPECT_EQ(s.history[0][HIST_MINIMUM][0], HISTORY_NO_DATA);
    EXPECT_EQ(s.history[0][HIST_MAXIMUM][0], HISTORY_NO_DATA);
    EXPECT_EQ(s.history[0][HIST_AVERAGE][1], 30);
    EXPECT_EQ(s.restart[1], 1);
    // Window 0 covers the whole test and does not restart with a step.
    EXPECT_EQ(s.restart[0], 0);
    EXPECT_EQ(s.average[0], 35);
}

TEST(StatSeries, LevelsRatesAndSnr) {
    struct Level {
        int level, clamped;
    } levels[] = {{0, 47}, {46, 47}, {47, 47}, {100, 100}, {139, 139}, {200, 139}, {-5, 47}};
    for (const Level& c : levels)
        EXPECT_EQ(ClampLevel(c.level), c.clamped) << c.level;
    struct Rate {
        uint8_t code;
        int index;
    } rates[] = {{10, 0}, {255, 0}, {0, 0}, {20, 1}, {50, 2}, {55, 3}, {80, 4}, {110, 5}};
    for (const Rate& c : rates)
        EXPECT_EQ(RateIndex(c.code), c.index) << int(c.code);
    EXPECT_EQ(SnrSample(60, 70), 0);
    EXPECT_EQ(SnrSample(70, 70), 0);
    EXPECT_EQ(SnrSample(0x70, 0x1B), 0x70 - 47);
    EXPECT_EQ(SnrSample(250, 0), 139 - 47);
    EXPECT_EQ(LevelDbm(0), -102);
    EXPECT_EQ(LevelDbm(255), -10);
}

} // namespace

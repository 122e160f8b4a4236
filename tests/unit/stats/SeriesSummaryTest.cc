// Tests of the end-of-run summary of a series: each case lists its samples, the end time and
// the figures.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "stats/SeriesSummary.h"

TEST(SeriesSummary, FiguresOfASeries) {
    struct Case {
        const char* name;
        std::vector<std::pair<double, double>> samples;
        double end;
        size_t count;
        double mean, min, max, timeWeightedMean;
    };
    const Case cases[] = {
        {"one sample held to the end", {{0, 4}}, 10, 1, 4, 4, 4, 4},
        {"one sample at the end", {{5, 4}}, 5, 1, 4, 4, 4, 4},
        // 2 for 1 s, 6 for 3 s
        {"uneven intervals", {{0, 2}, {1, 6}}, 4, 2, 4, 2, 6, 5},
        // 1 for 1 s, then no value for 1 s (not counted), then 3 for 2 s
        {"a gap", {{0, 1}, {1, NAN}, {2, 3}}, 4, 2, 2, 1, 3, 7.0 / 3},
        {"negative values", {{0, -1}, {2, -3}}, 4, 2, -2, -3, -1, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesSummary summary;
        for (auto [t, v] : c.samples) summary.add(t, v);
        SeriesSummary::Result r = summary.result(c.end);
        EXPECT_EQ(r.samples, c.count);
        EXPECT_DOUBLE_EQ(r.mean, c.mean);
        EXPECT_DOUBLE_EQ(r.min, c.min);
        EXPECT_DOUBLE_EQ(r.max, c.max);
        EXPECT_DOUBLE_EQ(r.timeWeightedMean, c.timeWeightedMean);
    }
}

TEST(SeriesSummary, NoValuesGiveNoFigures) {
    SeriesSummary summary;
    summary.add(0, NAN);
    SeriesSummary::Result r = summary.result(1);
    EXPECT_EQ(r.samples, 0u);
    EXPECT_TRUE(std::isnan(r.mean) && std::isnan(r.min) && std::isnan(r.max) &&
                std::isnan(r.timeWeightedMean));
}

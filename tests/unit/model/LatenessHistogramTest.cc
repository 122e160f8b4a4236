// Tests of the lateness histogram: exact small values, bounded error above, the exact
// maximum, and the empty case.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "model/LatenessHistogram.h"

namespace {

// Both bounds are inclusive, so a row with equal bounds demands the exact value, while a wider
// range leaves room for the bucket rounding.
struct QuantileCase {
    const char* name;
    std::vector<int64_t> values;
    double share;
    int64_t lowest;   // the true value
    int64_t highest;  // the bucket bound may be this much above it
};

class LatenessHistogramQuantileTest : public ::testing::TestWithParam<QuantileCase> {};

TEST_P(LatenessHistogramQuantileTest, IsTheTrueValueOrAtMostThreePercentAbove) {
    const QuantileCase& c = GetParam();
    LatenessHistogram histogram;
    for (int64_t v : c.values) histogram.add(v);
    int64_t q = histogram.quantile(c.share);
    EXPECT_GE(q, c.lowest);
    EXPECT_LE(q, c.highest);
}

// In the median row the third of five sorted values is 1000, and 1030 is that value plus three
// percent. The tail row allows no excess at all: 1001 is the largest value added, so a bucket
// bound above it must not be returned. The capped row accepts any answer from 2^39 up to the true
// 2^50.
INSTANTIATE_TEST_SUITE_P(
    Cases, LatenessHistogramQuantileTest,
    ::testing::Values(
        QuantileCase{"empty", {}, 0.5, 0, 0},
        QuantileCase{"exactBelow64", {1, 2, 3, 40, 63}, 0.5, 3, 3},
        QuantileCase{"negativeCountsAsZero", {-5, -1, 0}, 0.99, 0, 0},
        QuantileCase{"median", {10, 20, 1000, 1000, 5000}, 0.5, 1000, 1030},
        QuantileCase{"tailIsNeverAboveMax", {100, 200, 300, 1001}, 0.99, 1001, 1001},
        QuantileCase{
            "hugeValuesCapped", {int64_t{1} << 50}, 0.5, int64_t{1} << 39, int64_t{1} << 50}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(LatenessHistogramTest, KeepsTheExactMaximumAndCountAndClearsThem) {
    LatenessHistogram histogram;
    // The largest value comes second, so a histogram that kept the last value instead of the
    // maximum would fail.
    for (int64_t v : {5, 123457, 99}) histogram.add(v);
    EXPECT_EQ(histogram.max(), 123457);
    EXPECT_EQ(histogram.count(), 3u);
    histogram.clear();
    EXPECT_EQ(histogram.max(), 0);
    EXPECT_EQ(histogram.count(), 0u);
    // A cleared histogram has to answer like the one in the empty row above.
    EXPECT_EQ(histogram.quantile(0.5), 0);
}

}  // namespace

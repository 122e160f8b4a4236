// Tests of the bounded ring of series samples and its JSON text.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "stats/SeriesRing.h"

// Fills a ring past its capacity and compares the JSON left for several start times, then checks
// that bad sizes throw.
TEST(SeriesRing, KeepsTheLatestSamplesAndAnswersAfterATime) {
    SeriesRing ring({"links", "reach_A"}, 3);
    EXPECT_EQ(ring.toJson(-INFINITY), R"({"names":["links","reach_A"],"samples":[]})");
    // Times run from 0 to 0.8; capacity 3 keeps k = 2, 3 and 4. The NAN at k = 3 must come out as
    // null, since JSON has no NaN.
    for (int k = 0; k < 5; ++k) ring.add(0.2 * k, {10.0 + k, k == 3 ? NAN : 0.25 * k});
    EXPECT_EQ(ring.size(), 3u);
    struct Case {
        double since;
        const char* samples;
    };
    // The bound is exclusive: since 0.4 drops the sample taken at exactly 0.4.
    const Case cases[] = {
        {-INFINITY, "[0.4,12,0.5],[0.6,13,null],[0.8,14,1]"},
        {0.4, "[0.6,13,null],[0.8,14,1]"},
        {0.5, "[0.6,13,null],[0.8,14,1]"},
        {0.8, ""},
        {100, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.since);
        EXPECT_EQ(ring.toJson(c.since),
                  std::string(R"({"names":["links","reach_A"],"samples":[)") + c.samples + "]}");
    }
}

TEST(SeriesRing, RefusesSamplesOfTheWrongWidthAndAZeroCapacity) {
    SeriesRing ring({"links"}, 2);
    EXPECT_THROW(ring.add(0, {1, 2}), std::invalid_argument);
    EXPECT_THROW(SeriesRing({"links"}, 0), std::invalid_argument);
}

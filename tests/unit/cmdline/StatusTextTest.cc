// The status line's text: the fields of every run, and the progress of a run with a time limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline/StatusText.h"

namespace {

struct Case {
    const char* name;
    StatusText::Figures figures;
    const char* expected;
};

// A limit of 0, the second figure, leaves out the progress part. In the second row 150 of 600 s is
// 25%, and the remaining 450 s at 2.0x take 225 s, shown as 3m45s. Rows without an eighth figure
// expect no "behind" text.
const std::vector<Case> kCases = {
    {"no limit: no progress",
     {12.4, 0, 3120, 248.4, 1.0, 12.5, "running"},
     "t=12.4s  events=3120  events/s=248  wall=12.5s  running"},
    {"a limit: share, speed and the time left at the recent speed",
     {150, 600, 90000, 6000, 2.0, 75.2, "running"},
     "t=150s  events=90000  events/s=6000  wall=75.2s  running  150/600s 25%  2.0x real time  "
     "left 3m45s"},
    {"a batch run's speed has no decimals",
     {600, 600, 264000, 880000, 2150.7, 0.28, "ended: time limit"},
     "t=600s  events=264000  events/s=880000  wall=0.3s  ended: time limit  600/600s 100%  "
     "2151x real time  left 0.0s"},
    {"a real-time run behind its clock says by how much",
     {3.5, 0, 9000, 3000, 0.5, 7.1, "running", 3.62},
     "t=3.5s  events=9000  events/s=3000  wall=7.1s  running  behind=3.6s"},
    {"behind by less than 0.1 s is on time",
     {3.5, 0, 9000, 3000, 1.0, 3.6, "running", 0.09},
     "t=3.5s  events=9000  events/s=3000  wall=3.6s  running"},
    {"before any speed is known the time left is unknown",
     {0, 10, 0, 0, 0, 0, "running"},
     "t=0s  events=0  events/s=0  wall=0.0s  running  0/10s 0%  0.00x real time  left -"},
};

TEST(StatusTextTest, FormatsEachCase) {
    for (const Case& c : kCases) EXPECT_EQ(StatusText::format(c.figures), c.expected) << c.name;
}

TEST(StatusTextTest, DurationsReadAtAGlance) {
    // The unit is chosen before rounding, so 59.96 reads 60.0s and not 1m00s. From a minute on,
    // the rest is cut off: 588.9 is 9m48s, and 3725, which is 1h 2m 5s, loses its seconds. Hours
    // do not roll over into days: 90061 gives 25h01m.
    const std::vector<std::pair<double, const char*>> cases = {
        {0, "0.0s"},      {45.25, "45.2s"}, {59.96, "60.0s"}, {60, "1m00s"},     {588.9, "9m48s"},
        {3599, "59m59s"}, {3600, "1h00m"},  {3725, "1h02m"},  {90061, "25h01m"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(StatusText::duration(seconds), text) << seconds;
}

}  // namespace

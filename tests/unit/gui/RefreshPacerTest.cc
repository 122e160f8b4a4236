// When the window gets its turn: in gaps that fit a refresh, during busy stretches, and never
// later than the longest delay.
#include <gtest/gtest.h>

#include <vector>

#include "gui/RefreshPacer.h"

namespace {

// Tells a new pacer of one refresh at 1000 ms, then asks it before a series of events whether the
// window is due. The calls of a row share one pacer and run in order, so an answer can depend on
// the earlier calls. Clock times are real milliseconds, event times are simulation seconds.
struct Call {
    int64_t clockMs;
    double now;   // simulation seconds
    double next;  // simulation seconds
    bool due;
};

struct Case {
    const char* name;
    double costMs;  // of the refresh at 1000 ms
    std::vector<Call> calls;
};

constexpr int64_t kRefreshedAtMs = 1000;

// At a cost of 10 ms a gap must last 15 ms: 1.0 to 1.015 fits, 1.014 does not. In the last row the
// cost of 20 ms asks for 30 ms, so the 10 ms gaps never fit; 250 ms after the refresh is still too
// early, 260 ms is due.
const std::vector<Case> kCases = {
    {"no refresh within a period, whatever the gap",
     5,
     {{1010, 1.0, 2.0, false}, {1029, 1.0, 2.0, false}}},
    {"a gap that fits one and a half refresh costs", 10, {{1030, 1.0, 1.015, true}}},
    {"a gap too short for the refresh waits", 10, {{1030, 1.0, 1.014, false}}},
    {"after a wait, the events of one instant run without a refresh",
     5,
     {{1200, 1.2, 1.2, false}, {1200, 1.2, 1.2, false}, {1204, 1.2, 1.2, false}}},
    {"events back to back for a period get a refresh",
     5,
     {{1040, 1.0, 1.0, false},
      {1044, 1.0, 1.0, false},
      {1048, 1.0, 1.0, false},
      {1052, 1.0, 1.0, false},
      {1056, 1.0, 1.0, false},
      {1060, 1.0, 1.0, false},
      {1064, 1.0, 1.0, false},
      {1068, 1.0, 1.0, false},
      {1072, 1.0, 1.0, true}}},
    {"short gaps with waits between them: refreshed after the longest delay",
     20,
     {{1100, 1.1, 1.11, false},
      {1110, 1.11, 1.12, false},
      {1249, 1.249, 1.259, false},
      {1250 + 10, 1.26, 1.27, true}}},
};

class RefreshPacerTest : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        // SimTime has one scale for the whole process, so it is set before a case builds its
        // times.
        SimTime::resetScale();
        SimTime::setScaleExp(-12);
    }
};

TEST_P(RefreshPacerTest, DecidesEachCall) {
    const Case& c = GetParam();
    SCOPED_TRACE(c.name);
    RefreshPacer pacer;
    pacer.refreshed(kRefreshedAtMs, c.costMs);
    for (const Call& call : c.calls) {
        EXPECT_EQ(pacer.dueBeforeEvent(call.clockMs, SimTime(call.now), SimTime(call.next)),
                  call.due)
            << "at " << call.clockMs << " ms";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefreshPacerTest, ::testing::ValuesIn(kCases));

TEST(RefreshPacer, WhileWaitingDueAfterEachPeriod) {
    RefreshPacer pacer;
    // The period runs from the refresh and includes its end; a cost of 50 ms does not postpone it.
    pacer.refreshed(kRefreshedAtMs, 50);
    EXPECT_FALSE(pacer.dueWhileWaiting(kRefreshedAtMs + RefreshPacer::kPeriodMs - 1));
    EXPECT_TRUE(pacer.dueWhileWaiting(kRefreshedAtMs + RefreshPacer::kPeriodMs));
}

}  // namespace

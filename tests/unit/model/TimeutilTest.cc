// Tests of the wall clock, the time-value arithmetic and the socket library start-up.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>

#include "platdep/sockets.h"
#include "platdep/timeutil.h"

namespace {

// Stores usec as given without carrying it into the seconds, so callers pass 0 to 999999.
timeval tv(time_t sec, suseconds_t usec) {
    timeval t{};
    t.tv_sec = sec;
    t.tv_usec = usec;
    return t;
}

// Compares the two fields apart, so a result that is right in total but not normalised, such as 12
// s and 1100000 us for 13.1 s, fails.
void expectTime(const timeval& actual, time_t sec, suseconds_t usec) {
    EXPECT_EQ(actual.tv_sec, sec);
    EXPECT_EQ(actual.tv_usec, usec);
}

// Seconds of 2040, beyond the 32-bit range of wall-clock seconds.
constexpr time_t AFTER_2038 = 2208988800;

struct AddCase {
    timeval a;
    double b;
    time_t sec;
    suseconds_t usec;
};

TEST(TimeutilTest, AddsDoubleSecondsWithCarry) {
    // In the first row 600000 + 500000 us make 1100000, so one second carries: 10 + 2 + 1 = 13 s
    // and 100000 us. The fourth row lands exactly on 1000000 us, which must become a full second
    // and 0 us.
    const AddCase cases[] = {
        {tv(10, 600000), 2.5, 13, 100000},
        {tv(10, 500000), 0.5, 11, 0},
        {tv(10, 0), 0, 10, 0},
        {tv(10, 999999), 0.000001, 11, 0},
        {tv(0, 0), 1.25, 1, 250000},
        {tv(AFTER_2038, 400000), 3600.75, AFTER_2038 + 3601, 150000},
    };
    for (const AddCase& c : cases) {
        // The trace shows just the addend, which names the failing row because no two rows share
        // one.
        SCOPED_TRACE(c.b);
        expectTime(timeval_add(c.a, c.b), c.sec, c.usec);
    }
}

TEST(TimeutilTest, AddTruncatesTheFractionDownwardToWholeMicroseconds) {
    // 1.9 us would round to 2 and 0.9 us to 1; truncation gives 1 and 0.
    expectTime(timeval_add(tv(1, 0), 0.0000019), 1, 1);
    expectTime(timeval_add(tv(1, 0), 0.0000009), 1, 0);
}

TEST(TimeutilTest, AddSaturatesAtATimeThatNeverComes) {
    const timeval never = timeval_never();
    EXPECT_TRUE(timeval_greater(never, tv(AFTER_2038 * 1000, 0)));
    // 1e300 seconds fit no time_t, and converting such a double is undefined in C++, so the sum
    // has to be capped before the conversion. The next line checks that the cap itself does not
    // wrap round when more is added.
    expectTime(timeval_add(tv(AFTER_2038, 0), 1e300), never.tv_sec, never.tv_usec);
    expectTime(timeval_add(never, 1.0), never.tv_sec, never.tv_usec);
}

TEST(TimeutilTest, AddsMicrosecondsExactly) {
    expectTime(timeval_add_usec(tv(5, 999999), 1), 6, 0);
    // 500000 + 2700000 us make 3200000, so three seconds carry at once, giving 8 s and 200000 us.
    expectTime(timeval_add_usec(tv(5, 500000), 2700000), 8, 200000);
    expectTime(timeval_add_usec(tv(5, 3), 0), 5, 3);
}

struct SubCase {
    timeval a;
    timeval b;
    time_t sec;
    suseconds_t usec;
};

TEST(TimeutilTest, SubtractsPairsWithBorrow) {
    // First row: 200000 - 700000 us is negative, so a second is borrowed: 10 - 3 - 1 = 6 s and
    // 500000 us.
    const SubCase cases[] = {
        {tv(10, 200000), tv(3, 700000), 6, 500000},
        {tv(10, 700000), tv(3, 200000), 7, 500000},
        {tv(10, 0), tv(10, 0), 0, 0},
        {tv(AFTER_2038, 0), tv(0, 1), AFTER_2038 - 1, 999999},
    };
    for (const SubCase& c : cases) expectTime(timeval_substract(c.a, c.b), c.sec, c.usec);
}

TEST(TimeutilTest, SubtractsDoubleSecondsWithBorrow) {
    // 2.5, 0.5 and 0.25 are exact in binary, so the results can be compared to the microsecond.
    expectTime(timeval_substract(tv(10, 200000), 2.5), 7, 700000);
    expectTime(timeval_substract(tv(10, 500000), 0.5), 10, 0);
    expectTime(timeval_substract(tv(AFTER_2038, 0), 0.25), AFTER_2038 - 1, 750000);
}

// The expected value is t2 minus t1 and keeps its sign: swapping the two times turns 1200000 into
// -1200000.
struct DiffCase {
    timeval t2;
    timeval t1;
    long usec;
};

TEST(TimeutilTest, DiffersInMicroseconds) {
    const DiffCase cases[] = {
        {tv(12, 100000), tv(10, 900000), 1200000},
        {tv(10, 900000), tv(12, 100000), -1200000},
        {tv(7, 5), tv(7, 5), 0},
        // Far apart: beyond what 32 bits hold.
        {tv(AFTER_2038, 0), tv(0, 0), AFTER_2038 * 1000000L},
    };
    for (const DiffCase& c : cases) EXPECT_EQ(timeval_diff_usec(c.t2, c.t1), c.usec);
}

struct GreaterCase {
    timeval a;
    timeval b;
    bool greater;
};

TEST(TimeutilTest, ComparesLaterTimes) {
    // Seconds decide first and microseconds break a tie; equal times are not greater. The last two
    // rows set the largest signed 32-bit second against a later one, in both orders.
    const GreaterCase cases[] = {
        {tv(5, 10), tv(5, 9), true},
        {tv(5, 9), tv(5, 10), false},
        {tv(5, 9), tv(5, 9), false},
        {tv(6, 0), tv(5, 999999), true},
        {tv(5, 999999), tv(6, 0), false},
        {tv(AFTER_2038, 0), tv(2147483647, 999999), true},
        {tv(2147483647, 0), tv(AFTER_2038, 0), false},
    };
    for (const GreaterCase& c : cases) {
        SCOPED_TRACE(c.a.tv_sec);
        EXPECT_EQ(timeval_greater(c.a, c.b), c.greater);
    }
}

TEST(TimeutilTest, WallClockIsNormalisedMonotoneAndNearTheSystemClock) {
    timeval first = wallclock_now();
    timeval system{};
    gettimeofday(&system, nullptr);
    timeval second = wallclock_now();
    EXPECT_GE(first.tv_usec, 0);
    EXPECT_LT(first.tv_usec, USEC_PER_SEC);
    // The comparison is strict, so two equal readings pass and just a step backwards fails.
    EXPECT_FALSE(timeval_greater(first, second));
    EXPECT_LT(std::labs(timeval_diff_usec(system, first)), 1000000);
}

TEST(TimeutilTest, WallClockResolvesMicroseconds) {
    // Readings in a tight loop differ by less than a millisecond at least once.
    timeval prev = wallclock_now();
    bool sawSubMillisecondStep = false;
    // The bound lets a clock that is too coarse fail the test instead of looping for ever.
    for (int i = 0; i < 100000 && !sawSubMillisecondStep; ++i) {
        timeval now = wallclock_now();
        long step = timeval_diff_usec(now, prev);
        // Equal readings do not count: a clock with millisecond ticks gives many zero steps and
        // then one of at least 1000 us.
        sawSubMillisecondStep = step > 0 && step < 1000;
        prev = now;
    }
    EXPECT_TRUE(sawSubMillisecondStep);
}

TEST(TimeutilTest, SocketLibraryStartsOnceAndReportsErrno) {
    // Both calls must report success, so code that needs sockets can ask for the start-up again.
    EXPECT_EQ(initsocketlibonce(), 0);
    EXPECT_EQ(initsocketlibonce(), 0);
    errno = ECONNRESET;
    EXPECT_EQ(sock_errno(), ECONNRESET);
}

}  // namespace

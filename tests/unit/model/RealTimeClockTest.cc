// Tests of the scheduler's clock and waiter: a monotonic clock, waits that end on readiness,
// on time, or on a signal, a spin that never ends early, and a slice request that keeps the
// operator's choices.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <thread>

#include "model/RealTimeClock.h"
#include "platdep/timeutil.h"

namespace {

// Generous: the machine may be small and loaded.
constexpr long LATE_BOUND_USEC = 500000;

TEST(RealTimeClockTest, ReadingsNeverGoBackwards) {
    timeval previous = RealTimeClock::now();
    for (int i = 0; i < 100000; ++i) {
        timeval current = RealTimeClock::now();
        ASSERT_FALSE(timeval_greater(previous, current));
        ASSERT_LT(current.tv_usec, USEC_PER_SEC);
        previous = current;
    }
}

TEST(RealTimeClockTest, SpinEndsAtTheTargetNotBefore) {
    timeval target = timeval_add_usec(RealTimeClock::now(), 2000);
    RealTimeClock::spinUntil(target);
    long overshoot = timeval_diff_usec(RealTimeClock::now(), target);
    EXPECT_GE(overshoot, 0);
    EXPECT_LT(overshoot, LATE_BOUND_USEC);
}

// The request changes nothing an operator chose (run in a thread of its own made nicer first),
// and processes started later do not inherit it.
TEST(RealTimeClockTest, ShortSlicesKeepTheClassAndNiceValue) {
    constexpr int NICER = 3;
    int policy = -1;
    int nice = 0;
    bool normal = false;
    std::thread([&] {
        errno = 0;
        const int before = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), before + NICER), 0);
        RealTimeClock::requestShortSlices();
        policy = sched_getscheduler(0);
        normal = RealTimeClock::inNormalClass();
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())) - before;
    }).join();
    EXPECT_EQ(policy & ~SCHED_RESET_ON_FORK, SCHED_OTHER);
    EXPECT_NE(policy & SCHED_RESET_ON_FORK, 0) << "children would inherit the short slices";
    // The flag the request sets does not hide the class from the scheduler's own look at it.
    EXPECT_TRUE(normal);
    EXPECT_EQ(nice, NICER);
}

class SocketPair : public ::testing::Test {
  protected:
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds); }
    ~SocketPair() override {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    int fds[2] = {-1, -1};
};

TEST_F(SocketPair, AWaitTimesOutAtItsWakeTimeWhenNothingIsReady) {
    pollfd p{fds[0], POLLIN, 0};
    timeval start = RealTimeClock::now();
    EXPECT_EQ(RealTimeClock::waitForSockets(&p, 1, timeval_add_usec(start, 30000)),
              WaitOutcome::TIMED_OUT);
    long waited = timeval_diff_usec(RealTimeClock::now(), start);
    EXPECT_GE(waited, 30000);
    EXPECT_LT(waited, 30000 + LATE_BOUND_USEC);
}

TEST_F(SocketPair, AWaitEndsAtOnceWhenASocketIsReadyOrTheWakeTimeIsPast) {
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    pollfd p{fds[0], POLLIN, 0};
    timeval now = RealTimeClock::now();
    EXPECT_EQ(RealTimeClock::waitForSockets(&p, 1, timeval_add_usec(now, 10 * USEC_PER_SEC)),
              WaitOutcome::READY);
    EXPECT_TRUE(p.revents & POLLIN);
    pollfd quiet{fds[1], POLLIN, 0};
    EXPECT_EQ(RealTimeClock::waitForSockets(&quiet, 1, timeval_substract(now, 1.0)),
              WaitOutcome::TIMED_OUT);
}

void ignoreSignal(int) {}

TEST_F(SocketPair, ASignalInterruptsAWait) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, &previous);
    itimerval once{{0, 0}, {0, 20000}};
    ::setitimer(ITIMER_REAL, &once, nullptr);
    pollfd p{fds[0], POLLIN, 0};
    WaitOutcome outcome = RealTimeClock::waitForSockets(
        &p, 1, timeval_add_usec(RealTimeClock::now(), 10 * USEC_PER_SEC));
    ::sigaction(SIGALRM, &previous, nullptr);
    EXPECT_EQ(outcome, WaitOutcome::INTERRUPTED);
}

}  // namespace

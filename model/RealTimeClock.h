// The real-time scheduler's clock and waiter: monotonic time, readiness waits with relative
// timeouts, and the short spin that lands an event on its microsecond.
#pragma once

#include <poll.h>
#include <sys/time.h>

// How a wait for socket readiness ended.
enum class WaitOutcome {
    READY,        // at least one socket is ready
    TIMED_OUT,    // the wake-up time came first
    INTERRUPTED,  // a signal arrived
    FAILED,       // the wait itself failed
};

// Pacing runs on CLOCK_MONOTONIC, so a step of the wall clock (NTP, an operator) neither
// stalls the run nor releases a burst of events. Every wait is given as a relative timeout:
// absolute monotonic sleeps misbehave under clock-faking preloads and after suspends.
class RealTimeClock {
  public:
    // Monotonic time to the microsecond; only differences between readings mean anything.
    static timeval now();
    // Wake-ups within microseconds of the target need the thread's timer slack lowered from
    // its default of 50 microseconds; without it the scheduler only waits a little longer.
    static void lowerTimerSlack();
    // Asks the kernel for short time slices for the calling thread, so that a wake-up takes the
    // processor from a longer-running thread at once instead of queueing behind it for up to a
    // tick. Only a thread of the normal class is changed, and only in its slice: a real-time
    // class or a nice value the operator chose stays. Kernels without slices per thread
    // ignore the request.
    static void requestShortSlices();
    // True when the calling thread runs under the default policy (SCHED_OTHER, with or without
    // the reset-on-fork flag), not a real-time, batch or idle one.
    static bool inNormalClass();
    // Waits until one of `fds` is ready or `wakeTime` comes, whichever is first.
    static WaitOutcome waitForSockets(pollfd* fds, int numFds, const timeval& wakeTime);
    // Busy-waits until `target`: waking from a sleep takes longer than the last microseconds.
    static void spinUntil(const timeval& target);
};

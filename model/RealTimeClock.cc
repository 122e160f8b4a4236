// Monotonic clock readings, relative readiness waits and the final spin of the real-time
// scheduler.
#include "model/RealTimeClock.h"

#include <sys/prctl.h>

#include <cerrno>
#include <ctime>

#include "platdep/timeutil.h"

namespace {

constexpr long NSEC_PER_USEC = 1000;

}  // namespace

timeval RealTimeClock::now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    timeval tv{};
    tv.tv_sec = ts.tv_sec;
    tv.tv_usec = static_cast<suseconds_t>(ts.tv_nsec / NSEC_PER_USEC);
    return tv;
}

void RealTimeClock::lowerTimerSlack() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

WaitOutcome RealTimeClock::waitForSockets(pollfd* fds, int numFds, const timeval& wakeTime) {
    long waitUsec = timeval_diff_usec(wakeTime, now());
    if (waitUsec < 0) waitUsec = 0;
    timespec timeout{};
    timeout.tv_sec = waitUsec / USEC_PER_SEC;
    timeout.tv_nsec = (waitUsec % USEC_PER_SEC) * NSEC_PER_USEC;
    for (int i = 0; i < numFds; ++i) fds[i].revents = 0;
    int ready = ::ppoll(fds, static_cast<nfds_t>(numFds), &timeout, nullptr);
    if (ready > 0) return WaitOutcome::READY;
    if (ready == 0) return WaitOutcome::TIMED_OUT;
    return errno == EINTR ? WaitOutcome::INTERRUPTED : WaitOutcome::FAILED;
}

void RealTimeClock::spinUntil(const timeval& target) {
    while (timeval_greater(target, now())) {
    }
}

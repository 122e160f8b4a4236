// Monotonic clock readings, relative readiness waits and the final spin of the real-time
// scheduler.
#include "model/RealTimeClock.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platdep/timeutil.h"

namespace {

constexpr long NSEC_PER_USEC = 1000;
// The shortest slice the kernel grants a thread of the normal class.
constexpr uint64_t SHORT_SLICE_NSEC = 100000;
constexpr uint64_t SCHED_FLAG_RESET_ON_FORK = 0x01;

// The kernel's scheduling attributes in their first layout (sched_setattr(2)); the C library
// has no wrapper for them.
struct SchedulingAttributes {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtime;  // for the normal class: the slice asked for
    uint64_t deadline;
    uint64_t period;
};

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

// Measured on a loaded machine: after an on-time timer wake-up the thread often waited on its
// processor's run queue, behind another process, for up to a 4 ms tick; the run-queue wait
// (/proc/thread-self/schedstat) was the whole of nearly every lateness outlier.
void RealTimeClock::requestShortSlices() {
    SchedulingAttributes attributes{};
    if (syscall(SYS_sched_getattr, 0, &attributes, sizeof attributes, 0) != 0) return;
    if (attributes.policy != SCHED_OTHER) return;
    attributes.size = sizeof attributes;
    // Processes the run starts (a benchmark's peer among them) get the default slices.
    attributes.flags = SCHED_FLAG_RESET_ON_FORK;
    attributes.runtime = SHORT_SLICE_NSEC;
    syscall(SYS_sched_setattr, 0, &attributes, 0);
}

// The policy comes back with the reset-on-fork flag that requestShortSlices() sets.
bool RealTimeClock::inNormalClass() {
    return (sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_OTHER;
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

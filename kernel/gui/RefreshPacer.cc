// When the window gets its turn between events.
#include "gui/RefreshPacer.h"

#include <time.h>

namespace {
constexpr int64_t kMsPerSecond = 1000;
constexpr int64_t kNsPerMs = 1000000;
}  // namespace

int64_t RefreshPacer::nowMs() {
    timespec ts{};
    // The coarse clock is a few nanoseconds to read; its tick of a few milliseconds is fine
    // for a 30 ms period.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kMsPerSecond + ts.tv_nsec / kNsPerMs;
}

bool RefreshPacer::dueBeforeEvent(SimTime now, SimTime next) {
    int64_t clock = nowMs();
    if (now != instant_) {
        instant_ = now;
        instantStartMs_ = clock;
    }
    if (clock - lastRefreshMs_ < kPeriodMs) return false;
    // A later next event means the scheduler is about to wait: a refresh costs no lateness.
    // Within one long instant, refresh anyway once the instant itself has taken a period.
    return next > now || clock - instantStartMs_ >= kPeriodMs;
}

bool RefreshPacer::dueWhileWaiting() {
    return nowMs() - lastRefreshMs_ >= kPeriodMs;
}

void RefreshPacer::refreshed() {
    lastRefreshMs_ = nowMs();
}

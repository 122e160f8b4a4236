// When the window gets its turn between events.
#include "gui/RefreshPacer.h"

#include <time.h>

#include <algorithm>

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

bool RefreshPacer::dueBeforeEvent(int64_t clockMs, SimTime now, SimTime next) {
    // A jump of the clock between two calls means the loop waited (or an event took long):
    // the busy stretch starts again.
    if (clockMs - lastCallMs_ > kWaitThresholdMs) busySinceMs_ = clockMs;
    lastCallMs_ = clockMs;
    int64_t sinceRefresh = clockMs - lastRefreshMs_;
    if (sinceRefresh < kPeriodMs) return false;
    if (next > now && (next - now).dbl() * kMsPerSecond >= kGapMargin * costMs_) return true;
    if (clockMs - std::max(lastRefreshMs_, busySinceMs_) >= kPeriodMs) return true;
    return sinceRefresh >= kMaxDelayMs;
}

bool RefreshPacer::dueWhileWaiting(int64_t clockMs) const {
    return clockMs - lastRefreshMs_ >= kPeriodMs;
}

void RefreshPacer::refreshed(int64_t clockMs, double costMs) {
    lastRefreshMs_ = clockMs;
    costMs_ = costMs_ == 0 ? costMs : costMs_ + kCostWeight * (costMs - costMs_);
}

// Decides, before each event, whether the window gets its turn. The window is refreshed about
// 30 times a second at most, preferably in a gap before the simulation waits for the wall
// clock, so that a refresh does not make the next event late:
//   - a refresh fits when the next event lies at least 1.5 refresh costs of simulation time
//     ahead (in real time that is the wall-clock wait that follows);
//   - events back to back (a model behind the wall clock, or the fast scheduler) get a refresh
//     every period of busy wall time anyway;
//   - and never more than kMaxDelayMs pass without one, so the window never freezes.
#pragma once

#include <cstdint>

#include "sim/SimTime.h"

class RefreshPacer {
  public:
    // Shortest time between two refreshes (a little over 30 per second); tunable.
    static constexpr int64_t kPeriodMs = 30;
    // Longest time without a refresh while events run; tunable.
    static constexpr int64_t kMaxDelayMs = 250;

    // clockMs: nowMs(); now: the current simulation time; next: the time of the next event
    // (`now` when it belongs to the same instant or none is known).
    bool dueBeforeEvent(int64_t clockMs, SimTime now, SimTime next);
    // Due whenever a period has passed: the caller is waiting anyway.
    bool dueWhileWaiting(int64_t clockMs) const;
    // A refresh ended at clockMs and took costMs.
    void refreshed(int64_t clockMs, double costMs);

    // A coarse monotonic clock in milliseconds: cheap enough to read before every event.
    static int64_t nowMs();

  private:
    // Weight of the newest cost in the running estimate.
    static constexpr double kCostWeight = 0.25;
    static constexpr double kGapMargin = 1.5;
    static constexpr double kMsPerSecond = 1000.0;
    // More than one tick of the coarse clock (4 ms on common kernels) between two calls.
    static constexpr int64_t kWaitThresholdMs = 5;

    int64_t lastRefreshMs_ = 0;
    int64_t lastCallMs_ = 0;
    int64_t busySinceMs_ = 0;
    double costMs_ = 0;
};

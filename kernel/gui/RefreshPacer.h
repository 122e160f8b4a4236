// Decides, before each event, whether the window gets its turn: about 30 times a second, and
// preferably just before the simulation waits for the wall clock, so a refresh does not make
// the events of one simulation instant late.
#pragma once

#include <cstdint>

#include "sim/SimTime.h"

class RefreshPacer {
  public:
    // Milliseconds between two refreshes (a little over 30 per second).
    static constexpr int64_t kPeriodMs = 30;

    // now: the current simulation time; next: the time of the next event, or `now` when the
    // next event belongs to the same instant (or there is none known).
    bool dueBeforeEvent(SimTime now, SimTime next);
    // Due whenever a period has passed; the caller is waiting anyway.
    bool dueWhileWaiting();
    void refreshed();

    // A coarse monotonic clock in milliseconds: cheap enough to read before every event.
    static int64_t nowMs();

  private:
    int64_t lastRefreshMs_ = 0;
    int64_t instantStartMs_ = 0;
    SimTime instant_;
};

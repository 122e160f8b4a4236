// The scheduler contract: decides when the next event of the future-event set is issued.
#pragma once

#include "sim/cObject.h"

class cSimulation;
class cMessage;

class cScheduler : public cObject {
  public:
    cScheduler();
    ~cScheduler() override;

    virtual void setSimulation(cSimulation* simulation) { sim = simulation; }

    // Called before any module's initialize().
    virtual void startRun() = 0;
    // Called at the end of a run, while every module still exists.
    virtual void endRun() = 0;
    // Called when a paused run continues.
    virtual void executionResumed() = 0;
    // Called before every event: the head of the future-event set, not removed, or null to
    // stop the run. A waiting scheduler asks the environment's idle poll; true means stop.
    virtual cMessage* getNextEvent() = 0;
    // How far the run is behind the clock it keeps to, in seconds: 0 for a scheduler that
    // keeps to none, or while nothing is overdue. Status displays show it.
    virtual double secondsBehind() const { return 0; }
    // While the run is paused or over (the network still built): serves the scheduler's own
    // inputs for up to `usec` microseconds and returns a notification for the interface
    // module to be delivered at once, at the current time, or null. Other events stay where
    // they are and time stands still.
    virtual cMessage* servePaused(long usec) {
        (void)usec;
        return nullptr;
    }

  protected:
    cSimulation* sim = nullptr;
};

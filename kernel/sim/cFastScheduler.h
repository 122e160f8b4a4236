// A scheduler that issues events as fast as possible, for tests and batch runs.
#pragma once

#include "sim/cScheduler.h"

// getNextEvent() is the head of the event set, or null when it is empty (the run ends). The event
// loop recognises this exact class and reads the head itself, without the virtual call.
class cFastScheduler : public cScheduler {
  public:
    void startRun() override {}
    void endRun() override {}
    void executionResumed() override {}
    cMessage* getNextEvent() override;
};

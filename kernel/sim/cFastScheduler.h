// A scheduler that issues events as fast as possible, for tests and batch runs.
#pragma once

#include "sim/cScheduler.h"

class cFastScheduler : public cScheduler {
public:
    void startRun() override {}
    void endRun() override {}
    void executionResumed() override {}
    cMessage* getNextEvent() override;
};

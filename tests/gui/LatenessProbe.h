// A module that measures how late its own periodic events are delivered against the wall
// clock, and writes p50, p99 and the maximum to the file named by KV_PROBE_REPORT at the end.
#pragma once

#include <vector>

#include "sim/cSimpleModule.h"

class cMessage;

class LatenessProbe : public cSimpleModule {
  public:
    ~LatenessProbe() override;

  protected:
    void initialize() override;
    void handleMessage(cMessage* msg) override;

  private:
    void writeReport();

    cMessage* timer_ = nullptr;
    double period_ = 0;
    // Events before this simulation time are not counted: the start of a run is late by the
    // time the modules' initialisation takes.
    double warmup_ = 0;
    // Wall-clock seconds minus simulation seconds, per event.
    std::vector<double> offsets_;
};

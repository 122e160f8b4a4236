// Builds small networks in code for unit tests: an active simulation with a test environment,
// modules created through the registered factories, parameters and gates set directly.
#pragma once

#include <memory>
#include <string>

#include "TestEnvir.h"
#include "sim/kelvane.h"

class TestNetwork {
  public:
    // Sets the time scale (picoseconds), makes the simulation active, seeds RNG 0.
    explicit TestNetwork(uint32_t seed = 1);
    // Ends the run if it was started (endRun, then the destructors) and deactivates it.
    ~TestNetwork();

    // The top-level module; type "" gives a plain compound module.
    cModule* createSystemModule(const char* type, const char* name);
    // A submodule of `parent` created by the registered factory of `type`. index -1: not a
    // vector element; otherwise element `index` of a vector of `vectorSize`.
    cModule* createModule(const char* type, const char* name, cModule* parent, int index = -1,
                          int vectorSize = -1);

    static void setDouble(cModule* m, const char* name, double v) {
        m->addPar(name).setDoubleValue(v);
    }
    static void setLong(cModule* m, const char* name, long v) { m->addPar(name).setLongValue(v); }
    static void setBool(cModule* m, const char* name, bool v) { m->addPar(name).setBoolValue(v); }
    static void setString(cModule* m, const char* name, const char* v) {
        m->addPar(name).setStringValue(v);
    }

    // Installs the scheduler (by registered class name, or a given object).
    void setScheduler(const char* className);
    void setScheduler(cScheduler* scheduler);

    // startRun() and initialize() of every module.
    void start();
    // Runs events until the simulation time would pass `until` (inclusive) or `maxEvents`.
    void runUntil(SimTime until, long maxEvents = 1000000);
    // endRun() and the destructors; idempotent.
    void finish();

    cSimulation& sim() { return *sim_; }
    TestEnvir& env() { return env_; }

  private:
    TestEnvir env_;
    std::unique_ptr<cSimulation> sim_;
    bool started_ = false;
    bool finished_ = false;
};

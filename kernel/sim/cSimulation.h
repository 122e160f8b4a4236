// The running simulation: the network, the future-event set, the scheduler, simulation time,
// the context module, random numbers, and the event loop.
#pragma once

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "sim/SimTime.h"
#include "sim/cMessageHeap.h"

class cEnvir;
class cModule;
class cMessage;
class cScheduler;

class cSimulation {
public:
    // How a call of run() ended.
    enum class RunResult {
        STOP_REQUESTED,  // a stop request (signal, window) was honoured between two events
        SCHEDULER_STOP,  // the scheduler returned no event (idle poll said stop, or no events)
        TIME_LIMIT,      // the next event lies beyond the simulated-time limit
    };

    explicit cSimulation(cEnvir* envir);
    // Deletes the network (if still there), the scheduler and the remaining events.
    ~cSimulation();
    cSimulation(const cSimulation&) = delete;
    cSimulation& operator=(const cSimulation&) = delete;

    static cSimulation* getActiveSimulation() { return active_; }
    static void setActiveSimulation(cSimulation* sim) { active_ = sim; }
    // The environment of the active simulation (null when there is none).
    static cEnvir* getActiveEnvir();
    cEnvir* getEnvir() const { return envir_; }

    // --- the network
    // Assigns the module its id (1, 2, ...) and links it to this simulation.
    void registerModule(cModule* module);
    void setSystemModule(cModule* module);
    cModule* getSystemModule() const { return systemModule_; }
    cModule* getModule(int id) const;
    int getLastModuleId() const { return static_cast<int>(modules_.size()) - 1; }
    // A module by dotted full path ("GoogleEarthNet.AMobile[0]"), or null when none.
    cModule* getModuleByPath(const char* path) const;

    // --- scheduler and events
    // Takes ownership and hands the scheduler this simulation.
    void setScheduler(cScheduler* scheduler);
    cScheduler* getScheduler() const { return scheduler_.get(); }
    cMessageHeap& getFES() { return fes_; }
    SimTime getSimTime() const { return simTime_; }
    int64_t getEventNumber() const { return eventNumber_; }
    cModule* getContextModule() const { return contextModule_; }
    void setContextModule(cModule* module) { contextModule_ = module; }
    // Simulated-time limit; zero means none.
    void setTimeLimit(SimTime limit) { timeLimit_ = limit; }
    SimTime getTimeLimit() const { return timeLimit_; }

    // --- random numbers: RNG 0 of every module is global generator 0 (Mersenne Twister).
    void seedRNGs(uint32_t seed);
    std::mt19937& getRNG(int k = 0) { return rngs_[static_cast<size_t>(k)]; }

    // --- the lifecycle of a run, in this order
    void callStartRun();    // the scheduler's startRun()
    void callInitialize();  // initialize() of every module, top-level first
    // Runs events until a stop request, the scheduler's stop, or the time limit.
    RunResult run();
    // One event: asks the scheduler, takes the head, advances time (never backwards),
    // delivers it. Returns false (and delivers nothing) when the scheduler gives no event or
    // the time limit is reached; `result` then says which.
    bool doOneEvent(RunResult* result = nullptr);
    void callEndRun();      // the scheduler's endRun(), while every module still exists
    void deleteNetwork();   // the module destructors, then the events left behind

private:
    static constexpr int NUM_RNGS = 1;

    void deliver(cMessage* msg);

    static cSimulation* active_;

    cEnvir* envir_;
    std::unique_ptr<cScheduler> scheduler_;
    cMessageHeap fes_;
    std::vector<cModule*> modules_;  // index = id; slot 0 stays empty
    cModule* systemModule_ = nullptr;
    cModule* contextModule_ = nullptr;
    SimTime simTime_;
    SimTime timeLimit_;
    int64_t eventNumber_ = 0;
    std::vector<std::mt19937> rngs_;
};

// The current simulation time of the active simulation.
SimTime simTime();
// Uniform in [0, 1) from RNG 0 of the module whose code runs.
double dblrand();

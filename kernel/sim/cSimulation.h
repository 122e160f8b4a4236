// The running simulation: the network, the future-event set, the scheduler, simulation time,
// the context module, random numbers, and the event loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim/SimTime.h"
#include "sim/cMessageHeap.h"
#include "sim/cRunEndListener.h"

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
    // Deletes the network (if still there), the scheduler and the remaining events. A run that
    // was started but not ended gets its endRun() first, while the modules still exist.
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
    // Called by a module's destructor: its id no longer names it.
    void deregisterModule(cModule* module);
    void setSystemModule(cModule* module);
    cModule* getSystemModule() const { return systemModule_; }
    cModule* getModule(int id) const;
    int getLastModuleId() const { return static_cast<int>(modules_.size()) - 1; }
    // A module by dotted full path ("GoogleEarthNet.AMobile[0]"), or null when none. Walks the
    // tree from the system module, one submodule lookup per path element; a path found is
    // remembered until the network changes, since models look the same paths up at every event.
    cModule* getModuleByPath(const char* path) const;
    // A module joined or left the network, or was renamed: the paths remembered are forgotten.
    void networkChanged() { pathsFound_.clear(); }

    // --- scheduler and events
    // Takes ownership (a previous scheduler is deleted) and hands the scheduler this simulation.
    void setScheduler(cScheduler* scheduler);
    cScheduler* getScheduler() const { return scheduler_.get(); }
    cMessageHeap& getFES() { return fes_; }
    SimTime getSimTime() const { return simTime_; }
    int64_t getEventNumber() const { return eventNumber_; }
    // The module whose code runs: set during its initialize() and handleMessage(). After an
    // error thrown from module code it still names that module, so the environment can report
    // the module's path.
    cModule* getContextModule() const { return contextModule_; }
    void setContextModule(cModule* module) { contextModule_ = module; }
    // Simulated-time limit; zero means none.
    void setTimeLimit(SimTime limit) { timeLimit_ = limit; }
    SimTime getTimeLimit() const { return timeLimit_; }

    // --- random numbers: RNG 0 of every module is global generator 0 (Mersenne Twister).
    // Seeded with 1 until seedRNGs() is called; the same seed gives the same sequence.
    void seedRNGs(uint32_t seed);
    std::mt19937& getRNG(int k = 0) { return rngs_[static_cast<size_t>(k)]; }

    // --- the lifecycle of a run, in this order
    void callStartRun();    // the scheduler's startRun()
    void callInitialize();  // initialize() of every module, top-level first
    // Runs events until a stop request, the scheduler's stop, or the time limit. Errors of
    // module code propagate as cRuntimeError.
    RunResult run();
    // One event: checks the stop request, asks the scheduler, takes the head, advances time
    // (never backwards), delivers it. Returns false (and delivers nothing) on a stop request,
    // when the scheduler gives no event, or when the next event lies beyond the time limit (it
    // stays in the set); `result` then says which.
    bool doOneEvent(RunResult* result = nullptr);
    // Delivers a message that is not in the future-event set at once, at the current time,
    // outside the run of events (a paused run's interface notification); time does not move.
    void deliverNow(cMessage* msg);
    void callEndRun();  // the scheduler's endRun(), while every module still exists
    // Listeners told once how the run ended; the environment calls notifyRunEnded() before
    // callEndRun(). A listener that goes away first removes itself.
    void addRunEndListener(cRunEndListener* listener);
    void removeRunEndListener(cRunEndListener* listener);
    void notifyRunEnded(cRunEndListener::RunEnd how);
    // The module destructors, then the events left behind; resets time, event count, context
    // and module ids, so another network can be built.
    void deleteNetwork();

  private:
    static constexpr int NUM_RNGS = 1;

    void deliver(cMessage* msg);
    [[noreturn]] void notHeadError(cMessage* msg);
    cModule* findModuleByPath(std::string_view path) const;

    static cSimulation* active_;

    cEnvir* envir_;
    std::unique_ptr<cScheduler> scheduler_;
    bool fastScheduler_ = false;  // exactly cFastScheduler: the head is taken without a call
    bool runStarted_ = false;     // startRun() called, endRun() not yet
    cMessageHeap fes_;
    std::vector<cModule*> modules_;  // index = id; slot 0 stays empty
    cModule* systemModule_ = nullptr;
    cModule* contextModule_ = nullptr;
    SimTime simTime_;
    SimTime timeLimit_;
    int64_t eventNumber_ = 0;
    std::vector<std::mt19937> rngs_;
    std::vector<cRunEndListener*> runEndListeners_;
    // Hashes a path given as any kind of text, so that a lookup by a C string makes no copy.
    struct PathHash {
        using is_transparent = void;
        size_t operator()(std::string_view path) const {
            return std::hash<std::string_view>()(path);
        }
    };
    mutable std::unordered_map<std::string, cModule*, PathHash, std::equal_to<>> pathsFound_;
};

// The current simulation time of the active simulation (0 when there is none).
inline SimTime simTime() {
    cSimulation* sim = cSimulation::getActiveSimulation();
    return sim ? sim->getSimTime() : SimTime();
}
// Uniform in [0, 1) from RNG 0 of the module whose code runs.
double dblrand();

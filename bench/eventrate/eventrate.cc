// Event-rate benchmark: many modules, each with a self-timer and a trivial handler, run under
// the as-fast-as-possible scheduler; prints the events per second of wall-clock time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>

#include "sim/kelvane.h"

namespace {

// Times a flat network of one top module and N Ticker modules whose handler does nothing but
// reschedule the message it got, so nearly all the time goes into the event set and event
// delivery. main builds the network, then advances it in slices of simulated time and reads the
// wall clock only between slices. It stops once the requested seconds have passed, or earlier if a
// slice ends for another reason than its time limit.
constexpr int DEFAULT_MODULES = 1000;
constexpr double DEFAULT_SECONDS = 3.0;
// Simulated time run between two looks at the wall clock.
constexpr double SLICE_SIMULATED_SECONDS = 1000.0;

class NullBuffer : public std::streambuf {
  protected:
    // Handing the character back reports success, so the stream stays usable while its output is
    // dropped.
    int overflow(int c) override { return c; }
};

class NullConfiguration : public cConfiguration {
  public:
    const char* getConfigValue(const char*) const override { return nullptr; }
    const char* getParameterValue(const char*, const char*) const override { return nullptr; }
};

class BenchEnvir : public cEnvir {
  public:
    std::ostream& logStream() override { return out; }
    bool idle() override { return false; }
    cConfiguration* getConfig() override { return &config; }

  private:
    NullBuffer buffer;
    // Points at buffer, which must stay declared above it so that it is built first and destroyed
    // last.
    std::ostream out{&buffer};
    NullConfiguration config;
};

}  // namespace

// The timer period differs per module (1 s to 2 s), so the event set is kept well mixed.
class Ticker : public cSimpleModule {
  public:
    ~Ticker() override { cancelAndDelete(timer); }
    void initialize() override {
        period = 1.0 + dblrand();
        timer = new cMessage("tick");
        // A random first offset spreads the start of the modules instead of firing them all at
        // time 0.
        scheduleAt(simTime() + SimTime(dblrand()), timer);
    }
    // Reuses the same message, so an event costs no allocation and each module keeps exactly one
    // event pending.
    void handleMessage(cMessage* msg) override { scheduleAt(simTime() + period, msg); }

  private:
    cMessage* timer = nullptr;
    SimTime period;
};
REGISTER_MODULE_TYPE(Ticker)

int main(int argc, char** argv) {
    int modules = argc > 1 ? std::atoi(argv[1]) : DEFAULT_MODULES;
    double seconds = argc > 2 ? std::atof(argv[2]) : DEFAULT_SECONDS;
    if (modules <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: eventrate [modules > 0] [seconds > 0]\n");
        return 2;
    }
    ExecuteOnStartup::executeAll();
    SimTime::setScaleExp(SimTime::DEFAULT_SCALE_EXP);
    BenchEnvir envir;
    cSimulation sim(&envir);
    cSimulation::setActiveSimulation(&sim);
    // The fixed seed makes every run draw the same periods and offsets.
    sim.seedRNGs(1);
    sim.setScheduler(check_and_cast<cScheduler*>(cObjectFactory::createOne("cFastScheduler")));

    cModule* top = new cModule();
    top->setNameAndIndex("Bench", 0, -1);
    sim.registerModule(top);
    sim.setSystemModule(top);
    for (int i = 0; i < modules; ++i) {
        cModule* m = check_and_cast<cModule*>(cObjectFactory::createOne("Ticker"));
        m->setNameAndIndex("ticker", i, modules);
        top->insertSubmodule(m);
        sim.registerModule(m);
    }
    sim.callStartRun();
    sim.callInitialize();

    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    double elapsed = 0;
    SimTime limit;
    while (elapsed < seconds) {
        // The limit is absolute and grows 1000, 2000, 3000 s. With 1000 modules a slice holds
        // roughly 700,000 events, which makes the clock reading negligible. A slice is finished
        // even when the time is up, so the rate divides by the measured time, not the requested
        // one.
        limit += SimTime(SLICE_SIMULATED_SECONDS);
        sim.setTimeLimit(limit);
        if (sim.run() != cSimulation::RunResult::TIME_LIMIT) break;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    long long events = sim.getEventNumber();
    std::printf("modules: %d\nevents: %lld\nwall seconds: %.3f\nsimulated seconds: %s\n", modules,
                events, elapsed, sim.getSimTime().str().c_str());
    std::printf("events per second: %.0f\n", static_cast<double>(events) / elapsed);

    sim.callEndRun();
    sim.deleteNetwork();
    cSimulation::setActiveSimulation(nullptr);
    return 0;
}

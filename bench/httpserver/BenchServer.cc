// Benchmark server: the real scheduler and KML HTTP server with 100 providers of a fixed 3 KB
// fragment, plus a ticking module that measures how late the model's own events run.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "model/KmlHttpServer.h"
#include "sim/kelvane.h"

namespace {

// Runs the HTTP server and a Ticker module under one top module until SIGTERM or SIGINT arrives,
// then prints how late the ticks were. The port reaches the scheduler through the configuration
// map, and the fragment providers are added to the server once the network is initialized. Because
// events are handled one at a time, time spent on serving requests shows up as lateness of the
// ticks.
constexpr int PROVIDER_COUNT = 100;
constexpr size_t FRAGMENT_SIZE = 3072;
// The model's own events: one tick every 10 ms, like a busy node's timer.
constexpr double TICK_INTERVAL = 0.01;

class BenchConfiguration : public cConfiguration {
  public:
    const char* getConfigValue(const char* optionName) const override {
        auto it = options.find(optionName);
        // The pointer refers to the string inside the map, so it holds only until that option is
        // changed or removed.
        return it == options.end() ? nullptr : it->second.c_str();
    }
    const char* getParameterValue(const char*, const char*) const override { return nullptr; }
    std::map<std::string, std::string> options;
};

class BenchEnvir : public cEnvir {
  public:
    explicit BenchEnvir(bool logging) { setDisabled(!logging); }
    std::ostream& logStream() override { return std::cerr; }
    bool idle() override { return isStopRequested(); }
    cConfiguration* getConfig() override { return &config; }
    BenchConfiguration config;
};

// A provider whose fragment is the same 3 KB of KML every time.
class FixedFragment : public IKmlFragmentProvider {
  public:
    explicit FixedFragment(int index) {
        std::string head =
            "<Placemark><name>node" + std::to_string(index) + "</name><LineString><coordinates>";
        std::string tail = "</coordinates></LineString></Placemark>\n";
        std::string coords;
        // One coordinate group is 23 characters, so a check for 24 keeps the total within
        // FRAGMENT_SIZE. For index 0, head and tail take 94 bytes and 129 groups fit, giving 3061.
        while (head.size() + coords.size() + tail.size() + 24 <= FRAGMENT_SIZE)
            coords += "8.5501234,47.3701234,0 ";
        text_ = head + coords + tail;
        // Fills the rest with spaces before the closing tags, 11 of them for index 0, so every
        // fragment has exactly the same size whatever the number of digits in its index. The loop
        // above ensures that the subtraction cannot wrap below zero.
        text_.insert(text_.size() - tail.size(), FRAGMENT_SIZE - text_.size(), ' ');
    }
    std::string getKmlFragment() override { return text_; }

  private:
    std::string text_;
};

// Measures how far behind the wall clock each tick is delivered.
class Ticker : public cSimpleModule {
  public:
    ~Ticker() override { cancelAndDelete(tick_); }
    double maxLateness = 0;
    double sumLateness = 0;
    long ticks = 0;

  protected:
    void initialize() override {
        // Stands for simulation time 0 in the lateness calculation, so it is taken together with
        // scheduling the first tick.
        start_ = std::chrono::steady_clock::now();
        tick_ = new cMessage("tick", 0);
        scheduleAt(simTime(), tick_);
    }
    void handleMessage(cMessage* msg) override {
        double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // A tick due at 1.000 s and handled at 1.003 s is 3 ms late. Early delivery counts as 0,
        // so it cannot offset late ticks in the mean.
        double lateness = std::max(0.0, wall - simTime().dbl());
        maxLateness = std::max(maxLateness, lateness);
        sumLateness += lateness;
        ++ticks;
        // The next tick is counted from the due time, not from the wall clock. One late tick
        // therefore doesn't shift the schedule, and a backlog shows up as lateness of the ticks
        // that follow.
        scheduleAt(simTime() + TICK_INTERVAL, msg);
    }

  private:
    cMessage* tick_ = nullptr;
    std::chrono::steady_clock::time_point start_;
};

// A signal handler gets no user pointer, so it finds the environment here. It must be set before
// the handlers are installed.
BenchEnvir* signalledEnvir = nullptr;
// The stop request is honoured between events, which keep coming from the ticker.
void onSignal(int) {
    signalledEnvir->requestStop();
}

cModule* addModule(cSimulation& sim, cModule* parent, cModule* module, const char* name) {
    module->setNameAndIndex(name, 0, -1);
    // A null parent is for the root of the network, which is registered but not inserted anywhere.
    if (parent) parent->insertSubmodule(module);
    sim.registerModule(module);
    return module;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT [--log]\n", argv[0]);
        return 2;
    }
    bool logging = argc > 2 && std::string(argv[2]) == "--log";
    ExecuteOnStartup::executeAll();
    SimTime::setScaleExp(SimTime::DEFAULT_SCALE_EXP);
    BenchEnvir env(logging);
    signalledEnvir = &env;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    env.config.options["socketrtscheduler-port"] = argv[1];
    auto sim = std::make_unique<cSimulation>(&env);
    cSimulation::setActiveSimulation(sim.get());
    sim->setScheduler(check_and_cast<cScheduler*>(cObjectFactory::createOne("cSocketRTScheduler")));

    cModule* top = addModule(*sim, nullptr, new cModule(), "BenchNet");
    sim->setSystemModule(top);
    addModule(*sim, top, check_and_cast<cModule*>(cObjectFactory::createOne("KmlHttpServer")),
              "server");
    // The cast is sound because addModule returns the very pointer it was given. The pointer is
    // kept to read the statistics after the run.
    auto* ticker = static_cast<Ticker*>(addModule(*sim, top, new Ticker(), "ticker"));

    // Owns the providers, while the server is given plain pointers, so they must stay alive for as
    // long as it serves requests.
    std::vector<std::unique_ptr<FixedFragment>> providers;
    try {
        sim->callStartRun();
        sim->callInitialize();
        for (int i = 0; i < PROVIDER_COUNT; ++i) {
            providers.push_back(std::make_unique<FixedFragment>(i));
            KmlHttpServer::getInstance()->addKmlFragmentProvider(providers.back().get());
        }
        std::fprintf(stderr, "listening on %s\n", argv[1]);
        sim->run();
    } catch (const cRuntimeError& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    // Must come before deleteNetwork, as the figures live in the ticker module. With no ticks the
    // mean is printed as 0 instead of dividing by zero.
    std::printf(
        "ticks %ld, lateness mean %.3f ms, max %.3f ms\n", ticker->ticks,
        ticker->ticks ? 1e3 * ticker->sumLateness / static_cast<double>(ticker->ticks) : 0.0,
        1e3 * ticker->maxLateness);
    sim->callEndRun();
    sim->deleteNetwork();
    cSimulation::setActiveSimulation(nullptr);
    return 0;
}

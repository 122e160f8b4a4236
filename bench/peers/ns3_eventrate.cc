// Benchmark peer, built by bench/run-all.sh against Debian's libns3-dev: ns-3's default
// simulator running the event-rate pattern of bench/eventrate (modules with self-timers of
// 1 s to 2 s and a trivial handler); prints events per second of wall-clock time.
#include <ns3/core-module.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int DEFAULT_MODULES = 1000;
constexpr double DEFAULT_SECONDS = 3.0;
// Simulated time run between two looks at the wall clock, as in the kernel's benchmark.
constexpr double SLICE_SIMULATED_SECONDS = 1000.0;

long long events = 0;
std::vector<ns3::Time> periods;

void tick(int module) {
    ++events;
    ns3::Simulator::Schedule(periods[static_cast<size_t>(module)], &tick, module);
}

}  // namespace

int main(int argc, char** argv) {
    int modules = argc > 1 ? std::atoi(argv[1]) : DEFAULT_MODULES;
    double seconds = argc > 2 ? std::atof(argv[2]) : DEFAULT_SECONDS;
    if (modules <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: ns3_eventrate [modules > 0] [seconds > 0]\n");
        return 2;
    }
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int i = 0; i < modules; ++i) {
        periods.push_back(ns3::Seconds(1.0 + unit(rng)));
        ns3::Simulator::Schedule(ns3::Seconds(unit(rng)), &tick, i);
    }
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    double elapsed = 0;
    while (elapsed < seconds) {
        ns3::Simulator::Stop(ns3::Seconds(SLICE_SIMULATED_SECONDS));
        ns3::Simulator::Run();
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::printf("modules: %d\nevents: %lld\nwall seconds: %.3f\n", modules, events, elapsed);
    std::printf("events per second: %.0f\n", static_cast<double>(events) / elapsed);
    ns3::Simulator::Destroy();
    return 0;
}

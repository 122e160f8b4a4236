// ns-3 peer of the lateness benchmark: the same periodic timers under ns-3's real-time
// simulator; prints one summary line (count p50 p99 max min, microseconds).
#include <ns3/core-module.h>
#include <ns3/realtime-simulator-impl.h>

#include <cstdio>
#include <vector>

#include "LatenessSummary.h"

using namespace ns3;

namespace {

// Each timer event compares the real-time clock with its due time, stores the difference once the
// warm-up is over and schedules itself again one period later. main starts the timers at staggered
// phases and summarizes the samples after the run.
std::vector<long> latenessNs;
Ptr<RealtimeSimulatorImpl> realtime;

void onTimer(int index) {
    Time late = realtime->RealtimeNow() - Simulator::Now();
    if (Simulator::Now() >= Seconds(rtpattern::WARMUP_SEC))
        latenessNs.push_back(static_cast<long>(late.GetNanoSeconds()));
    Simulator::Schedule(Seconds(rtpattern::PERIOD_SEC), &onTimer, index);
}

}  // namespace

int main() {
    // Must precede the first use of Simulator, which creates the implementation chosen here.
    GlobalValue::Bind("SimulatorImplementationType", StringValue("ns3::RealtimeSimulatorImpl"));
    Time::SetResolution(Time::NS);
    realtime = DynamicCast<RealtimeSimulatorImpl>(Simulator::GetImplementation());
    if (!realtime) {
        std::fprintf(stderr, "ns-3 real-time simulator not available\n");
        return 1;
    }
    // Room for 100 * 3 / 0.01 = 30000 samples, so the vector doesn't reallocate during the run and
    // add lateness of its own.
    latenessNs.reserve(
        static_cast<size_t>(rtpattern::NUM_TIMERS * rtpattern::RUN_SEC / rtpattern::PERIOD_SEC));
    for (int i = 0; i < rtpattern::NUM_TIMERS; ++i)
        Simulator::Schedule(Seconds(i * rtpattern::PHASE_STEP_SEC), &onTimer, i);
    Simulator::Stop(Seconds(rtpattern::RUN_SEC));
    Simulator::Run();
    // Drops this reference before Destroy tears the simulator down.
    realtime = nullptr;
    Simulator::Destroy();
    LatenessSummary::of(latenessNs).print(stdout);
    return 0;
}

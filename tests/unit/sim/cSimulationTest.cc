// The event loop and the lifecycle of a run: order, time, stop requests, end of run, reruns.
#include <gtest/gtest.h>

#include <vector>

#include "TestNetwork.h"
#include "sim/kelvane.h"

// Registered under their class names, so the test module types live outside any namespace.

// Schedules its timer at initialize() and every `period` seconds after; logs each event.
class Ticker : public cSimpleModule {
  public:
    void initialize() override {
        timer = new cMessage("tick");
        scheduleAt(simTime() + par("period").doubleValue(), timer);
    }
    void handleMessage(cMessage* msg) override {
        times.push_back(simTime());
        scheduleAt(simTime() + par("period").doubleValue(), msg);
    }
    ~Ticker() override { cancelAndDelete(timer); }

    cMessage* timer = nullptr;
    std::vector<SimTime> times;
};
REGISTER_MODULE_TYPE(Ticker)

namespace {

TEST(cSimulationTest, RunsEventsInTimeOrderUpToTheTimeLimit) {
    TestNetwork net;
    cModule* top = net.createSystemModule("", "Net");
    cModule* a = net.createModule("Ticker", "a", top);
    TestNetwork::setDouble(a, "period", 0.5);
    net.setScheduler("cFastScheduler");
    net.start();
    net.sim().setTimeLimit(2.0);
    EXPECT_EQ(net.sim().run(), cSimulation::RunResult::TIME_LIMIT);
    auto& times = static_cast<Ticker*>(a)->times;
    ASSERT_EQ(times.size(), 4u);
    EXPECT_EQ(times.back(), SimTime(2.0));
    EXPECT_EQ(net.sim().getEventNumber(), 4);
    // The event beyond the limit stays in the set.
    EXPECT_EQ(net.sim().getFES().getLength(), 1);
}

}  // namespace

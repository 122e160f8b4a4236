// The event loop and the lifecycle of a run: order, time, stop requests, end of run, reruns.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ErrorText.h"
#include "TestNetwork.h"
#include "sim/kelvane.h"

// Registered under their class names, so the test module types live outside any namespace.

// Schedules its timer at initialize() and every "period" seconds after; records each event.
class Ticker : public cSimpleModule {
  public:
    // Reads "period", which must be set before the run starts. It must also be positive: with 0
    // the timer would come back at the same time forever and the clock would never reach a limit.
    void initialize() override {
        timer = new cMessage("tick");
        scheduleAt(simTime() + par("period").doubleValue(), timer);
    }
    void handleMessage(cMessage* msg) override {
        times.push_back(simTime());
        // Kept beside the clock time, because TimeNeverGoesBackwards checks that the two agree.
        arrivals.push_back(msg->getArrivalTime());
        // Runs after the recording, so a hook that looks at times.size() already counts this
        // event. If the hook throws, the timer is not scheduled again.
        if (onEvent) onEvent(this);
        // The timer is reused for the whole run. Any other message, such as one sent by a test, is
        // deleted.
        if (msg == timer)
            scheduleAt(simTime() + par("period").doubleValue(), msg);
        else
            delete msg;
    }
    // A module owns its timer and deletes it, scheduled or not.
    ~Ticker() override { cancelAndDelete(timer); }

    // Null until initialize() runs. The destructor copes with that, since cancelAndDelete()
    // accepts null.
    cMessage* timer = nullptr;
    std::vector<SimTime> times;
    std::vector<SimTime> arrivals;
    std::function<void(Ticker*)> onEvent;
};
REGISTER_MODULE_TYPE(Ticker)

// Records the order of initialize() calls and the context module seen in each.
class InitProbe : public cSimpleModule {
  public:
    // Static, so that all modules of a network write into one sequence. It outlives the network,
    // and a test must clear it first.
    static std::vector<std::string> order;
    static std::vector<bool> contextWasSelf;
    void initialize() override {
        order.push_back(getFullPath());
        contextWasSelf.push_back(getSimulation()->getContextModule() == this);
    }
};
std::vector<std::string> InitProbe::order;
std::vector<bool> InitProbe::contextWasSelf;
REGISTER_MODULE_TYPE(InitProbe)

// Draws random numbers into a shared trace on every event.
class Drawer : public cSimpleModule {
  public:
    // Belongs to the caller and must be set before the first event, because handleMessage() does
    // not check it.
    static std::vector<double>* trace;
    // Draws a number as well, so the order in which modules are initialised affects the whole
    // random sequence.
    void initialize() override { scheduleAt(dblrand(), new cMessage("draw")); }
    void handleMessage(cMessage* msg) override {
        // One draw is both the recorded value and the delay to the next event, so a difference in
        // the numbers also shows in the times that follow. Each event adds two entries to the
        // trace.
        double r = dblrand();
        trace->push_back(r);
        trace->push_back(simTime().dbl());
        scheduleAt(simTime() + r, msg);
    }
};
std::vector<double>* Drawer::trace = nullptr;
REGISTER_MODULE_TYPE(Drawer)

namespace {

// Holds a pointer into a module, as a real-time scheduler holds its server's buffer; endRun()
// reads through it, so endRun() after the destructors would be a use after free.
class ModuleTouchingScheduler : public cFastScheduler {
  public:
    // The log must outlive the simulation, because endRun() still writes to it while the network
    // is being taken down.
    explicit ModuleTouchingScheduler(std::vector<std::string>* log) : log_(log) {}
    // Must be called before the run ends, as endRun() dereferences the pointer. The module does
    // not become the scheduler's property.
    void setModule(cModule* module) { module_ = module; }
    void startRun() override { log_->push_back("startRun"); }
    void endRun() override {
        // The path is fixed, so a test that uses this scheduler needs a module "a" under "Net" to
        // log "present".
        log_->push_back("endRun " + module_->getFullPath() + " " +
                        (sim->getModuleByPath("Net.a") ? "present" : "gone"));
    }

  private:
    std::vector<std::string>* log_;
    cModule* module_ = nullptr;
};

// Returns a message that is not the head of the event set.
class WrongScheduler : public cScheduler {
  public:
    void startRun() override {}
    void endRun() override {}
    void executionResumed() override {}
    cMessage* getNextEvent() override {
        cMessageHeap& fes = sim->getFES();
        // Entry 1 exists only with two or more events, so a test needs two to get the wrong
        // message. With fewer the result is null.
        return fes.getLength() > 1 ? fes.get(1) : nullptr;
    }
};

std::string errorOf(const std::function<void()>& f) {
    return errorTextOf(f);
}

Ticker* addTicker(TestNetwork& net, cModule* parent, const char* name, double period) {
    auto* t = static_cast<Ticker*>(net.createModule("Ticker", name, parent));
    // Set between creation and net.start(), because initialize() already reads it.
    TestNetwork::setDouble(t, "period", period);
    return t;
}

TEST(cSimulationTest, RunsEventsInTimeOrderUpToTheTimeLimit) {
    TestNetwork net;
    cModule* top = net.createSystemModule("", "Net");
    Ticker* a = addTicker(net, top, "a", 0.5);
    net.setScheduler("cFastScheduler");
    net.start();
    // With a period of 0.5 the events fall at 0.5, 1, 1.5 and 2, and the timer is then set for
    // 2.5.
    net.sim().setTimeLimit(2.0);
    EXPECT_EQ(net.sim().run(), cSimulation::RunResult::TIME_LIMIT);
    // The event exactly at the limit is delivered; the next one stays in the set.
    ASSERT_EQ(a->times.size(), 4u);
    EXPECT_EQ(a->times.back(), SimTime(2.0));
    EXPECT_EQ(net.sim().getEventNumber(), 4);
    EXPECT_EQ(net.sim().getSimTime(), SimTime(2.0));
    EXPECT_EQ(simTime(), SimTime(2.0));
    ASSERT_EQ(net.sim().getFES().getLength(), 1);
    EXPECT_EQ(net.sim().getFES().peekFirst()->getArrivalTime(), SimTime(2.5));
    // A lower bound only: the test leaves open whether the environment is also called for the
    // event beyond the limit.
    EXPECT_GE(net.env().beforeEventCalls, 4);
}

TEST(cSimulationTest, EqualTimesAreDeliveredInSchedulingOrder) {
    TestNetwork net;
    cModule* top = net.createSystemModule("", "Net");
    std::vector<Ticker*> tickers;
    std::vector<std::string> order;
    for (const char* name : {"t0", "t1", "t2", "t3"}) {
        // All four share one period, so their timers always fall on the same time and only the tie
        // rule decides.
        tickers.push_back(addTicker(net, top, name, 1.0));
        tickers.back()->onEvent = [&order](Ticker* t) { order.push_back(t->getFullName()); };
    }
    net.setScheduler("cFastScheduler");
    net.start();
    net.runUntil(2.0);
    // The first round follows the order of initialize(). Each ticker then sets its next timer as
    // it is served, so the second round repeats that order.
    const std::vector<std::string> expected = {"t0", "t1", "t2", "t3", "t0", "t1", "t2", "t3"};
    EXPECT_EQ(order, expected);
}

TEST(cSimulationTest, AnEmptyEventSetStopsTheRun) {
    TestNetwork net;
    net.createSystemModule("", "Net");
    net.setScheduler("cFastScheduler");
    net.start();
    // No module schedules anything, so the scheduler has no event to return and run() ends without
    // a time limit.
    EXPECT_EQ(net.sim().run(), cSimulation::RunResult::SCHEDULER_STOP);
}

TEST(cSimulationTest, TimeNeverGoesBackwards) {
    TestNetwork net;
    cModule* top = net.createSystemModule("", "Net");
    Ticker* a = addTicker(net, top, "a", 1.0);
    net.setScheduler("cFastScheduler");
    net.start();
    net.runUntil(1.0);
    ASSERT_EQ(net.sim().getSimTime(), SimTime(1.0));
    // A scheduler stamps an event a microsecond before the current time.
    auto* early = new cMessage("early");
    // Put straight into the event set, because scheduleAt() refuses a time in the past.
    early->setArrival(a, -1, SimTime(0.999999));
    net.sim().getFES().insert(early);
    // Takes "early", which comes before the timer set for 2.
    ASSERT_TRUE(net.sim().doOneEvent());
    ASSERT_EQ(a->times.size(), 2u);
    // The clock stays at 1, and the arrival time of the message is raised from 0.999999 to match,
    // so the module sees one consistent time.
    EXPECT_EQ(a->times[1], SimTime(1.0));
    EXPECT_EQ(a->arrivals[1], SimTime(1.0));
    EXPECT_EQ(net.sim().getSimTime(), SimTime(1.0));
}

TEST(cSimulationTest, StopRequestIsHonouredBetweenEvents) {
    TestNetwork net;
    cModule* top = net.createSystemModule("", "Net");
    Ticker* a = addTicker(net, top, "a", 0.001);
    a->onEvent = [&net](Ticker* t) {
        // The request is made inside the third event. That event still completes and sets the
        // timer again, which is why one event remains in the set below.
        if (t->times.size() == 3) net.env().requestStop();
    };
    net.setScheduler("cFastScheduler");
    net.start();
    EXPECT_EQ(net.sim().run(), cSimulation::RunResult::STOP_REQUESTED);
    EXPECT_EQ(a->times.size(), 3u);
    EXPECT_EQ(net.env().idleCalls, 0);  // the loop itself saw the request
    EXPECT_EQ(net.sim().getFES().getLength(), 1);
    // Still requested: no event at all.
    EXPECT_FALSE(net.sim().doOneEvent());
    EXPECT_EQ(a->times.size(), 3u);
    // The request stays in force until it is cleared. Only then can the run go on.
    net.env().clearStopRequest();
    net.sim().setTimeLimit(0.005);
    EXPECT_EQ(net.sim().run(), cSimulation::RunResult::TIME_LIMIT);
    // The run continues where it stopped: the events at 0.004 and 0.005 join the first three, the
    // last one exactly at the limit.
    EXPECT_EQ(a->times.size(), 5u);
}

TEST(cSimulationTest, InitializeRunsTopDownWithEachModuleAsContext) {
    // The lists are static and may still hold entries from another network in this process.
    InitProbe::order.clear();
    InitProbe::contextWasSelf.clear();
    TestNetwork net;
    cModule* top = net.createSystemModule("InitProbe", "Net");
    cModule* a = net.createModule("InitProbe", "a", top);
    net.createModule("InitProbe", "x", a);
    net.createModule("InitProbe", "b", top, 0, 2);
    net.createModule("InitProbe", "b", top, 1, 2);
    net.setScheduler("cFastScheduler");
    net.start();
    // A module comes before its submodules, and all of a, including a.x, comes before its sibling
    // b. Vector elements follow their index.
    const std::vector<std::string> expected = {"Net", "Net.a", "Net.a.x", "Net.b[0]", "Net.b[1]"};
    EXPECT_EQ(InitProbe::order, expected);
    EXPECT_EQ(InitProbe::contextWasSelf, std::vector<bool>(5, true));
    // The context must not stay on the last module once initialisation is over.
    EXPECT_EQ(net.sim().getContextModule(), nullptr);
}

TEST(cSimulationTest, ActiveSimulationAndEnvironment) {
    TestNetwork net;
    EXPECT_EQ(cSimulation::getActiveSimulation(), &net.sim());
    EXPECT_EQ(cSimulation::getActiveEnvir(), &net.env());
    EXPECT_EQ(net.sim().getEnvir(), &net.env());
    net.setScheduler("cFastScheduler");
    EXPECT_NE(dynamic_cast<cFastScheduler*>(net.sim().getScheduler()), nullptr);
}

TEST(cSimulationTest, EndRunComesBeforeTheDestructors) {
    // Declared outside the block, so it can be read after the network is gone.
    std::vector<std::string> log;
    {
        TestNetwork net;
        cModule* top = net.createSystemModule("", "Net");
        Ticker* a = addTicker(net, top, "a", 1.0);
        auto* scheduler = new ModuleTouchingScheduler(&log);
        scheduler->setModule(a);
        net.setScheduler(scheduler);
        net.start();
        net.runUntil(3.0);
    }
    // "present" shows that Net.a could still be found when endRun() ran. The other order would log
    // "gone" or read a deleted module.
    const std::vector<std::string> expected = {"startRun", "endRun Net.a present"};
    EXPECT_EQ(log, expected);
}

TEST(cSimulationTest, ASimulationDeletedWithoutEndRunStillEndsItFirst) {
    std::vector<std::string> log;
    // Set up by hand instead of with TestNetwork, so that nothing but the destructor of the
    // simulation can end the run.
    ExecuteOnStartup::executeAll();
    // Outside the block, so it outlives the simulation that holds a pointer to it.
    TestEnvir env;
    SimTime::resetScale();
    SimTime::setScaleExp(-12);
    {
        cSimulation sim(&env);
        cSimulation::setActiveSimulation(&sim);
        auto* top = new cModule();
        top->setNameAndIndex("Net", 0, -1);
        sim.registerModule(top);
        sim.setSystemModule(top);
        auto* a = static_cast<Ticker*>(cObjectFactory::createOne("Ticker"));
        a->setNameAndIndex("a", 0, -1);
        top->insertSubmodule(a);
        sim.registerModule(a);
        TestNetwork::setDouble(a, "period", 1.0);
        auto* scheduler = new ModuleTouchingScheduler(&log);
        scheduler->setModule(a);
        sim.setScheduler(scheduler);
        // The scheduler and all modules must be in place by now: starting without a scheduler is
        // an error, and the scheduler logs its start here.
        sim.callStartRun();
        sim.callInitialize();
        sim.doOneEvent();
        // A send that is never delivered is deleted with the event set.
        a->sendDirect(new cMessage("undelivered"), top->addGate("in"));
    }
    // The destructor must also clear the active pointer, which would otherwise point to a dead
    // object.
    EXPECT_EQ(cSimulation::getActiveSimulation(), nullptr);
    const std::vector<std::string> expected = {"startRun", "endRun Net.a present"};
    EXPECT_EQ(log, expected);
}

TEST(cSimulationTest, DeleteNetworkDeletesUndeliveredEventsAndResets) {
    TestNetwork net;
    cModule* top = net.createSystemModule("", "Net");
    Ticker* a = addTicker(net, top, "a", 1.0);
    cGate* in = net.createModule("Ticker", "b", top)->addGate("in");
    // The second ticker needs its period as well, or its initialize() would fail on the missing
    // parameter.
    TestNetwork::setDouble(in->getOwnerModule(), "period", 1.0);
    net.setScheduler("cFastScheduler");
    net.start();
    net.runUntil(2.0);
    // The event set now holds this message and the timers of both tickers. finish() must clear all
    // three and reset the clock and the event count.
    a->sendDirect(new cMessage("undelivered"), in);
    net.finish();
    EXPECT_TRUE(net.sim().getFES().isEmpty());
    EXPECT_EQ(net.sim().getSimTime(), SimTime());
    EXPECT_EQ(net.sim().getEventNumber(), 0);
    EXPECT_EQ(net.sim().getSystemModule(), nullptr);
}

TEST(cSimulationTest, ASecondRunInTheSameProcessRepeatsTheFirst) {
    // Each call builds, runs and destroys a complete network. Any state that survives in the
    // process would make the second run differ from the first.
    auto runOnce = [](uint32_t seed, std::vector<double>& trace, std::vector<int>& ids) {
        Drawer::trace = &trace;
        TestNetwork net(seed);
        cModule* top = net.createSystemModule("", "Net");
        for (int i = 0; i < 3; ++i)
            ids.push_back(net.createModule("Drawer", "d", top, i, 3)->getId());
        net.setScheduler("cFastScheduler");
        net.start();
        net.runUntil(20.0);
        net.finish();
        Drawer::trace = nullptr;
    };
    std::vector<double> first, second, other;
    std::vector<int> firstIds, secondIds, otherIds;
    runOnce(7, first, firstIds);
    runOnce(7, second, secondIds);
    runOnce(8, other, otherIds);
    // Makes sure the comparisons below have something to compare. Each delay is less than 1, so
    // each of the three modules has at least 20 events by time 20, which gives 120 entries or
    // more.
    EXPECT_GT(first.size(), 40u);
    // Exact equality of doubles is meant here: the same seed must give identical values, not just
    // close ones.
    EXPECT_EQ(first, second);
    EXPECT_NE(first, other);
    // The system module takes id 1, so the three drawers get 2 to 4. The second run must count
    // from the start again.
    EXPECT_EQ(firstIds, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(secondIds, firstIds);
}

TEST(cSimulationTest, DblrandIsUniformInTheHalfOpenUnitInterval) {
    TestNetwork net(3);
    double sum = 0;
    const int draws = 100000;
    for (int i = 0; i < draws; ++i) {
        double r = dblrand();
        ASSERT_GE(r, 0.0);
        ASSERT_LT(r, 1.0);
        sum += r;
    }
    // The mean of 100000 uniform draws has a standard deviation of about 0.289 / 316 = 0.0009, so
    // 0.01 leaves a wide margin. The fixed seed makes the result repeatable.
    EXPECT_NEAR(sum / draws, 0.5, 0.01);
    net.sim().seedRNGs(3);
    double again = dblrand();
    // Seeding again restarts the sequence, so the first draw after each call must be the same.
    net.sim().seedRNGs(3);
    EXPECT_EQ(dblrand(), again);
}

TEST(cSimulationTest, ErrorsOfTheLoop) {
    {
        TestNetwork net;
        cModule* top = net.createSystemModule("", "Net");
        addTicker(net, top, "a", 1.0);
        // A second ticker, so that WrongScheduler finds an entry beyond the head of the set.
        addTicker(net, top, "b", 2.0);
        net.setScheduler(new WrongScheduler());
        net.start();
        EXPECT_EQ(
            errorOf([&] { net.sim().run(); }),
            "cSimulation: the scheduler returned message 'tick', which is not the first event "
            "of the future-event set");
    }
    {
        TestNetwork net;
        cModule* top = net.createSystemModule("", "Net");
        Ticker* a = addTicker(net, top, "a", 1.0);
        net.setScheduler("cFastScheduler");
        net.start();
        // Sending to a gate of a compound module is accepted. The error comes only when the loop
        // tries to deliver the message, at time 0 and so before the timer at 1.
        a->sendDirect(new cMessage("lost"), top->addGate("in"));
        EXPECT_EQ(errorOf([&] { net.sim().run(); }),
                  "cSimulation: cannot deliver message 'lost' to compound module 'Net'");
    }
    {
        TestNetwork net;
        net.createSystemModule("", "Net");
        EXPECT_EQ(errorOf([&] { net.sim().callStartRun(); }),
                  "cSimulation: cannot start the run: no scheduler is set");
    }
}

TEST(cSimulationTest, AnErrorInModuleCodeLeavesTheModuleAsContext) {
    TestNetwork net;
    cModule* top = net.createSystemModule("", "Net");
    Ticker* a = addTicker(net, top, "a", 1.0);
    // The exception leaves handleMessage() before the timer is set again, and run() passes it on
    // to the caller.
    a->onEvent = [](Ticker* t) { t->error("broken at %s", simTime().str().c_str()); };
    net.setScheduler("cFastScheduler");
    net.start();
    EXPECT_EQ(errorOf([&] { net.sim().run(); }), "broken at 1");
    // The context is kept after the failure, so whoever catches the error can tell which module
    // raised it.
    EXPECT_EQ(net.sim().getContextModule(), a);
}

}  // namespace

// Each listener hears once how the run ended; one that left before is not called.
TEST(cSimulationTest, RunEndListenersAreToldOnce) {
    struct Listener : cRunEndListener {
        std::vector<RunEnd> heard;
        void runEnded(RunEnd how) override { heard.push_back(how); }
    };
    TestNetwork net;
    Listener staying;
    Listener leaving;
    net.sim().addRunEndListener(&staying);
    // Added twice on purpose: a listener already in the list must not be called twice.
    net.sim().addRunEndListener(&staying);
    net.sim().addRunEndListener(&leaving);
    net.sim().removeRunEndListener(&leaving);
    net.sim().notifyRunEnded(cRunEndListener::RunEnd::STOPPED);
    // A second notice reaches nobody, so the first outcome stands and STOPPED is all that staying
    // has heard.
    net.sim().notifyRunEnded(cRunEndListener::RunEnd::ERROR);
    EXPECT_EQ(staying.heard,
              std::vector<cRunEndListener::RunEnd>{cRunEndListener::RunEnd::STOPPED});
    EXPECT_TRUE(leaving.heard.empty());
}

// The run lifecycle of the base environment: build, step, pause and resume, end, a fresh run,
// and how errors are reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestFolder.h"
#include "envir/EnvirBase.h"
#include "sim/kelvane.h"

// Test types live outside the anonymous namespace: they are registered under their class names.

// Counts the scheduler calls the lifecycle makes.
class CountingScheduler : public cFastScheduler {
  public:
    void startRun() override { ++startRuns; }
    void endRun() override { ++endRuns; }
    void executionResumed() override { ++resumes; }
    // Static because the environment creates the scheduler from its class name, so the tests hold
    // no object to ask. SetUp() resets the counts.
    static inline int startRuns = 0;
    static inline int endRuns = 0;
    static inline int resumes = 0;
};
// Makes the class name usable as the scheduler-class value in run.ini.
REGISTER_CLASS(CountingScheduler)

// Logs "tick <n> " every second of simulated time; raises an error at the tick `failAt`.
class Ticker : public cSimpleModule {
  public:
    ~Ticker() override {
        cancelAndDelete(timer_);
        *cSimulation::getActiveEnvir() << "bye";
        ++destroyed;
    }
    void initialize() override {
        timer_ = new cMessage("tick");
        // The first tick falls at time 0, so a limit of 2.5 s lets ticks 0, 1 and 2 run.
        scheduleAt(simTime(), timer_);
    }
    void handleMessage(cMessage* msg) override {
        // Checked before the tick is logged: with failAt = 2 the log ends at tick 1 and the error
        // names tick 2. Ticks count up from 0, so -1 never matches. The parameter is read at each
        // event, which is why a value of the wrong type shows here and not during set-up.
        if (ticks_ == par("failAt").longValue()) error("tick %d failed", ticks_);
        *cSimulation::getActiveEnvir() << "tick " << ticks_++ << " ";
        // The one message is used again for each tick, so timer_ stays the right pointer for the
        // destructor to cancel and delete.
        scheduleAt(simTime() + 1.0, msg);
    }
    static inline int destroyed = 0;

  private:
    cMessage* timer_ = nullptr;
    int ticks_ = 0;
};
REGISTER_MODULE_TYPE(Ticker)

namespace {

// An environment without a display: log text and error lines are kept in memory for comparison.
// run() has nothing to do, as the tests call the lifecycle steps themselves.
class TestUi : public EnvirBase {
  public:
    int run() override { return 0; }
    // A window's pause button, pressed while the event `pauseAtEvent` is about to run.
    void beforeEvent() override {
        // The event number here counts the events already done: it is 0 before tick 0 and 4 before
        // tick 4. The default of -1 matches none.
        if (getSimulation()->getEventNumber() == pauseAtEvent) requestStop();
    }
    int64_t pauseAtEvent = -1;
    std::string log;
    std::vector<std::string> errors;

  protected:
    void logText(std::string_view text) override { log += text; }
    void displayError(const std::string& line) override { errors.push_back(line); }
};

class EnvirBaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ExecuteOnStartup::executeAll();
        // Static counts outlive a test, so without this a test would see those of earlier tests in
        // the same process.
        CountingScheduler::startRuns = CountingScheduler::endRuns = CountingScheduler::resumes = 0;
        Ticker::destroyed = 0;
        // The network has one module, Net.t, that never fails by itself; a test that needs an
        // error overrides failAt in its ini text.
        write("net.toml",
              "[network]\nname = \"Net\"\n[[submodule]]\nname = \"t\"\ntype = \"Ticker\"\n"
              "[submodule.parameters]\nfailAt = -1\n");
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder.path() / name) << text;
    }
    void configure(const std::string& extra = "") {
        write("run.ini",
              "[General]\nnetwork = net.toml\nscheduler-class = CountingScheduler\n" + extra);
        ui.setConfiguration(IniConfiguration::load(folder.file("run.ini"), ""));
    }

    // Declared before ui and therefore destroyed after it: the run is torn down while its folder
    // still exists.
    TestFolder folder{"kv-envirbase"};
    TestUi ui;
};

TEST_F(EnvirBaseTest, RunsToTheTimeLimitThenEndsBeforeTheDestructors) {
    configure("sim-time-limit = 2.5\n");
    ASSERT_TRUE(ui.setupRun());
    EXPECT_EQ(ui.getRunState(), EnvirBase::RunState::READY);
    EXPECT_EQ(CountingScheduler::startRuns, 1);
    EXPECT_EQ(ui.runUntilStop(), EnvirBase::RunOutcome::TIME_LIMIT);
    // No "bye" yet: reaching the limit leaves the modules alive, and endRun() deletes them.
    EXPECT_EQ(ui.log, "tick 0 tick 1 tick 2 ");
    EXPECT_EQ(ui.getRunState(), EnvirBase::RunState::FINISHED);
    EXPECT_EQ(ui.runUntilStop(), EnvirBase::RunOutcome::NOT_RUNNABLE);
    ui.endRun();
    EXPECT_EQ(CountingScheduler::endRuns, 1);
    EXPECT_EQ(Ticker::destroyed, 1);
    EXPECT_EQ(ui.getSimulation(), nullptr);
    EXPECT_EQ(ui.getLastErrorExitCode(), 0);
}

TEST_F(EnvirBaseTest, AnInterfaceDestroyedMidRunStillTearsTheRunDown) {
    // Held by pointer so that the test can destroy it in the middle of a run. The file is written
    // and loaded by hand because configure() would set up the fixture's ui instead.
    auto other = std::make_unique<TestUi>();
    write("run.ini", "[General]\nnetwork = net.toml\nscheduler-class = CountingScheduler\n");
    other->setConfiguration(IniConfiguration::load(folder.file("run.ini"), ""));
    ASSERT_TRUE(other->setupRun());
    other->stepOneEvent();
    other.reset();  // the module logs from its destructor: that text must not reach the gone UI
    EXPECT_EQ(CountingScheduler::endRuns, 1);
    EXPECT_EQ(Ticker::destroyed, 1);
}

TEST_F(EnvirBaseTest, StepsPausesAndResumes) {
    configure("sim-time-limit = 10\n");
    ASSERT_TRUE(ui.setupRun());
    EXPECT_EQ(ui.stepOneEvent(), EnvirBase::RunOutcome::EVENT_DONE);
    EXPECT_EQ(ui.log, "tick 0 ");
    EXPECT_EQ(ui.getRunState(), EnvirBase::RunState::PAUSED);
    EXPECT_EQ(CountingScheduler::resumes, 0);  // the first event needs no resume
    EXPECT_EQ(ui.stepOneEvent(), EnvirBase::RunOutcome::EVENT_DONE);
    EXPECT_EQ(CountingScheduler::resumes, 1);
    ui.pauseAtEvent = 4;
    EXPECT_EQ(ui.runUntilStop(), EnvirBase::RunOutcome::PAUSED);
    EXPECT_EQ(ui.log, "tick 0 tick 1 tick 2 tick 3 tick 4 ");  // honoured after that event
    EXPECT_EQ(ui.getRunState(), EnvirBase::RunState::PAUSED);
    EXPECT_EQ(ui.runUntilStop(), EnvirBase::RunOutcome::TIME_LIMIT);  // resumed: clears the stop
    // One resume for the second step, one for the run that paused at event 4 and one for the run
    // that went on from there.
    EXPECT_EQ(CountingScheduler::resumes, 3);
    // Ticks at 0, 1, ... 10 s make 11 events: one exactly at the limit still runs.
    EXPECT_EQ(ui.getSimulation()->getEventNumber(), 11);
}

TEST_F(EnvirBaseTest, AFreshRunOfTheSameNetworkRepeatsTheFirst) {
    // The random value is the point: it can only repeat in the second run if the random numbers
    // start again from the same state.
    configure("sim-time-limit = 3\n**.t.extra = uniform(0, 1000)\n");
    ASSERT_TRUE(ui.setupRun());
    double extra = ui.getSimulation()->getModuleByPath("Net.t")->par("extra").doubleValue();
    ui.runUntilStop();
    std::string firstLog = ui.log;
    ASSERT_TRUE(ui.setupRun());  // ends the first run on the way
    EXPECT_EQ(ui.log, firstLog + "bye");
    // Cleared after the first run's "bye", so the second run's text can be compared alone.
    ui.log.clear();
    EXPECT_EQ(CountingScheduler::endRuns, 1);
    EXPECT_EQ(Ticker::destroyed, 1);
    EXPECT_EQ(ui.getSimulation()->getModuleByPath("Net.t")->par("extra").doubleValue(), extra);
    ui.runUntilStop();
    EXPECT_EQ(ui.log, firstLog);
}

TEST_F(EnvirBaseTest, AModuleErrorNamesTheModuleAndEndsTheRun) {
    configure("**.failAt = 2\n");
    ASSERT_TRUE(ui.setupRun());
    EXPECT_EQ(ui.runUntilStop(), EnvirBase::RunOutcome::ERROR);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0], "Error in module (Ticker) Net.t: tick 2 failed");
    EXPECT_EQ(ui.getLastErrorExitCode(), 1);
    EXPECT_EQ(ui.getRunState(), EnvirBase::RunState::FINISHED);
    // The error has already set the state to FINISHED, yet the scheduler's endRun and the module's
    // destructor still have to run, once each.
    ui.endRun();
    EXPECT_EQ(CountingScheduler::endRuns, 1);
    EXPECT_EQ(Ticker::destroyed, 1);
}

TEST_F(EnvirBaseTest, SetUpErrorsLeaveNoRunBehind) {
    struct Case {
        std::string ini;
        std::string expected;
        int exitCode;
    };
    const std::string run = folder.file("run.ini");
    // Exit code 2 stands for an error found during set-up, 1 for one raised by a module while
    // running. Rows that repeat a key of the fixed ini lines, such as network, rely on the later
    // line winning.
    const Case cases[] = {
        {"**.t.failAt = nosuch\n",
         "Error: " + run + ":4: parameter 'failAt' of 'Net.t': cannot evaluate", 2},
        {"scheduler-class = NoScheduler\n", "Error: " + run + ":4: Class \"NoScheduler\" not found",
         2},
        {"scheduler-class = Ticker\n", "Error: " + run + ":4: check_and_cast(): cannot cast", 2},
        {"network = missing.toml\n", "Error: " + folder.file("missing.toml") + ": cannot read", 2},
        {"simtime-scale = 3\n", "Error: " + run + ":4: must lie in -18..0", 2},
        {"sim-time-limit = -1\n", "Error: " + run + ":4: must not be negative", 2},
        {"**.t.failAt = \"text\"\n", "Error in module (Ticker) Net.t: ", 1},
    };
    for (const Case& c : cases) {
        ui.errors.clear();
        configure(c.ini);
        bool setUp = ui.setupRun();
        if (c.exitCode == 2) {
            EXPECT_FALSE(setUp) << c.ini;
        } else {  // a wrong type shows when the module reads it, at its first event
            EXPECT_TRUE(setUp) << c.ini;
            EXPECT_EQ(ui.runUntilStop(), EnvirBase::RunOutcome::ERROR);
        }
        ASSERT_FALSE(ui.errors.empty()) << c.ini;
        // Finding the text at position 0 means "starts with": the rows give just the beginning of
        // each message.
        EXPECT_EQ(ui.errors[0].rfind(c.expected, 0), 0u) << "got: " << ui.errors[0];
        EXPECT_EQ(ui.getLastErrorExitCode(), c.exitCode) << c.ini;
        // Called after a failed set-up too, where it must do no harm, so that the next row starts
        // without a simulation.
        ui.endRun();
        EXPECT_EQ(ui.getSimulation(), nullptr);
    }
    // Compared with each other and not with a number, as some rows fail before a scheduler exists:
    // whatever was started must also have been ended.
    EXPECT_EQ(CountingScheduler::startRuns, CountingScheduler::endRuns);
}

}  // namespace

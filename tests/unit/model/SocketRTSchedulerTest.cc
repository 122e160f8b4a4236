// Tests of the real-time scheduler's run policy: pacing, the interface registration, the
// options, signals, the notification's stamp and the lateness report.
#include <gtest/gtest.h>

#include "SchedulerTestFixture.h"

namespace {

// --- timing of events

TEST_F(SocketRTSchedulerTest, IssuesEventsNoEarlierThanTheirWallClockMoment) {
    // Set before start(), because the probe schedules its timers in initialize(). The gaps run
    // from 3 ms to 0.85 s, so both short and long waits are covered.
    probe->timerTimes = {0.0, 0.003, 0.05, 0.15, 0.25, 0.45, 1.3};
    net->start();
    runUntil([&] { return probe->timerDeliveries.size() == probe->timerTimes.size(); }, 2);
    ASSERT_EQ(probe->timerDeliveries.size(), probe->timerTimes.size());
    for (const auto& d : probe->timerDeliveries) {
        SCOPED_TRACE(d.arrival.str());
        // The wall clock is read on entry to the probe's handler and compared with the moment the
        // arrival time stands for. A negative result means the event went out early, and only the
        // microsecond lost to truncation is allowed.
        long lateness = d.wallUsec - sched->dueUsec(d.arrival);
        EXPECT_GE(lateness, -TRUNCATION_USEC);
        EXPECT_LT(lateness, LATE_BOUND_USEC);
    }
    // The long wait before 1.3 s went in slices, each followed by the idle poll.
    EXPECT_GE(net->env().idleCalls, 1);
}

// A handler slower than real time puts the run behind: due events go out at once, and the
// port is still looked at, so a request is handed over among them, not after them.
TEST_F(SocketRTSchedulerTest, WhileBehindDueEventsGoOutAtOnceAndRequestsAreStillHandedOver) {
    constexpr auto SLOW_HANDLER = std::chrono::milliseconds(30);
    // The timer's index is its message kind. Timer 0 stalls for 30 ms, so the timers at 1, 2 and 3
    // ms are overdue by 29, 28 and 27 ms or more when it returns. The one at 0.3 s stays pending
    // when the run stops after four deliveries.
    probe->timerTimes = {0, 0.001, 0.002, 0.003, 0.3};
    probe->onTimer = [&](ProbeInterface&, int kind) {
        if (kind == 0) std::this_thread::sleep_for(SLOW_HANDLER);
    };
    net->start();
    // Connects after start(), which opens the port, and before the first event. The kernel
    // completes the connection without an accept, so this blocking connect does not hang although
    // the scheduler runs in the same thread.
    TestClient client(port);
    client.sendAll(request("behind"));
    runUntil([&] { return probe->timerDeliveries.size() == 4; }, 1);
    ASSERT_EQ(probe->timerDeliveries.size(), 4u);
    ASSERT_EQ(probe->deliveries.size(), 1u) << log();
    EXPECT_EQ(probe->deliveries[0].bytes, request("behind"));
    // Checked on both clocks: neither the stamp nor the actual delivery may come after the last
    // overdue timer.
    EXPECT_LE(probe->deliveries[0].arrival, SimTime(0.003));
    EXPECT_LE(probe->deliveries[0].wallUsec, probe->timerDeliveries[3].wallUsec);
    // The overdue timers went out back to back, long before their own moment plus the stall.
    EXPECT_LT(probe->timerDeliveries[3].wallUsec - probe->timerDeliveries[1].wallUsec,
              LATE_BOUND_USEC);
}

// Waits this short are spun rather than slept; the port must still be looked at between them.
// The client connects before and only sends among the timers, which stay on time.
TEST_F(SocketRTSchedulerTest, RequestsAreHandedOverWhileEveryWaitIsShort) {
    // The timers run from 0.05 s to just under 0.25 s, 0.1 ms apart. Timer 100 asks at 0.05 + 100
    // * 0.0001 = 0.06 s, which leaves about 0.19 s of short waits in which the request has to be
    // noticed.
    constexpr int NUM_TIMERS = 2000;
    constexpr double FIRST = 0.05;
    constexpr double SPACING = 0.0001;
    constexpr int ASKING_TIMER = 100;
    for (int i = 0; i < NUM_TIMERS; ++i) probe->timerTimes.push_back(FIRST + i * SPACING);
    net->start();
    TestClient client(port);
    probe->onTimer = [&](ProbeInterface&, int kind) {
        if (kind == ASKING_TIMER) client.sendAll(request("dense"));
    };
    // Replying sets the probe's byte count back to 0 and closes the connection, so the one request
    // is finished while the timers go on.
    probe->onBytes = [](ProbeInterface& p) { p.reply("answered"); };
    runUntil([&] { return probe->timerDeliveries.size() == NUM_TIMERS; }, 1);
    ASSERT_EQ(probe->timerDeliveries.size(), static_cast<size_t>(NUM_TIMERS));
    ASSERT_EQ(probe->deliveries.size(), 1u) << log();
    EXPECT_EQ(probe->deliveries[0].bytes, request("dense"));
    // Handed over among the timers, not once they were over.
    EXPECT_LT(probe->deliveries[0].arrival, probe->timerDeliveries.back().arrival);
    for (const auto& d : probe->timerDeliveries)
        EXPECT_GE(d.wallUsec - sched->dueUsec(d.arrival), -TRUNCATION_USEC) << d.arrival.str();
}

TEST_F(SocketRTSchedulerTest, BytesArrivingInALongWaitComeAtOnceStampedWithTheWallClock) {
    probe->timerTimes = {5};
    std::unique_ptr<TestClient> client;
    long sentUsec = 0;
    // The idle poll runs after each full slice of 100 ms, so the 15th call comes about 1.5 s into
    // the wait for the 5 s timer. Connecting and sending from here puts the bytes in the middle of
    // that wait. Returning false lets the wait go on.
    net->env().onIdle = [&] {
        if (net->env().idleCalls == 15) {
            client = std::make_unique<TestClient>(port);
            // Read before the send, so it is a lower bound for the stamp and for the delivery.
            sentUsec = usecSinceEpoch(RealTimeClock::now());
            client->sendAll("GET / HTTP/1.0\r\n\r\n");
        }
        return false;
    };
    net->start();
    // One call covers the whole wait and the handover. It has to return with the notification, not
    // with the 5 s timer.
    ASSERT_TRUE(sim().doOneEvent());
    ASSERT_EQ(probe->deliveries.size(), 1u);
    const ProbeInterface::Delivery& d = probe->deliveries[0];
    EXPECT_EQ(d.bytes, "GET / HTTP/1.0\r\n\r\n");
    // Turns the simulation time stamp back into wall clock time, so it can be compared with the
    // moment of sending.
    long stampUsec = sched->dueUsec(d.arrival);
    EXPECT_GE(stampUsec, sentUsec - TRUNCATION_USEC);
    EXPECT_LT(stampUsec, sentUsec + LATE_BOUND_USEC);
    EXPECT_LT(d.wallUsec, sentUsec + LATE_BOUND_USEC);
    // Fifteen slices put the stamp near 1.5 s; 1.4 leaves a margin. A stamp left at the simulation
    // time before the wait would be 0 and fail.
    EXPECT_GE(d.arrival, SimTime(1.4));
    EXPECT_TRUE(probe->timerDeliveries.empty());
    EXPECT_NE(log().find(CONNECTED_LOG + "cSocketRTScheduler: received 18 bytes\n"),
              std::string::npos);
}

TEST_F(SocketRTSchedulerTest, ResumingReanchorsTheClockAtTheCurrentSimulationTime) {
    probe->timerTimes = {0.1, 0.3};
    net->start();
    ASSERT_TRUE(sim().doOneEvent());
    // After this sleep the old anchor would place the 0.3 s timer in the past, and it would go out
    // at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // Taken before the clock is anchored again, so the new anchor cannot be earlier than this
    // reading. Simulation time 0.1 then stands for now, and the 0.3 s timer is due 0.3 - 0.1 = 0.2
    // s later.
    long resumedUsec = usecSinceEpoch(RealTimeClock::now());
    sched->executionResumed();
    ASSERT_TRUE(sim().doOneEvent());
    ASSERT_EQ(probe->timerDeliveries.size(), 2u);
    long elapsed = probe->timerDeliveries[1].wallUsec - resumedUsec;
    EXPECT_GE(elapsed, 200000 - TRUNCATION_USEC);
    EXPECT_LT(elapsed, 200000 + LATE_BOUND_USEC);
}

TEST_F(SocketRTSchedulerTest, IdlePollStopsAWaitAfterFullSlices) {
    int stopAt = 3;
    // The probe has no timers here, so nothing but this poll can end the wait. It returns true on
    // the third call, after three full slices or at least 300 ms.
    net->env().onIdle = [&] { return net->env().idleCalls >= stopAt; };
    net->start();
    long startUsec = usecSinceEpoch(RealTimeClock::now());
    cSimulation::RunResult result{};
    EXPECT_FALSE(sim().doOneEvent(&result));
    long elapsed = usecSinceEpoch(RealTimeClock::now()) - startUsec;
    // The false return alone does not say why no event ran; the result tells a stop by the
    // scheduler from other endings.
    EXPECT_EQ(result, cSimulation::RunResult::SCHEDULER_STOP);
    EXPECT_EQ(net->env().idleCalls, stopAt);
    EXPECT_GE(elapsed, stopAt * 100000L);
    EXPECT_LT(elapsed, stopAt * 100000L + 5 * LATE_BOUND_USEC);
}

// --- the interface registration

TEST_F(SocketRTSchedulerTest, SetInterfaceModuleRefusesNullArgumentsAndASecondCall) {
    // The probe must not register itself in initialize(), or the first valid call below would
    // already be the second.
    probe->registerWithScheduler = false;
    net->start();
    cMessage msg("n");
    char buf[8];
    // Starts at a value other than 0, so that the reset done by a successful registration shows.
    int count = 7;
    struct Case {
        cModule* mod;
        cMessage* notif;
        char* buffer;
        int size;
        int* counter;
    };
    // One argument is wrong in each row. A buffer size of 0 is refused with the same text as a
    // null pointer.
    const Case refused[] = {
        {nullptr, &msg, buf, 8, &count},   {probe, nullptr, buf, 8, &count},
        {probe, &msg, nullptr, 8, &count}, {probe, &msg, buf, 0, &count},
        {probe, &msg, buf, 8, nullptr},
    };
    for (const Case& c : refused) {
        try {
            sched->setInterfaceModule(c.mod, c.notif, c.buffer, c.size, c.counter);
            ADD_FAILURE() << "accepted";
        } catch (const cRuntimeError& e) {
            EXPECT_STREQ(e.what(),
                         "cSocketRTScheduler: setInterfaceModule(): arguments must be non-NULL");
        }
    }
    // Also shows that the refused calls registered nothing: the scheduler still reports that the
    // call is missing.
    try {
        sched->getNextEvent();
        ADD_FAILURE() << "ran without an interface module";
    } catch (const cRuntimeError& e) {
        EXPECT_STREQ(e.what(),
                     "cSocketRTScheduler: setInterfaceModule() not called: it must be called "
                     "from a module's initialize() function");
    }
    // A valid call is still accepted after the refusals, and it sets the caller's counter to 0.
    sched->setInterfaceModule(probe, &msg, buf, 8, &count);
    EXPECT_EQ(count, 0);
    try {
        sched->setInterfaceModule(probe, &msg, buf, 8, &count);
        ADD_FAILURE() << "second call accepted";
    } catch (const cRuntimeError& e) {
        EXPECT_STREQ(e.what(), "cSocketRTScheduler: setInterfaceModule() already called");
    }
}

TEST_F(SocketRTSchedulerTest, SendBytesWithoutAConnectionIsAnError) {
    net->start();
    try {
        // No client has connected, so there is nobody to send to. The call throws instead of
        // dropping the bytes silently.
        sched->sendBytes("x", 1);
        FAIL() << "no error";
    } catch (const cRuntimeError& e) {
        EXPECT_STREQ(e.what(), "cSocketRTScheduler: sendBytes(): no connection");
    }
}

// --- registration and options

TEST(SocketRTSchedulerRegistrationTest, RegistersTheClassAndThePortOptionWithDefault4242) {
    TestNetwork net;
    // createOne() hands over a new object, which the pointer deletes at the end of the test.
    std::unique_ptr<cObject> made(cObjectFactory::createOne("cSocketRTScheduler"));
    EXPECT_NE(dynamic_cast<cSocketRTScheduler*>(made.get()), nullptr);
    EXPECT_EQ(cObjectFactory::find("cSocketRTScheduler")->getKind(), nullptr);

    cConfigOption* option = cConfigOption::find("socketrtscheduler-port");
    // Compares pointers: the lookup by name must give the very object that the CFGID constant
    // names. An assertion, because the lines below dereference it.
    ASSERT_EQ(option, CFGID_SOCKETRTSCHEDULER_PORT);
    EXPECT_TRUE(option->isGlobal());
    EXPECT_EQ(option->getType(), cConfigOption::CFG_INT);
    EXPECT_EQ(option->getUnit(), nullptr);
    EXPECT_STREQ(option->getDefaultValue(), "4242");
    EXPECT_STREQ(option->getDescription(),
                 "When cSocketRTScheduler is selected as scheduler class: the port number "
                 "cSocketRTScheduler listens on.");
    // With no value configured, the registered default is returned, not the 0 passed as the second
    // argument.
    EXPECT_EQ(net.env().getConfig()->getAsInt(option, 0), 4242);
}

TEST(SocketRTSchedulerRegistrationTest, RegistersTheConnectionLimitsAsSeconds) {
    TestNetwork net;
    struct Case {
        const char* name;
        cConfigOption* id;
        const char* defaultValue;
    };
    // The defaults are compared as text, so "5" and "5.0" would count as different.
    const Case cases[] = {
        {"socketrtscheduler-send-timeout", CFGID_SOCKETRTSCHEDULER_SEND_TIMEOUT, "5"},
        {"socketrtscheduler-silent-grace", CFGID_SOCKETRTSCHEDULER_SILENT_GRACE, "0.3"},
        {"socketrtscheduler-connection-timeout", CFGID_SOCKETRTSCHEDULER_CONNECTION_TIMEOUT, "5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cConfigOption* option = cConfigOption::find(c.name);
        ASSERT_EQ(option, c.id);
        EXPECT_TRUE(option->isGlobal());
        EXPECT_EQ(option->getType(), cConfigOption::CFG_DOUBLE);
        EXPECT_STREQ(option->getDefaultValue(), c.defaultValue);
    }
}

TEST(SocketRTSchedulerRegistrationTest, RegistersTheLatenessReportAsABooleanOffByDefault) {
    TestNetwork net;
    cConfigOption* option = cConfigOption::find("socketrtscheduler-lateness-report");
    // Ends the test on a failed lookup, before the pointer is used.
    ASSERT_EQ(option, CFGID_SOCKETRTSCHEDULER_LATENESS_REPORT);
    EXPECT_TRUE(option->isGlobal());
    EXPECT_EQ(option->getType(), cConfigOption::CFG_BOOL);
    EXPECT_STREQ(option->getDefaultValue(), "false");
}

TEST_F(SocketRTSchedulerTest, RefusesALimitBelowOneMillisecondNamingTheOption) {
    struct Case {
        const char* option;
        const char* value;
        const char* shown;
    };
    // The 1e-300 row is positive, so a test for "greater than zero" would let it through. The
    // 0.0009 row lies just below the limit. The message has to show the value as it was written.
    const std::vector<Case> cases = {
        {"socketrtscheduler-silent-grace", "0", "0"},
        {"socketrtscheduler-send-timeout", "-1", "-1"},
        {"socketrtscheduler-connection-timeout", "1e-300", "1e-300"},
        {"socketrtscheduler-connection-timeout", "0.0009", "0.0009"},
    };
    for (const auto& [option, value, shown] : cases) {
        SCOPED_TRACE(std::string(option) + "=" + value);
        // The options belong to the network's environment, so a new network drops the previous
        // row's value. setOption() therefore has to come after this call.
        newNetwork();
        setOption(option, value);
        try {
            net->start();
            ADD_FAILURE() << "accepted";
        } catch (const cOptionValueError& e) {
            EXPECT_EQ(e.optionName(), option);
            EXPECT_EQ(std::string(e.what()),
                      std::string("cSocketRTScheduler: ") + option +
                          " must be a finite number of seconds of at least 0.001 (1 ms), but is " +
                          shown);
        }
    }
    // The least allowed value is taken.
    newNetwork();
    // Exactly on the limit, so the comparison must include 0.001 itself.
    setOption("socketrtscheduler-connection-timeout", "0.001");
    EXPECT_NO_THROW(net->start());
}

TEST_F(SocketRTSchedulerTest, ListensOnTheConfiguredPortTakenModulo65536) {
    // The second value is beyond the 16-bit port range. With port 50000 it is 115536, and 115536
    // modulo 65536 is 50000 again, so the client reaches both schedulers at the same port.
    const int configured[] = {port, port + 65536};
    for (int value : configured) {
        SCOPED_TRACE(value);
        newNetwork();
        setOption("socketrtscheduler-port", std::to_string(value));
        // Gives the run one event to wait for. The client sends nothing, so the connection is
        // accepted during this wait without a delivery.
        probe->timerTimes = {0.2};
        net->start();
        TestClient client(port);
        EXPECT_TRUE(client.connected);
        ASSERT_TRUE(sim().doOneEvent());
        EXPECT_EQ(countOf(log(), CONNECTED_LOG), 1u);
        // Closes the port, which the next round needs to listen on again.
        net->finish();
    }
}

// --- signals during a wait

std::atomic<int> signalsSeen{0};
// A signal handler receives only the signal number, so the environment has to be reached through a
// global. Set it before the alarm is armed.
cEnvir* envirToStop = nullptr;

// May run at any point of the interrupted code, so it does no more than add to an atomic counter.
void countSignal(int) {
    signalsSeen.fetch_add(1);
}
void stopOnSignal(int) {
    envirToStop->requestStop();
}

// Delivers SIGALRM to the process at an interval while it lives.
class AlarmTimer {
  public:
    // The handler is installed before the timer starts, because an unhandled SIGALRM ends the
    // process. Both times must be below 1000000, the limit of a tv_usec field. A first time of 0
    // would leave the timer off, while an interval of 0 makes it fire once.
    AlarmTimer(void (*handler)(int), long firstUsec, long intervalUsec) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, &previous);
        // An itimerval takes the repeat interval first and the time to the first signal second,
        // the reverse of the constructor's order.
        itimerval timer{{0, static_cast<suseconds_t>(intervalUsec)},
                        {0, static_cast<suseconds_t>(firstUsec)}};
        ::setitimer(ITIMER_REAL, &timer, nullptr);
    }
    // Undoes the constructor in reverse: the timer stops first, so that no new alarm meets the
    // restored action, which may be the default one that ends the process.
    ~AlarmTimer() {
        itimerval off{};
        ::setitimer(ITIMER_REAL, &off, nullptr);
        ::sigaction(SIGALRM, &previous, nullptr);
    }

  private:
    struct sigaction previous {};
};

TEST_F(SocketRTSchedulerTest, SignalsDuringAWaitDoNotReleaseAnEventEarly) {
    probe->timerTimes = {0.05, 0.15, 0.35, 0.6};
    signalsSeen = 0;
    net->start();
    {
        // The first signal comes after 20 ms and then one every 7 ms, so roughly (600 - 20) / 7 =
        // 82 of them fall into the run. The scope stops them before the checks.
        AlarmTimer alarms(countSignal, 20000, 7000);
        runUntil([&] { return probe->timerDeliveries.size() == 4; }, 1);
    }
    // Guards the test itself: without signals the timing checks below would prove nothing. The
    // bound is far below the expected number, as a loaded machine may merge pending alarms.
    EXPECT_GT(signalsSeen.load(), 10);
    ASSERT_EQ(probe->timerDeliveries.size(), 4u);
    for (const auto& d : probe->timerDeliveries) {
        SCOPED_TRACE(d.arrival.str());
        // A wait cut short by a signal has to be taken up again until the event is due. Otherwise
        // this difference would be clearly negative.
        EXPECT_GE(d.wallUsec - sched->dueUsec(d.arrival), -TRUNCATION_USEC);
    }
}

TEST_F(SocketRTSchedulerTest, AStopRequestBySignalEndsAWaitPromptly) {
    probe->timerTimes = {30};
    envirToStop = &net->env();
    net->start();
    long startUsec = usecSinceEpoch(RealTimeClock::now());
    {
        // Fires once, 150 ms into the wait for the 30 s timer. The handler only records the stop
        // request; ending the wait is left to the scheduler.
        AlarmTimer alarm(stopOnSignal, 150000, 0);
        EXPECT_FALSE(sim().doOneEvent());
    }
    // At most 1.15 s in all, so the wait cannot have run on to the timer.
    EXPECT_LT(usecSinceEpoch(RealTimeClock::now()) - startUsec, 150000 + 2 * LATE_BOUND_USEC);
    EXPECT_TRUE(probe->timerDeliveries.empty());
}

// --- the notification's time stamp

TEST_F(SocketRTSchedulerTest, NeverStampsTheNotificationBeforeTheCurrentTime) {
    probe->timerTimes = {0.1, 3};
    net->start();
    ASSERT_TRUE(sim().doOneEvent());
    ASSERT_EQ(sim().getSimTime(), SimTime(0.1));
    // Move the clock's anchor so that the wall clock stands behind the current time.
    sched->baseTime = timeval_add(sched->baseTime, 0.5);
    // With the anchor moved 0.5 s ahead, the wall clock now reads as about 0.1 - 0.5 = -0.4 s of
    // simulation time. A stamp taken straight from it would send the simulation backwards.
    TestClient client(port);
    client.sendAll(request("late"));
    // Asks the scheduler directly, so the notification is returned but not delivered and its stamp
    // can be read as it was set.
    cMessage* next = sched->getNextEvent();
    ASSERT_EQ(next, probe->notification);
    // The stamp is raised to the current time, the earliest one allowed.
    EXPECT_EQ(next->getArrivalTime(), SimTime(0.1));
}

// --- the lateness report

const std::string LATENESS_LOG_START = "cSocketRTScheduler: lateness ";

TEST_F(SocketRTSchedulerTest, WritesNoLatenessReportUnlessAskedTo) {
    probe->timerTimes = {0.05};
    net->start();
    ASSERT_TRUE(sim().doOneEvent());
    // The report would be written here, so the log is searched only after this call.
    net->finish();
    EXPECT_EQ(log().find(LATENESS_LOG_START), std::string::npos);
}

TEST_F(SocketRTSchedulerTest, ReportsTheLatenessOfWaitedAndOverdueEventsAtTheEndOfTheRun) {
    constexpr long STALL_USEC = 150000;
    // Timer 0 fires at 0.05 s and stalls for 0.15 s, until 0.2 s at the earliest. The two timers
    // at 0.1 s are then at least 0.1 s late. The one at 0.3 s is still ahead and is waited for.
    constexpr long OVERDUE_USEC = 100000;  // the 0.1 s timers, after a stall from 0.05 s on
    setOption("socketrtscheduler-lateness-report", "true");
    probe->timerTimes = {0.05, 0.1, 0.1, 0.3};
    std::unique_ptr<TestClient> client;
    probe->onTimer = [&](ProbeInterface&, int kind) {
        if (kind != 0) return;
        client = std::make_unique<TestClient>(port);
        // Sent before the stall, so the request is already waiting when the handler returns and
        // the overdue timers compete with it.
        client->sendAll(request("bytes"));
        std::this_thread::sleep_for(std::chrono::microseconds(STALL_USEC));
    };
    net->start();
    runUntil([&] { return probe->timerDeliveries.size() == 4; }, 1);
    ASSERT_EQ(probe->timerDeliveries.size(), 4u);
    ASSERT_EQ(probe->deliveries.size(), 1u);
    net->finish();

    size_t at = log().find(LATENESS_LOG_START);
    ASSERT_NE(at, std::string::npos) << log();
    long p50 = -1, p99 = -1, max = -1, count = -1;
    // sscanf returns the number of values it converted, and 4 means that the text between them
    // matched as well. What follows the last value does not affect that number, so the line end is
    // checked separately.
    ASSERT_EQ(std::sscanf(log().c_str() + at,
                          "cSocketRTScheduler: lateness p50 %ld us, p99 %ld us, max %ld us over "
                          "%ld events\n",
                          &p50, &p99, &max, &count),
              4)
        << log().substr(at);
    EXPECT_EQ(log().back(), '\n');
    // The four timers; the bytes were handed over at their own moment and do not count.
    EXPECT_EQ(count, 4);
    EXPECT_GE(p50, 0);
    EXPECT_LE(p50, p99);
    EXPECT_LE(p99, max);
    // The largest value has to show the overdue timers. A report that covered only waited events
    // would stay far below 100000.
    EXPECT_GE(max, OVERDUE_USEC);
    EXPECT_LT(max, STALL_USEC + LATE_BOUND_USEC);
    // The port is closed as ever.
    TestClient refused(port);
    // After finish() nothing listens on the port, so the connect fails.
    EXPECT_FALSE(refused.connected);
}

}  // namespace

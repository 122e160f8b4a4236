// Tests of the real-time socket scheduler: real TCP clients on loopback, a small interface
// module defined here, and a free port for every test.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "FreePort.h"
#include "TestNetwork.h"
#include "model/SocketRTScheduler.h"
#include "platdep/timeutil.h"

namespace {

// Generous upper bounds for "soon": the machine may be small and loaded.
constexpr long LATE_BOUND_USEC = 500000;
// The time arithmetic truncates to whole microseconds, so an event may go out this early.
constexpr long TRUNCATION_USEC = 1;
constexpr double TICK_PERIOD = 0.01;

long usecSinceEpoch(const timeval& t) {
    return t.tv_sec * USEC_PER_SEC + t.tv_usec;
}

// The scheduler with its clock anchor open to the tests.
class InspectableScheduler : public cSocketRTScheduler {
  public:
    using cSocketRTScheduler::baseTime;

    // Wall-clock microseconds of the moment that simulation time t stands for.
    long dueUsec(SimTime t) const {
        return usecSinceEpoch(baseTime) + static_cast<long>(t.dbl() * 1e6);
    }
};

// A TCP client on loopback; blocking connect, then non-blocking so that it can be served from
// the event thread.
class TestClient {
  public:
    explicit TestClient(int port, int rcvBufBytes = 0) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (rcvBufBytes > 0)
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvBufBytes, sizeof rcvBufBytes);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    ~TestClient() { closeNow(); }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    // Sends what the socket takes now; returns the count.
    size_t sendSome(const std::string& bytes) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    void sendAll(const std::string& bytes) { ASSERT_EQ(sendSome(bytes), bytes.size()); }

    // Reads what has arrived; closes the socket once the server has closed its side.
    void pump() {
        if (fd < 0) return;
        char buf[65536];
        for (;;) {
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                received.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0) {
                eof = true;
                closeNow();
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                error = errno;
                closeNow();
            }
            return;
        }
    }
    void closeNow() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Closes with a reset instead of an orderly close.
    void resetNow() {
        linger abortive{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        closeNow();
    }

    int fd = -1;
    bool connected = false;
    bool eof = false;
    int error = 0;
    std::string received;
};

}  // namespace

// The interface module of the tests (outside the anonymous namespace: it is registered under
// its plain class name): registers its buffer with the scheduler, records every
// delivery, and lets each test decide what to do with the bytes and on its timers.
class ProbeInterface : public cSimpleModule {
  public:
    struct Delivery {
        SimTime arrival;
        long wallUsec;
        std::string bytes;
    };

    ~ProbeInterface() override {
        cancelAndDelete(notification);
        cancelAndDelete(tick);
        for (cMessage* timer : timers) cancelAndDelete(timer);
    }

    void initialize() override {
        buffer.assign(static_cast<size_t>(bufferSize), '\0');
        notification = new cMessage("rtEvent");
        if (registerWithScheduler)
            scheduler().setInterfaceModule(this, notification, buffer.data(), bufferSize,
                                           &numBytes);
        for (size_t i = 0; i < timerTimes.size(); ++i) {
            cMessage* timer = new cMessage("timer", static_cast<short>(i));
            timers.push_back(timer);
            scheduleAt(timerTimes[i], timer);
        }
        if (ticking) {
            tick = new cMessage("tick");
            scheduleAt(0, tick);
        }
    }

    void handleMessage(cMessage* msg) override {
        long wall = usecSinceEpoch(wallclock_now());
        if (msg == notification) {
            deliveries.push_back({simTime(), wall, held()});
            if (onBytes) onBytes(*this);
        } else if (msg == tick) {
            tickLatenessUsec.push_back(wall - dueUsec(simTime()));
            for (TestClient* client : clients) client->pump();
            if (onTick) onTick(*this);
            scheduleAt(simTime() + TICK_PERIOD, tick);
        } else {
            timerDeliveries.push_back({simTime(), wall, ""});
            if (onTimer) onTimer(*this, msg->getKind());
        }
    }

    InspectableScheduler& scheduler() {
        return *check_and_cast<InspectableScheduler*>(getSimulation()->getScheduler());
    }
    long dueUsec(SimTime t) { return scheduler().dueUsec(t); }
    std::string held() const { return std::string(buffer.data(), static_cast<size_t>(numBytes)); }
    void reply(const std::string& text) {
        numBytes = 0;
        scheduler().sendBytes(text.data(), text.size());
        scheduler().close();
    }

    // Set by the test before the run starts.
    int bufferSize = 4000;
    bool registerWithScheduler = true;
    bool ticking = false;
    std::vector<double> timerTimes;
    std::vector<TestClient*> clients;  // pumped on every tick
    std::function<void(ProbeInterface&)> onBytes;
    std::function<void(ProbeInterface&)> onTick;
    std::function<void(ProbeInterface&, int)> onTimer;

    // Filled during the run.
    std::vector<char> buffer;
    int numBytes = 0;
    cMessage* notification = nullptr;
    cMessage* tick = nullptr;
    std::vector<cMessage*> timers;
    std::vector<Delivery> deliveries;
    std::vector<Delivery> timerDeliveries;
    std::vector<long> tickLatenessUsec;
};

REGISTER_MODULE_TYPE(ProbeInterface)

namespace {

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
        ++count;
    return count;
}

const std::string CONNECTED_LOG = "cSocketRTScheduler: connected!\n";
const std::string CLIENT_CLOSED_LOG = "cSocketRTScheduler: socket closed by the client\n";
const std::string SILENT_CLIENT_LOG =
    "cSocketRTScheduler: closing a silent connection: another client is waiting\n";
const std::string CONNECTION_TIMEOUT_LOG =
    "cSocketRTScheduler: connection timeout: connection closed, its bytes discarded\n";
const std::string SEND_TIMEOUT_LOG =
    "cSocketRTScheduler: send timeout: the client did not take the reply, connection closed\n";

class SocketRTSchedulerTest : public ::testing::Test {
  protected:
    SocketRTSchedulerTest() : port(loopback::freePort()) { newNetwork(); }

    // A fresh simulation with one probe module and the scheduler on the test's port.
    void newNetwork() {
        probe = nullptr;
        net.reset();
        net = std::make_unique<TestNetwork>();
        net->env().config.options["socketrtscheduler-port"] = std::to_string(port);
        sched = new InspectableScheduler();
        net->setScheduler(sched);
        cModule* top = net->createSystemModule("", "net");
        probe = check_and_cast<ProbeInterface*>(net->createModule("ProbeInterface", "probe", top));
    }
    void setOption(const char* name, const std::string& value) {
        net->env().config.options[name] = value;
    }
    std::string log() const { return net->env().logText(); }

    // Runs events until `done` holds (checked after each event) or simulation time passes
    // `limit`.
    void runUntil(const std::function<bool()>& done, double limit) {
        while (!done() && sim().getSimTime() <= SimTime(limit)) ASSERT_TRUE(sim().doOneEvent());
    }
    cSimulation& sim() { return net->sim(); }

    int port;
    std::unique_ptr<TestNetwork> net;
    InspectableScheduler* sched = nullptr;
    ProbeInterface* probe = nullptr;
};

// --- timing of events

TEST_F(SocketRTSchedulerTest, IssuesEventsNoEarlierThanTheirWallClockMoment) {
    probe->timerTimes = {0.0, 0.003, 0.05, 0.15, 0.25, 0.45, 1.3};
    net->start();
    runUntil([&] { return probe->timerDeliveries.size() == probe->timerTimes.size(); }, 2);
    ASSERT_EQ(probe->timerDeliveries.size(), probe->timerTimes.size());
    for (const auto& d : probe->timerDeliveries) {
        SCOPED_TRACE(d.arrival.str());
        long lateness = d.wallUsec - sched->dueUsec(d.arrival);
        EXPECT_GE(lateness, -TRUNCATION_USEC);
        EXPECT_LT(lateness, LATE_BOUND_USEC);
    }
    // The long wait before 1.3 s went in slices, each followed by the idle poll.
    EXPECT_GE(net->env().idleCalls, 1);
}

TEST_F(SocketRTSchedulerTest, ReturnsADueEventAtOnceWithoutReadingTheSocket) {
    probe->timerTimes = {0, 0, 0, 0.3};
    net->start();
    TestClient client(port);
    client.sendAll("early");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(sim().doOneEvent());
    EXPECT_EQ(probe->timerDeliveries.size(), 3u);
    EXPECT_EQ(log().find(CONNECTED_LOG), std::string::npos);
    EXPECT_EQ(probe->numBytes, 0);
    // The wait for 0.3 s accepts the client and hands its bytes over first.
    ASSERT_TRUE(sim().doOneEvent());
    ASSERT_EQ(probe->deliveries.size(), 1u);
    EXPECT_EQ(probe->deliveries[0].bytes, "early");
    EXPECT_LT(probe->deliveries[0].arrival, SimTime(0.3));
}

TEST_F(SocketRTSchedulerTest, BytesArrivingInALongWaitComeAtOnceStampedWithTheWallClock) {
    probe->timerTimes = {5};
    std::unique_ptr<TestClient> client;
    long sentUsec = 0;
    net->env().onIdle = [&] {
        if (net->env().idleCalls == 15) {
            client = std::make_unique<TestClient>(port);
            sentUsec = usecSinceEpoch(wallclock_now());
            client->sendAll("GET / HTTP/1.0\r\n\r\n");
        }
        return false;
    };
    net->start();
    ASSERT_TRUE(sim().doOneEvent());
    ASSERT_EQ(probe->deliveries.size(), 1u);
    const ProbeInterface::Delivery& d = probe->deliveries[0];
    EXPECT_EQ(d.bytes, "GET / HTTP/1.0\r\n\r\n");
    long stampUsec = sched->dueUsec(d.arrival);
    EXPECT_GE(stampUsec, sentUsec - TRUNCATION_USEC);
    EXPECT_LT(stampUsec, sentUsec + LATE_BOUND_USEC);
    EXPECT_LT(d.wallUsec, sentUsec + LATE_BOUND_USEC);
    EXPECT_GE(d.arrival, SimTime(1.4));
    EXPECT_TRUE(probe->timerDeliveries.empty());
    EXPECT_NE(log().find(CONNECTED_LOG + "cSocketRTScheduler: received 18 bytes\n"),
              std::string::npos);
}

TEST_F(SocketRTSchedulerTest, ResumingReanchorsTheClockAtTheCurrentSimulationTime) {
    probe->timerTimes = {0.1, 0.3};
    net->start();
    ASSERT_TRUE(sim().doOneEvent());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    long resumedUsec = usecSinceEpoch(wallclock_now());
    sched->executionResumed();
    ASSERT_TRUE(sim().doOneEvent());
    ASSERT_EQ(probe->timerDeliveries.size(), 2u);
    long elapsed = probe->timerDeliveries[1].wallUsec - resumedUsec;
    EXPECT_GE(elapsed, 200000 - TRUNCATION_USEC);
    EXPECT_LT(elapsed, 200000 + LATE_BOUND_USEC);
}

TEST_F(SocketRTSchedulerTest, IdlePollStopsAWaitAfterFullSlices) {
    int stopAt = 3;
    net->env().onIdle = [&] { return net->env().idleCalls >= stopAt; };
    net->start();
    long startUsec = usecSinceEpoch(wallclock_now());
    cSimulation::RunResult result{};
    EXPECT_FALSE(sim().doOneEvent(&result));
    long elapsed = usecSinceEpoch(wallclock_now()) - startUsec;
    EXPECT_EQ(result, cSimulation::RunResult::SCHEDULER_STOP);
    EXPECT_EQ(net->env().idleCalls, stopAt);
    EXPECT_GE(elapsed, stopAt * 100000L);
    EXPECT_LT(elapsed, stopAt * 100000L + 5 * LATE_BOUND_USEC);
}

// --- the receive buffer

TEST_F(SocketRTSchedulerTest, AppendsBytesBehindUnconsumedOnes) {
    probe->ticking = true;
    TestClient* client = nullptr;
    std::unique_ptr<TestClient> owner;
    probe->onTick = [&](ProbeInterface&) {
        if (!owner) {
            owner = std::make_unique<TestClient>(port);
            client = owner.get();
            client->sendAll("abc");
        } else if (probe->deliveries.size() == 1 && simTime() > SimTime(0.1)) {
            client->sendAll("def");
        }
    };
    net->start();
    runUntil([&] { return probe->deliveries.size() == 2; }, 1);
    ASSERT_EQ(probe->deliveries.size(), 2u);
    EXPECT_EQ(probe->deliveries[0].bytes, "abc");
    EXPECT_EQ(probe->deliveries[1].bytes, "abcdef");
    EXPECT_EQ(probe->numBytes, 6);
}

TEST_F(SocketRTSchedulerTest, EndsTheRunWhenBytesArriveForAFullBuffer) {
    probe->bufferSize = 8;
    probe->timerTimes = {0.05, 2};
    std::unique_ptr<TestClient> client;
    probe->onTimer = [&](ProbeInterface&, int) {
        if (client) return;
        client = std::make_unique<TestClient>(port);
        client->sendAll("123456789");
    };
    net->start();
    try {
        for (int i = 0; i < 10; ++i) sim().doOneEvent();
        FAIL() << "no error";
    } catch (const cRuntimeError& e) {
        EXPECT_STREQ(e.what(), "cSocketRTScheduler: interface module's recvBuffer is full");
    }
    ASSERT_EQ(probe->deliveries.size(), 1u);
    EXPECT_EQ(probe->deliveries[0].bytes, "12345678");
}

// --- one connection at a time

TEST_F(SocketRTSchedulerTest, ASecondClientWaitsUntilTheFirstIsClosed) {
    probe->ticking = true;
    net->start();
    TestClient first(port);
    TestClient second(port);
    probe->clients = {&first, &second};
    first.sendAll("A");
    long closeAtUsec = 0;
    size_t connectedAtClose = 0;
    probe->onBytes = [&](ProbeInterface& p) {
        if (p.held() == "A") second.sendAll("B");
    };
    probe->onTick = [&](ProbeInterface& p) {
        if (closeAtUsec == 0 && simTime() >= SimTime(0.3)) {
            connectedAtClose = countOf(log(), CONNECTED_LOG);
            closeAtUsec = usecSinceEpoch(wallclock_now());
            p.reply("done");
        }
    };
    runUntil([&] { return probe->deliveries.size() == 2; }, 2);
    ASSERT_EQ(probe->deliveries.size(), 2u);
    EXPECT_EQ(probe->deliveries[0].bytes, "A");
    EXPECT_EQ(probe->deliveries[1].bytes, "B");
    EXPECT_EQ(connectedAtClose, 1u);
    EXPECT_GT(probe->deliveries[1].wallUsec, closeAtUsec);
    EXPECT_EQ(first.received, "done");
    EXPECT_TRUE(first.eof);
}

TEST_F(SocketRTSchedulerTest, ServesClientsOneAfterAnotherAfterEachClose) {
    probe->ticking = true;
    probe->onBytes = [](ProbeInterface& p) { p.reply("reply to " + p.held()); };
    std::vector<std::unique_ptr<TestClient>> clients;
    probe->onTick = [&](ProbeInterface& p) {
        bool previousDone = clients.empty() || clients.back()->eof;
        if (clients.size() < 3 && previousDone) {
            clients.push_back(std::make_unique<TestClient>(port));
            p.clients.push_back(clients.back().get());
            clients.back()->sendAll("client " + std::to_string(clients.size()));
        }
    };
    net->start();
    // Without a connection, close() does nothing.
    sched->close();
    runUntil([&] { return clients.size() == 3 && clients.back()->eof; }, 3);
    ASSERT_EQ(clients.size(), 3u);
    for (size_t i = 0; i < clients.size(); ++i) {
        EXPECT_EQ(clients[i]->received, "reply to client " + std::to_string(i + 1));
        EXPECT_TRUE(clients[i]->eof);
    }
    EXPECT_EQ(countOf(log(), CONNECTED_LOG), 3u);
}

// --- the interface registration

TEST_F(SocketRTSchedulerTest, SetInterfaceModuleRefusesNullArgumentsAndASecondCall) {
    probe->registerWithScheduler = false;
    net->start();
    cMessage msg("n");
    char buf[8];
    int count = 7;
    struct Case {
        cModule* mod;
        cMessage* notif;
        char* buffer;
        int size;
        int* counter;
    };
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
    try {
        sched->getNextEvent();
        ADD_FAILURE() << "ran without an interface module";
    } catch (const cRuntimeError& e) {
        EXPECT_STREQ(e.what(),
                     "cSocketRTScheduler: setInterfaceModule() not called: it must be called "
                     "from a module's initialize() function");
    }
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
        sched->sendBytes("x", 1);
        FAIL() << "no error";
    } catch (const cRuntimeError& e) {
        EXPECT_STREQ(e.what(), "cSocketRTScheduler: sendBytes(): no connection");
    }
}

// --- registration and options

TEST(SocketRTSchedulerRegistrationTest, RegistersTheClassAndThePortOptionWithDefault4242) {
    TestNetwork net;
    std::unique_ptr<cObject> made(cObjectFactory::createOne("cSocketRTScheduler"));
    EXPECT_NE(dynamic_cast<cSocketRTScheduler*>(made.get()), nullptr);
    EXPECT_EQ(cObjectFactory::find("cSocketRTScheduler")->getKind(), nullptr);

    cConfigOption* option = cConfigOption::find("socketrtscheduler-port");
    ASSERT_EQ(option, CFGID_SOCKETRTSCHEDULER_PORT);
    EXPECT_TRUE(option->isGlobal());
    EXPECT_EQ(option->getType(), cConfigOption::CFG_INT);
    EXPECT_EQ(option->getUnit(), nullptr);
    EXPECT_STREQ(option->getDefaultValue(), "4242");
    EXPECT_STREQ(option->getDescription(),
                 "When cSocketRTScheduler is selected as scheduler class: the port number "
                 "cSocketRTScheduler listens on.");
    EXPECT_EQ(net.env().getConfig()->getAsInt(option, 0), 4242);
}

TEST(SocketRTSchedulerRegistrationTest, RegistersTheConnectionLimitsAsSeconds) {
    TestNetwork net;
    struct Case {
        const char* name;
        cConfigOption* id;
        const char* defaultValue;
    };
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
    ASSERT_EQ(option, CFGID_SOCKETRTSCHEDULER_LATENESS_REPORT);
    EXPECT_TRUE(option->isGlobal());
    EXPECT_EQ(option->getType(), cConfigOption::CFG_BOOL);
    EXPECT_STREQ(option->getDefaultValue(), "false");
}

TEST_F(SocketRTSchedulerTest, RefusesALimitThatIsNotAPositiveNumberOfSeconds) {
    const char* values[] = {"0", "-1", "0.0"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        newNetwork();
        setOption("socketrtscheduler-silent-grace", value);
        try {
            net->start();
            ADD_FAILURE() << "accepted";
        } catch (const cRuntimeError& e) {
            EXPECT_STREQ(e.what(),
                         "cSocketRTScheduler: socketrtscheduler-silent-grace must be a positive "
                         "number of seconds");
        }
    }
}

TEST_F(SocketRTSchedulerTest, ListensOnTheConfiguredPortTakenModulo65536) {
    const int configured[] = {port, port + 65536};
    for (int value : configured) {
        SCOPED_TRACE(value);
        newNetwork();
        setOption("socketrtscheduler-port", std::to_string(value));
        probe->timerTimes = {0.2};
        net->start();
        TestClient client(port);
        EXPECT_TRUE(client.connected);
        ASSERT_TRUE(sim().doOneEvent());
        EXPECT_EQ(countOf(log(), CONNECTED_LOG), 1u);
        net->finish();
    }
}

// --- a client that goes away, stalls, or sends more than is read

// A client that leaves right after its request: an orderly close makes the next send fail with
// a broken pipe, a reset with a reset connection.
class LeavingClientTest : public SocketRTSchedulerTest,
                          public ::testing::WithParamInterface<bool> {};

TEST_P(LeavingClientTest, SurvivesAClientThatLeavesBeforeTheReply) {
    const bool resets = GetParam();
    probe->ticking = true;
    const std::string bigReply(4 << 20, 'r');
    std::unique_ptr<TestClient> leaving;
    std::unique_ptr<TestClient> next;
    probe->onBytes = [&](ProbeInterface& p) {
        if (p.held() == "leaving") {
            if (resets) leaving->resetNow();
            p.reply(bigReply);
        } else {
            p.reply("ok");
        }
    };
    probe->onTick = [&](ProbeInterface& p) {
        if (!leaving) {
            leaving = std::make_unique<TestClient>(port);
            leaving->sendAll("leaving");
            if (!resets) leaving->closeNow();
        } else if (!next && simTime() > SimTime(0.2)) {
            next = std::make_unique<TestClient>(port);
            p.clients.push_back(next.get());
            next->sendAll("next");
        }
    };
    net->start();
    runUntil([&] { return next && next->eof; }, 3);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->received, "ok");
    EXPECT_NE(log().find(" while sending, the rest of the reply is dropped\n"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(ClosesOrResets, LeavingClientTest, ::testing::Bool());

TEST_F(SocketRTSchedulerTest, AStalledReaderNeitherStopsTheModelNorHoldsThePortForever) {
    setOption("socketrtscheduler-send-timeout", "0.5");
    setOption("socketrtscheduler-connection-timeout", "60");
    probe->ticking = true;
    const std::string hugeReply(16 << 20, 'k');
    std::unique_ptr<TestClient> stalled;
    std::unique_ptr<TestClient> next;
    SimTime repliedAt;
    probe->onBytes = [&](ProbeInterface& p) {
        if (p.held() == "stall") {
            repliedAt = simTime();
            p.reply(hugeReply);
        } else {
            p.reply("ok");
        }
    };
    probe->onTick = [&](ProbeInterface& p) {
        if (!stalled) {
            stalled = std::make_unique<TestClient>(port, 4096);
            stalled->sendAll("stall");
        } else if (!next && simTime() > SimTime(0.1)) {
            next = std::make_unique<TestClient>(port);
            p.clients.push_back(next.get());
            next->sendAll("next");
        }
    };
    net->start();
    runUntil([&] { return next && next->eof; }, 5);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->received, "ok");
    EXPECT_NE(log().find(SEND_TIMEOUT_LOG), std::string::npos) << log();
    // The next client got in only after the send timeout.
    ASSERT_EQ(probe->deliveries.size(), 2u);
    EXPECT_GE(probe->deliveries[1].arrival - repliedAt, SimTime(0.5));
    // Every tick stayed on time while the reply was pending.
    for (long lateness : probe->tickLatenessUsec) {
        EXPECT_GE(lateness, -TRUNCATION_USEC);
        EXPECT_LT(lateness, LATE_BOUND_USEC);
    }
}

TEST_F(SocketRTSchedulerTest, AClientThatSentMoreThanWasReadStillGetsTheWholeReply) {
    probe->bufferSize = 64;
    probe->ticking = true;
    std::string reply;
    for (int i = 0; reply.size() < 300000; ++i) reply += "line " + std::to_string(i) + "\n";
    std::unique_ptr<TestClient> client;
    probe->onBytes = [&](ProbeInterface& p) { p.reply(reply); };
    probe->onTick = [&](ProbeInterface& p) {
        if (client) return;
        client = std::make_unique<TestClient>(port);
        p.clients.push_back(client.get());
        // Far more than the 64 bytes the module reads.
        client->sendSome(std::string(64, 'q') + std::string(60000, 'x'));
    };
    net->start();
    runUntil([&] { return client && (client->eof || client->error); }, 5);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->error, 0);
    EXPECT_TRUE(client->eof);
    EXPECT_EQ(client->received.size(), reply.size());
    EXPECT_TRUE(client->received == reply);
}

// --- the port across runs

TEST_F(SocketRTSchedulerTest, BindsAgainRightAfterARunThatClosedConnections) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        if (run > 0) newNetwork();
        probe->ticking = true;
        // This side closes first, so its end of the connection stays in TIME_WAIT.
        probe->onBytes = [](ProbeInterface& p) { p.reply("bye"); };
        ASSERT_NO_THROW(net->start());
        TestClient client(port);
        probe->clients.push_back(&client);
        client.sendAll("hello");
        runUntil([&] { return client.eof; }, 3);
        EXPECT_EQ(client.received, "bye");
        net->finish();
    }
}

TEST_F(SocketRTSchedulerTest, BindFailsWhenAnotherSocketListensOnThePort) {
    int other = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    try {
        net->start();
        ADD_FAILURE() << "bound a port that another socket listens on";
    } catch (const cRuntimeError& e) {
        EXPECT_STREQ(e.what(), "cSocketRTScheduler: socket bind() failed");
    }
    ::close(other);
}

TEST_F(SocketRTSchedulerTest, EndRunReleasesThePortAndTheConnectionButNotTheBuffer) {
    probe->timerTimes = {0.2};
    net->start();
    TestClient client(port);
    client.sendAll("abc");
    ASSERT_TRUE(sim().doOneEvent());
    ASSERT_EQ(probe->held(), "abc");
    sim().callEndRun();
    EXPECT_EQ(probe->numBytes, 3);
    EXPECT_EQ(probe->held(), "abc");
    // The connection is closed and the port is free for another listener.
    pollfd pfd{client.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&pfd, 1, 2000), 1);
    client.pump();
    EXPECT_TRUE(client.eof || client.error);
    TestClient refused(port);
    EXPECT_FALSE(refused.connected);
    // A second run of the same scheduler binds again.
    EXPECT_NO_THROW(sched->startRun());
    TestClient again(port);
    EXPECT_TRUE(again.connected);
}

TEST_F(SocketRTSchedulerTest, ASecondRunInTheSameProcessServesThePortAgain) {
    probe->timerTimes = {0.1};
    net->start();
    TestClient lingering(port);
    lingering.sendAll("open");
    ASSERT_TRUE(sim().doOneEvent());
    net->finish();
    newNetwork();
    probe->timerTimes = {0.1};
    ASSERT_NO_THROW(net->start());
    TestClient client(port);
    client.sendAll("second");
    ASSERT_TRUE(sim().doOneEvent());
    ASSERT_EQ(probe->deliveries.size(), 1u);
    EXPECT_EQ(probe->deliveries[0].bytes, "second");
}

// --- a connection that ends leaves no bytes behind

enum class Ending { CLIENT_CLOSES, CLIENT_RESETS, MODULE_CLOSES };

class ConnectionEndingTest : public SocketRTSchedulerTest,
                             public ::testing::WithParamInterface<Ending> {};

TEST_P(ConnectionEndingTest, DiscardsTheBytesOfAConnectionThatEnded) {
    probe->ticking = true;
    std::unique_ptr<TestClient> first;
    std::unique_ptr<TestClient> second;
    int countAfterEnd = -1;
    probe->onBytes = [&](ProbeInterface& p) {
        if (p.held() == "GET /half" && GetParam() == Ending::MODULE_CLOSES) {
            p.scheduler().close();
            countAfterEnd = p.numBytes;
        }
    };
    probe->onTick = [&](ProbeInterface& p) {
        if (!first) {
            first = std::make_unique<TestClient>(port);
            p.clients.push_back(first.get());
            first->sendAll("GET /half");
        } else if (!second && simTime() > SimTime(0.1)) {
            if (GetParam() == Ending::CLIENT_CLOSES) first->closeNow();
            if (GetParam() == Ending::CLIENT_RESETS) first->resetNow();
            second = std::make_unique<TestClient>(port);
            second->sendAll("XYZ");
        }
    };
    net->start();
    runUntil([&] { return probe->deliveries.size() == 2; }, 3);
    ASSERT_EQ(probe->deliveries.size(), 2u);
    EXPECT_EQ(probe->deliveries[0].bytes, "GET /half");
    EXPECT_EQ(probe->deliveries[1].bytes, "XYZ");
    if (GetParam() == Ending::CLIENT_CLOSES) {
        EXPECT_NE(log().find(CLIENT_CLOSED_LOG), std::string::npos);
    }
    if (GetParam() == Ending::CLIENT_RESETS) {
        EXPECT_NE(
            log().find("cSocketRTScheduler: socket error " + std::to_string(ECONNRESET) + "\n"),
            std::string::npos);
    }
    if (GetParam() == Ending::MODULE_CLOSES) {
        EXPECT_EQ(countAfterEnd, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, ConnectionEndingTest,
                         ::testing::Values(Ending::CLIENT_CLOSES, Ending::CLIENT_RESETS,
                                           Ending::MODULE_CLOSES));

// --- silent and unfinished clients

TEST_F(SocketRTSchedulerTest, ASilentClientMakesWayForAWaitingOneAfterTheGraceTime) {
    setOption("socketrtscheduler-silent-grace", "0.2");
    probe->ticking = true;
    probe->onBytes = [](ProbeInterface& p) { p.reply("served " + p.held()); };
    std::unique_ptr<TestClient> silent;
    std::unique_ptr<TestClient> waiting;
    long silentConnectedUsec = 0;
    probe->onTick = [&](ProbeInterface& p) {
        if (!silent) {
            silent = std::make_unique<TestClient>(port);
            silentConnectedUsec = usecSinceEpoch(wallclock_now());
            p.clients.push_back(silent.get());
        } else if (!waiting && simTime() > SimTime(0.05)) {
            waiting = std::make_unique<TestClient>(port);
            p.clients.push_back(waiting.get());
            waiting->sendAll("request");
        }
    };
    net->start();
    runUntil([&] { return waiting && waiting->eof; }, 3);
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->received, "served request");
    EXPECT_NE(log().find(SILENT_CLIENT_LOG), std::string::npos);
    EXPECT_TRUE(silent->eof);
    EXPECT_TRUE(silent->received.empty());
    ASSERT_EQ(probe->deliveries.size(), 1u);
    EXPECT_GE(probe->deliveries[0].wallUsec - silentConnectedUsec, 200000);
}

TEST_F(SocketRTSchedulerTest, ClientsConnectingTogetherAllGetTheirReply) {
    probe->ticking = true;
    probe->onBytes = [](ProbeInterface& p) { p.reply("reply to " + p.held()); };
    std::vector<std::unique_ptr<TestClient>> clients;
    const int numClients = 5;
    probe->onTick = [&](ProbeInterface& p) {
        if (!clients.empty()) return;
        for (int i = 0; i < numClients; ++i) {
            clients.push_back(std::make_unique<TestClient>(port));
            p.clients.push_back(clients.back().get());
            clients.back()->sendAll("client " + std::to_string(i));
        }
    };
    auto allDone = [&] {
        if (clients.empty()) return false;
        for (auto& c : clients)
            if (!c->eof) return false;
        return true;
    };
    net->start();
    runUntil(allDone, 5);
    for (int i = 0; i < static_cast<int>(clients.size()); ++i)
        EXPECT_EQ(clients[static_cast<size_t>(i)]->received,
                  "reply to client " + std::to_string(i));
    EXPECT_EQ(log().find(SILENT_CLIENT_LOG), std::string::npos);
}

TEST_F(SocketRTSchedulerTest, AHalfHeaderThatNeverCompletesIsClosedAfterTheConnectionTimeout) {
    setOption("socketrtscheduler-connection-timeout", "0.5");
    probe->ticking = true;
    std::unique_ptr<TestClient> half;
    std::unique_ptr<TestClient> next;
    long halfConnectedUsec = 0;
    long timedOutUsec = 0;
    probe->onBytes = [&](ProbeInterface& p) {
        if (p.held() == "next") p.reply("ok");
    };
    probe->onTick = [&](ProbeInterface& p) {
        if (!half) {
            half = std::make_unique<TestClient>(port);
            halfConnectedUsec = usecSinceEpoch(wallclock_now());
            p.clients.push_back(half.get());
            half->sendAll("GET / HT");
            next = std::make_unique<TestClient>(port);
            p.clients.push_back(next.get());
            next->sendAll("next");
        } else if (timedOutUsec == 0 && log().find(CONNECTION_TIMEOUT_LOG) != std::string::npos) {
            timedOutUsec = usecSinceEpoch(wallclock_now());
            EXPECT_NE(p.held(), "GET / HT");
        }
    };
    net->start();
    runUntil([&] { return next && next->eof; }, 4);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->received, "ok");
    EXPECT_TRUE(half->eof);
    ASSERT_GT(timedOutUsec, 0);
    EXPECT_GE(timedOutUsec - halfConnectedUsec, 500000);
    ASSERT_EQ(probe->deliveries.size(), 2u);
    EXPECT_EQ(probe->deliveries[1].bytes, "next");
}

TEST_F(SocketRTSchedulerTest, AClientThatAbortsBeforeItIsAcceptedDoesNotEndTheRun) {
    probe->ticking = true;
    probe->onBytes = [](ProbeInterface& p) { p.reply("ok"); };
    std::unique_ptr<TestClient> next;
    probe->onTick = [&](ProbeInterface& p) {
        if (next) return;
        TestClient aborting(port);
        aborting.resetNow();
        next = std::make_unique<TestClient>(port);
        p.clients.push_back(next.get());
        next->sendAll("next");
    };
    net->start();
    runUntil([&] { return next && next->eof; }, 3);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->received, "ok");
}

// --- signals during a wait

std::atomic<int> signalsSeen{0};
cEnvir* envirToStop = nullptr;

void countSignal(int) {
    signalsSeen.fetch_add(1);
}
void stopOnSignal(int) {
    envirToStop->requestStop();
}

// Delivers SIGALRM to the process at an interval while it lives.
class AlarmTimer {
  public:
    AlarmTimer(void (*handler)(int), long firstUsec, long intervalUsec) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGALRM, &action, &previous);
        itimerval timer{{0, static_cast<suseconds_t>(intervalUsec)},
                        {0, static_cast<suseconds_t>(firstUsec)}};
        ::setitimer(ITIMER_REAL, &timer, nullptr);
    }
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
        AlarmTimer alarms(countSignal, 20000, 7000);
        runUntil([&] { return probe->timerDeliveries.size() == 4; }, 1);
    }
    EXPECT_GT(signalsSeen.load(), 10);
    ASSERT_EQ(probe->timerDeliveries.size(), 4u);
    for (const auto& d : probe->timerDeliveries) {
        SCOPED_TRACE(d.arrival.str());
        EXPECT_GE(d.wallUsec - sched->dueUsec(d.arrival), -TRUNCATION_USEC);
    }
}

TEST_F(SocketRTSchedulerTest, AStopRequestBySignalEndsAWaitPromptly) {
    probe->timerTimes = {30};
    envirToStop = &net->env();
    net->start();
    long startUsec = usecSinceEpoch(wallclock_now());
    {
        AlarmTimer alarm(stopOnSignal, 150000, 0);
        EXPECT_FALSE(sim().doOneEvent());
    }
    EXPECT_LT(usecSinceEpoch(wallclock_now()) - startUsec, 150000 + 2 * LATE_BOUND_USEC);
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
    TestClient client(port);
    client.sendAll("late");
    cMessage* next = sched->getNextEvent();
    ASSERT_EQ(next, probe->notification);
    EXPECT_EQ(next->getArrivalTime(), SimTime(0.1));
}

// --- the lateness report

const std::string LATENESS_LOG_START = "cSocketRTScheduler: lateness ";

TEST_F(SocketRTSchedulerTest, WritesNoLatenessReportUnlessAskedTo) {
    probe->timerTimes = {0.05};
    net->start();
    ASSERT_TRUE(sim().doOneEvent());
    net->finish();
    EXPECT_EQ(log().find(LATENESS_LOG_START), std::string::npos);
}

TEST_F(SocketRTSchedulerTest, ReportsTheLatenessOfWaitedAndOverdueEventsAtTheEndOfTheRun) {
    constexpr long STALL_USEC = 150000;
    constexpr long OVERDUE_USEC = 100000;  // the 0.1 s timers, after a stall from 0.05 s on
    setOption("socketrtscheduler-lateness-report", "true");
    probe->timerTimes = {0.05, 0.1, 0.1, 0.3};
    std::unique_ptr<TestClient> client;
    probe->onTimer = [&](ProbeInterface&, int kind) {
        if (kind != 0) return;
        client = std::make_unique<TestClient>(port);
        client->sendAll("bytes");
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
    EXPECT_GE(max, OVERDUE_USEC);
    EXPECT_LT(max, STALL_USEC + LATE_BOUND_USEC);
    // The port is closed as ever.
    TestClient refused(port);
    EXPECT_FALSE(refused.connected);
}

}  // namespace

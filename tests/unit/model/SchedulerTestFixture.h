// Shared by the real-time scheduler's tests: a loopback client, a probe interface module,
// and a fixture with one simulation on a free port.
#pragma once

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
#include "model/RealTimeClock.h"
#include "model/ReplyFile.h"
#include "model/SocketRTScheduler.h"
#include "platdep/timeutil.h"

namespace schedtest {

// Generous upper bounds for "soon": the machine may be small and loaded.
constexpr long LATE_BOUND_USEC = 500000;
// The time arithmetic truncates to whole microseconds, so an event may go out this early.
constexpr long TRUNCATION_USEC = 1;
constexpr double TICK_PERIOD = 0.01;

// A request the scheduler hands over as it is: its header ends with an empty line.
std::string request(const std::string& name) {
    return name + "\r\n\r\n";
}

long usecSinceEpoch(const timeval& t) {
    return t.tv_sec * USEC_PER_SEC + t.tv_usec;
}

// The scheduler with its clock anchor open to the tests.
class InspectableScheduler : public cSocketRTScheduler {
  public:
    using cSocketRTScheduler::baseTime;
    int listeningPort() const { return port; }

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

}  // namespace schedtest

using namespace schedtest;

// The interface module of the tests (outside any namespace: it is registered under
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
        long wall = usecSinceEpoch(RealTimeClock::now());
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
    // The held bytes up to the first line end: the name a test gave its request.
    std::string requestName() const { return held().substr(0, held().find_first_of("\r\n")); }
    // Connects `client` (pumped on every tick) and sends it the request named `name`.
    void connectAndAsk(std::unique_ptr<TestClient>& client, const std::string& name) {
        client = std::make_unique<TestClient>(scheduler().listeningPort());
        clients.push_back(client.get());
        client->sendAll(request(name));
    }
    void reply(const std::string& text) {
        numBytes = 0;
        scheduler().sendBytes(text.data(), text.size());
        scheduler().close();
    }
    void replyInParts(const std::string& head, const std::string& body) {
        numBytes = 0;
        scheduler().sendBytes(head.data(), head.size(), body.data(), body.size());
        scheduler().close();
    }
    // The reply sent with sendfile from a file that holds it; the file may go right after.
    void replyFromFile(const std::string& text) {
        numBytes = 0;
        ReplyFile file;
        ASSERT_TRUE(file.hold(text));
        scheduler().sendFile(file.descriptor(), file.size(), text.data());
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

namespace schedtest {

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
const std::string IDLE_CLIENT_LOG =
    "cSocketRTScheduler: closing an unfinished request that went idle: another client is "
    "waiting\n";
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
}  // namespace schedtest

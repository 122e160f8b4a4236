// Lateness benchmark of the real-time socket scheduler: periodic timers run once idle and once
// while another process sends a request every 10 ms, then under ns-3's real-time simulator;
// prints the lateness (delivery minus due moment) as p50, p99, max and min per run.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "FreePort.h"
#include "LatenessSummary.h"
#include "model/SocketRTScheduler.h"

namespace {

constexpr long LOAD_INTERVAL_NS = 10000000;
constexpr int REPLY_BODY_BYTES = 16384;
constexpr int RECV_BUFFER_BYTES = 4000;
constexpr long NS_PER_SEC = 1000000000L;
constexpr const char* REQUEST = "GET /snapshot.kml HTTP/1.0\r\n\r\n";

// Targets: idle p50 at most a quarter of the peer's, idle p99 and max no worse than the peer's,
// p99 under load below 2 ms, and no event more than 1 microsecond early.
constexpr double P50_RATIO_TARGET = 0.25;
constexpr double LOAD_P99_TARGET_USEC = 2000;
constexpr double EARLIEST_USEC = -1;

// The scheduler paces on the monotonic clock; lateness is measured on the same clock.
long long clockNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * NS_PER_SEC + ts.tv_nsec;
}

class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

class MapConfiguration : public cConfiguration {
  public:
    const char* getConfigValue(const char* name) const override {
        auto it = options.find(name);
        return it == options.end() ? nullptr : it->second.c_str();
    }
    const char* getParameterValue(const char*, const char*) const override { return nullptr; }
    std::map<std::string, std::string> options;
};

// Formats the log as a real environment would, then drops it.
class BenchEnvir : public cEnvir {
  public:
    std::ostream& logStream() override { return out; }
    bool idle() override { return false; }
    cConfiguration* getConfig() override { return &config; }
    MapConfiguration config;

  private:
    NullBuffer buffer;
    std::ostream out{&buffer};
};

// The scheduler with its clock anchor readable in nanoseconds.
class MeasuredScheduler : public cSocketRTScheduler {
  public:
    long long baseNs() const {
        return static_cast<long long>(baseTime.tv_sec) * NS_PER_SEC + baseTime.tv_usec * 1000LL;
    }
};

// What the run's thread went through: a tail of milliseconds comes from being preempted or
// from page faults, and these counts tell which.
struct RunCosts {
    long involuntarySwitches = 0;
    long minorFaults = 0;
    long majorFaults = 0;
};

RunCosts threadCostsSince(const rusage& before) {
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    return {after.ru_nivcsw - before.ru_nivcsw, after.ru_minflt - before.ru_minflt,
            after.ru_majflt - before.ru_majflt};
}

MeasuredScheduler* scheduler = nullptr;
std::vector<long> latenessNs;

}  // namespace

// One periodic timer; records how late each of its events is delivered.
class LatenessTimer : public cSimpleModule {
  public:
    ~LatenessTimer() override { cancelAndDelete(timer); }
    void initialize() override {
        timer = new cMessage("timer");
        scheduleAt(getIndex() * rtpattern::PHASE_STEP_SEC, timer);
    }
    void handleMessage(cMessage* msg) override {
        long long now = clockNs();
        // Picosecond resolution: the raw count divided by 1000 is nanoseconds.
        long long due = scheduler->baseNs() + simTime().raw() / 1000;
        if (simTime() >= SimTime(rtpattern::WARMUP_SEC))
            latenessNs.push_back(static_cast<long>(now - due));
        scheduleAt(simTime() + rtpattern::PERIOD_SEC, msg);
    }

  private:
    cMessage* timer = nullptr;
};
REGISTER_MODULE_TYPE(LatenessTimer)

// Stands in for the HTTP server: answers every complete request with a snapshot-sized reply.
class LoadServer : public cSimpleModule {
  public:
    ~LoadServer() override { cancelAndDelete(notification); }
    void initialize() override {
        notification = new cMessage("rtEvent");
        reply = "HTTP/1.0 200 OK\r\nContent-Type: application/vnd.google-earth.kml+xml\r\n\r\n";
        reply.append(REPLY_BODY_BYTES, 'k');
        scheduler->setInterfaceModule(this, notification, buffer, RECV_BUFFER_BYTES, &numBytes);
    }
    void handleMessage(cMessage*) override {
        if (!std::strstr(std::string(buffer, static_cast<size_t>(numBytes)).c_str(), "\r\n\r\n"))
            return;
        numBytes = 0;
        scheduler->sendBytes(reply.data(), reply.size());
        scheduler->close();
    }

  private:
    cMessage* notification = nullptr;
    char buffer[RECV_BUFFER_BYTES];
    int numBytes = 0;
    std::string reply;
};
REGISTER_MODULE_TYPE(LoadServer)

namespace {

// One request: connect, send, read the reply to its end. False when any step failed.
bool requestOnce(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::send(fd, REQUEST, std::strlen(REQUEST), MSG_NOSIGNAL) ==
                  static_cast<ssize_t>(std::strlen(REQUEST));
    size_t received = 0;
    char buf[65536];
    for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) != 0;) {
        if (n < 0) ok = false;
        received += n > 0 ? static_cast<size_t>(n) : 0;
    }
    ::close(fd);
    return ok && received > static_cast<size_t>(REPLY_BODY_BYTES);
}

// The load process: a request every 10 ms for `seconds`; prints how many were answered.
[[noreturn]] void runLoadClient(int port, double seconds) {
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    long rounds = static_cast<long>(seconds * NS_PER_SEC / LOAD_INTERVAL_NS);
    long answered = 0;
    for (long i = 0; i < rounds; ++i) {
        if (requestOnce(port)) ++answered;
        next.tv_nsec += LOAD_INTERVAL_NS;
        if (next.tv_nsec >= NS_PER_SEC) {
            next.tv_sec++;
            next.tv_nsec -= NS_PER_SEC;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
    }
    std::printf("load client: %ld of %ld requests answered\n", answered, rounds);
    std::fflush(stdout);
    _exit(0);
}

// One run of the timers under the socket scheduler; with a load process when asked.
LatenessSummary runScheduler(bool withLoad, RunCosts* costs) {
    latenessNs.clear();
    latenessNs.reserve(
        static_cast<size_t>(rtpattern::NUM_TIMERS * rtpattern::RUN_SEC / rtpattern::PERIOD_SEC));
    int port = loopback::freePort();
    SimTime::resetScale();
    SimTime::setScaleExp(SimTime::DEFAULT_SCALE_EXP);
    BenchEnvir envir;
    envir.config.options["socketrtscheduler-port"] = std::to_string(port);
    cSimulation sim(&envir);
    cSimulation::setActiveSimulation(&sim);
    scheduler = new MeasuredScheduler();
    sim.setScheduler(scheduler);
    cModule* top = new cModule();
    top->setNameAndIndex("Bench", 0, -1);
    sim.registerModule(top);
    sim.setSystemModule(top);
    auto add = [&](const char* type, const char* name, int index, int size) {
        cModule* m = check_and_cast<cModule*>(cObjectFactory::createOne(type));
        m->setNameAndIndex(name, index, size);
        top->insertSubmodule(m);
        sim.registerModule(m);
    };
    add("LoadServer", "server", 0, -1);
    for (int i = 0; i < rtpattern::NUM_TIMERS; ++i)
        add("LatenessTimer", "timer", i, rtpattern::NUM_TIMERS);

    sim.callStartRun();
    pid_t loadPid = withLoad ? fork() : -1;
    if (loadPid == 0) runLoadClient(port, rtpattern::RUN_SEC);
    sim.callInitialize();
    sim.setTimeLimit(rtpattern::RUN_SEC);
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    sim.run();
    *costs = threadCostsSince(before);
    sim.callEndRun();
    sim.deleteNetwork();
    cSimulation::setActiveSimulation(nullptr);
    if (loadPid > 0) waitpid(loadPid, nullptr, 0);
    return LatenessSummary::of(latenessNs);
}

#ifdef RTLATENESS_NS3_PEER
bool runNs3Peer(LatenessSummary* summary) {
    FILE* peer = popen(RTLATENESS_NS3_PEER, "r");
    if (!peer) return false;
    char line[256] = "";
    bool ok = std::fgets(line, sizeof line, peer) && LatenessSummary::parse(line, summary);
    return pclose(peer) == 0 && ok;
}
#endif

void printRow(const char* name, const LatenessSummary& s) {
    std::printf("%-26s %7zu %8.1f %8.1f %9.1f %8.1f\n", name, s.count, s.p50Usec, s.p99Usec,
                s.maxUsec, s.minUsec);
}

void printCosts(const char* name, const RunCosts& c) {
    std::printf("%-26s %ld involuntary context switches, %ld minor and %ld major page faults\n",
                name, c.involuntarySwitches, c.minorFaults, c.majorFaults);
}

bool check(const char* what, bool met) {
    std::printf("  %-58s %s\n", what, met ? "met" : "MISSED");
    return met;
}

}  // namespace

// Other work on the machine shows in the tail of every run; the figures carry it along.
void printMachineLoad() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("machine load average: %.2f %.2f %.2f on %ld processors\n", load[0], load[1],
                    load[2], sysconf(_SC_NPROCESSORS_ONLN));
}

int main() {
    ExecuteOnStartup::executeAll();
    std::printf("rtlateness: %d timers every %.0f ms, %.0f s per run, first %.1f s not counted\n",
                rtpattern::NUM_TIMERS, rtpattern::PERIOD_SEC * 1e3, rtpattern::RUN_SEC,
                rtpattern::WARMUP_SEC);
    printMachineLoad();
    std::fflush(stdout);
    RunCosts idleCosts;
    RunCosts loadedCosts;
    LatenessSummary idle = runScheduler(false, &idleCosts);
    LatenessSummary loaded = runScheduler(true, &loadedCosts);
    std::printf("lateness in microseconds:\n%-26s %7s %8s %8s %9s %8s\n", "run", "events", "p50",
                "p99", "max", "min");
    printRow("cSocketRTScheduler idle", idle);
    printRow("cSocketRTScheduler load", loaded);
    printCosts("cSocketRTScheduler idle", idleCosts);
    printCosts("cSocketRTScheduler load", loadedCosts);
    bool met = true;
#ifdef RTLATENESS_NS3_PEER
    LatenessSummary ns3;
    if (runNs3Peer(&ns3)) {
        printRow("ns-3 real-time idle", ns3);
        met &= check("idle p50 at most a quarter of ns-3's",
                     idle.p50Usec <= P50_RATIO_TARGET * ns3.p50Usec);
        met &= check("idle p99 no worse than ns-3's", idle.p99Usec <= ns3.p99Usec);
        met &= check("idle max no worse than ns-3's", idle.maxUsec <= ns3.maxUsec);
    } else {
        std::printf("ns-3 peer failed\n");
        met = false;
    }
#else
    std::printf("ns-3 peer not built (libns3-dev not installed)\n");
#endif
    met &= check("p99 under load below 2 ms", loaded.p99Usec < LOAD_P99_TARGET_USEC);
    met &= check("no event more than 1 us early",
                 idle.minUsec >= EARLIEST_USEC && loaded.minUsec >= EARLIEST_USEC);
    return met ? 0 : 1;
}

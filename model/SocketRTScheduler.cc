// Real-time scheduler: waits for each event's moment on the monotonic clock and lets the
// connection handling serve the port meanwhile, handing its bytes to the interface module as
// immediate events.
#include "model/SocketRTScheduler.h"

#include <cmath>
#include <sstream>

#include "model/RealTimeClock.h"
#include "platdep/timeutil.h"

REGISTER_CLASS(cSocketRTScheduler)

REGISTER_GLOBAL_CONFIG_OPTION(CFGID_SOCKETRTSCHEDULER_PORT, "socketrtscheduler-port", CFG_INT,
                              "4242",
                              "When cSocketRTScheduler is selected as scheduler class: the port "
                              "number cSocketRTScheduler listens on.")
REGISTER_GLOBAL_CONFIG_OPTION(
    CFGID_SOCKETRTSCHEDULER_SEND_TIMEOUT, "socketrtscheduler-send-timeout", CFG_DOUBLE, "5",
    "When cSocketRTScheduler is selected as scheduler class: seconds a reply may take to go out "
    "to the client; a reply still not taken by then is dropped and its connection closed.")
REGISTER_GLOBAL_CONFIG_OPTION(
    CFGID_SOCKETRTSCHEDULER_SILENT_GRACE, "socketrtscheduler-silent-grace", CFG_DOUBLE, "0.3",
    "When cSocketRTScheduler is selected as scheduler class: seconds a connection that has sent "
    "nothing yet keeps the port while another client waits; then it is closed.")
REGISTER_GLOBAL_CONFIG_OPTION(
    CFGID_SOCKETRTSCHEDULER_CONNECTION_TIMEOUT, "socketrtscheduler-connection-timeout", CFG_DOUBLE,
    "5",
    "When cSocketRTScheduler is selected as scheduler class: seconds after its acceptance at "
    "which a connection the interface module has not closed yet is closed and its bytes "
    "discarded.")
REGISTER_GLOBAL_CONFIG_OPTION(
    CFGID_SOCKETRTSCHEDULER_LATENESS_REPORT, "socketrtscheduler-lateness-report", CFG_BOOL, "false",
    "When cSocketRTScheduler is selected as scheduler class: whether the scheduler records how "
    "late it issues each event that it waited for or that was already due, and logs p50, p99 "
    "and max of that lateness at the end of the run.")

namespace {

// The idle poll is asked after every slice of a long wait.
constexpr long SLICE_USEC = 100000;
// A wait of at most this long is done in one piece.
constexpr long FINAL_WAIT_LIMIT_USEC = 199999;
// The end of a wait that is spun on the clock rather than slept: waking from a sleep takes
// from a few to some tens of microseconds, the spin lands within one. It costs at most this
// much processor time per event that has to be waited for; kept short so that even events
// 0.1 ms apart leave the thread asleep half of the time (a thread that never sleeps is
// throttled when it runs at real-time priority).
constexpr long SPIN_USEC = 50;
// A final wait at most this long is spun whole, after one look at the port, by a thread of
// the normal class. A processor left idle for a few tens of microseconds is where the kernel
// places its own work, and a kernel thread runs on there without being preempted: measured, a
// memory-monitoring thread every 0.5 s for 0.4 to 4 ms, the waking event thread queued behind
// it for all that time. A sleep this short saves little processor time anyway. A thread in a
// real-time class sleeps as before: one that never sleeps is throttled.
constexpr long SPIN_WHOLE_WAIT_USEC = 150;
// While the run is behind (events already due), the port is still looked at this often, so
// requests are answered even when the model cannot keep up.
constexpr long BEHIND_PORT_LOOK_USEC = 10000;
// The least a send timeout, silent grace or connection timeout may be.
constexpr double MIN_LIMIT_SECONDS = 0.001;

cEnvir& ev() {
    return *cSimulation::getActiveEnvir();
}

}  // namespace

void cSocketRTScheduler::startRun() {
    if (initsocketlibonce() != 0)
        throw cRuntimeError("cSocketRTScheduler: Cannot initialize socket library");
    RealTimeClock::lowerTimerSlack();
    RealTimeClock::requestShortSlices();
    spinWholeWaitUsec = RealTimeClock::inNormalClass() ? SPIN_WHOLE_WAIT_USEC : 0;
    baseTime = RealTimeClock::now();
    lastPortLook = baseTime;
    module = nullptr;
    notificationMsg = nullptr;
    recvBuffer = nullptr;
    recvBufferSize = 0;
    numBytesPtr = nullptr;
    connections.setReceiveBuffer(ReceiveBuffer{});
    // Sockets of an earlier run on this scheduler would hold the port.
    connections.closeAll();
    port = static_cast<int>(ev().getConfig()->getAsInt(CFGID_SOCKETRTSCHEDULER_PORT, 0));
    readOptions();
    lateness.clear();
    setupListener();
}

void cSocketRTScheduler::readOptions() {
    ConnectionLimits limits;
    limits.sendTimeout = readSeconds(CFGID_SOCKETRTSCHEDULER_SEND_TIMEOUT);
    limits.silentGrace = readSeconds(CFGID_SOCKETRTSCHEDULER_SILENT_GRACE);
    limits.connectionTimeout = readSeconds(CFGID_SOCKETRTSCHEDULER_CONNECTION_TIMEOUT);
    connections.setLimits(limits);
    reportLateness = ev().getConfig()->getAsBool(CFGID_SOCKETRTSCHEDULER_LATENESS_REPORT);
}

// Shorter limits would close every connection at once; they are a mistake, not a setting.
double cSocketRTScheduler::readSeconds(cConfigOption* option) {
    double seconds = ev().getConfig()->getAsDouble(option, 0);
    if (!(seconds >= MIN_LIMIT_SECONDS) || !std::isfinite(seconds)) {
        std::ostringstream reason;
        reason << option->getName()
               << " must be a finite number of seconds of at least 0.001 (1 ms), but is "
               << seconds;
        throw cOptionValueError("cSocketRTScheduler", option->getName(), reason.str());
    }
    return seconds;
}

void cSocketRTScheduler::setupListener() {
    connections.listen(port);
}

// The interface module's buffer and counter are left alone: the modules still exist and own
// them.
void cSocketRTScheduler::endRun() {
    if (reportLateness) writeLatenessReport();
    connections.closeAll();
}

void cSocketRTScheduler::writeLatenessReport() {
    constexpr double MEDIAN = 0.5;
    constexpr double TAIL = 0.99;
    ev() << "cSocketRTScheduler: lateness p50 " << lateness.quantile(MEDIAN) << " us, p99 "
         << lateness.quantile(TAIL) << " us, max " << lateness.max() << " us over "
         << lateness.count() << " events\n";
}

void cSocketRTScheduler::recordLateness(const timeval& due, const timeval& now) {
    lateness.add(timeval_diff_usec(now, due));
}

void cSocketRTScheduler::executionResumed() {
    baseTime = timeval_substract(RealTimeClock::now(), sim->getSimTime().dbl());
}

void cSocketRTScheduler::setInterfaceModule(cModule* mod, cMessage* notifMsg, char* buf,
                                            int bufSize, int* nBytesPtr) {
    if (module) throw cRuntimeError("cSocketRTScheduler: setInterfaceModule() already called");
    if (!mod || !notifMsg || !buf || !nBytesPtr || !bufSize)
        throw cRuntimeError("cSocketRTScheduler: setInterfaceModule(): arguments must be non-NULL");
    module = mod;
    notificationMsg = notifMsg;
    recvBuffer = buf;
    recvBufferSize = bufSize;
    numBytesPtr = nBytesPtr;
    *numBytesPtr = 0;
    connections.setReceiveBuffer(ReceiveBuffer{recvBuffer, recvBufferSize, numBytesPtr});
}

cMessage* cSocketRTScheduler::getNextEvent() {
    if (!module)
        throw cRuntimeError(
            "cSocketRTScheduler: setInterfaceModule() not called: it must be called from a "
            "module's initialize() function");
    cMessage* msg = sim->getFES().peekFirst();
    timeval target = msg ? timeval_add(baseTime, msg->getArrivalTime().dbl()) : timeval_never();
    // While the simulation lags behind the clock, events go out back to back, with a look at
    // the port now and then.
    timeval now = RealTimeClock::now();
    if (!timeval_greater(target, now)) {
        // Bytes handed over while behind are stamped among the due events; they are not late.
        if (reportLateness && msg != notificationMsg) recordLateness(target, now);
        if (timeval_diff_usec(now, lastPortLook) >= BEHIND_PORT_LOOK_USEC && receiveWithTimeout(0))
            return sim->getFES().peekFirst();
        return msg;
    }
    switch (receiveUntil(target)) {
        case ReceiveResult::STOP:
            return nullptr;
        case ReceiveResult::BYTES_ARRIVED:
            // Bytes that arrived are handed over at their own moment, not late.
            return sim->getFES().peekFirst();
        case ReceiveResult::TIME_REACHED:
            if (reportLateness) recordLateness(target, RealTimeClock::now());
            return msg;
    }
    return msg;
}

double cSocketRTScheduler::secondsBehind() const {
    cMessage* head = sim ? sim->getFES().peekFirst() : nullptr;
    if (!head) return 0;
    timeval due = timeval_add(baseTime, head->getArrivalTime().dbl());
    long lateUsec = timeval_diff_usec(RealTimeClock::now(), due);
    return lateUsec > 0 ? static_cast<double>(lateUsec) / USEC_PER_SEC : 0;
}

cSocketRTScheduler::ReceiveResult cSocketRTScheduler::receiveUntil(const timeval& targetTime) {
    timeval now = RealTimeClock::now();
    while (targetTime.tv_sec - now.tv_sec > 1 ||
           timeval_diff_usec(targetTime, now) > FINAL_WAIT_LIMIT_USEC) {
        if (receiveWithTimeout(SLICE_USEC)) return ReceiveResult::BYTES_ARRIVED;
        if (ev().isStopRequested() || ev().idle()) return ReceiveResult::STOP;
        now = RealTimeClock::now();
    }
    // The final wait is resumed until the clock has really reached the target; its last
    // microseconds are spun, because waking from a sleep takes longer than that.
    long remaining = timeval_diff_usec(targetTime, now);
    if (remaining <= spinWholeWaitUsec) {
        if (receiveWithTimeout(0)) return ReceiveResult::BYTES_ARRIVED;
        if (ev().isStopRequested()) return ReceiveResult::STOP;
        remaining = 0;
    }
    while (remaining > SPIN_USEC) {
        if (receiveWithTimeout(remaining - SPIN_USEC)) return ReceiveResult::BYTES_ARRIVED;
        if (ev().isStopRequested()) return ReceiveResult::STOP;
        remaining = timeval_diff_usec(targetTime, RealTimeClock::now());
    }
    RealTimeClock::spinUntil(targetTime);
    return ReceiveResult::TIME_REACHED;
}

// Waits the whole time unless bytes for the interface module arrive.
bool cSocketRTScheduler::receiveWithTimeout(long usec) {
    lastPortLook = RealTimeClock::now();
    connections.setDeliveryPending(notificationMsg->isScheduled());
    if (!connections.serveUntil(timeval_add_usec(lastPortLook, usec))) return false;
    insertNotification();
    return true;
}

// A notification still scheduled from before the pause carries bytes already received.
cMessage* cSocketRTScheduler::servePaused(long usec) {
    if (!module) return nullptr;
    if (notificationMsg->isScheduled()) return sim->getFES().remove(notificationMsg);
    lastPortLook = RealTimeClock::now();
    connections.setDeliveryPending(false);
    if (!connections.serveUntil(timeval_add_usec(lastPortLook, usec))) return nullptr;
    return notificationMsg;
}

void cSocketRTScheduler::insertNotification() {
    // Still scheduled: it has not been delivered yet and brings the new bytes along.
    if (notificationMsg->isScheduled()) return;
    timeval curTime = timeval_substract(RealTimeClock::now(), baseTime);
    SimTime t = static_cast<double>(curTime.tv_sec) + static_cast<double>(curTime.tv_usec) * 1e-6;
    // A run that is behind hands the bytes over right after the events already due, not when
    // it has caught up with the clock, which a model slower than real time never does.
    cMessage* head = sim->getFES().peekFirst();
    if (head && head->getArrivalTime() < t) t = head->getArrivalTime();
    // Truncation to whole microseconds can put the clock just behind the current time.
    if (t < sim->getSimTime()) t = sim->getSimTime();
    notificationMsg->setArrival(module, -1, t);
    sim->getFES().insert(notificationMsg);
}

void cSocketRTScheduler::sendBytes(const char* buf, size_t numBytes) {
    connections.send(buf, numBytes);
}

void cSocketRTScheduler::sendBytes(const char* head, size_t headBytes, const char* body,
                                   size_t bodyBytes) {
    connections.send(head, headBytes, body, bodyBytes);
}

void cSocketRTScheduler::sendFile(int fd, size_t numBytes, const char* sameBytes) {
    connections.sendFile(fd, numBytes, sameBytes);
}

void cSocketRTScheduler::close() {
    connections.closeForModule();
}

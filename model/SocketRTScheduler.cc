// Real-time scheduler: waits for each event's wall-clock moment and serves one TCP connection
// meanwhile, handing its bytes to the interface module as immediate events.
#include "model/SocketRTScheduler.h"

#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <ctime>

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

constexpr int LISTEN_BACKLOG = 5;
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
// How long a closed connection's late input is read and thrown away, waiting for the client
// to close, so that closing never resets a reply the client has not read yet.
constexpr long LINGER_USEC = 1000000;
constexpr size_t DISCARD_CHUNK_BYTES = 16384;
constexpr long NSEC_PER_USEC = 1000;

constexpr const char* SILENT_CLIENT_LOG =
    "cSocketRTScheduler: closing a silent connection: another client is waiting\n";
constexpr const char* CONNECTION_TIMEOUT_LOG =
    "cSocketRTScheduler: connection timeout: connection closed, its bytes discarded\n";
constexpr const char* SEND_TIMEOUT_LOG =
    "cSocketRTScheduler: send timeout: the client did not take the reply, connection closed\n";

cEnvir& ev() {
    return *cSimulation::getActiveEnvir();
}

const timeval& earlier(const timeval& a, const timeval& b) {
    return timeval_greater(a, b) ? b : a;
}

bool wouldBlock(int code) {
    return code == EAGAIN || code == EWOULDBLOCK;
}

// Accept failures that one client's network trouble causes; the next client may do better.
bool isTransientAcceptError(int code) {
    switch (code) {
        case ECONNABORTED:
        case EINTR:
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENETUNREACH:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
        case ENONET:
        case EOPNOTSUPP:
            return true;
        default:
            return false;
    }
}

}  // namespace

void LatenessHistogram::clear() {
    buckets.fill(0);
    total = 0;
    maxUsec = 0;
}

void LatenessHistogram::add(int64_t usec) {
    usec = std::max<int64_t>(usec, 0);
    ++buckets[bucketOf(usec)];
    ++total;
    maxUsec = std::max(maxUsec, usec);
}

size_t LatenessHistogram::bucketOf(int64_t usec) {
    constexpr int64_t CAP = (int64_t{1} << MAX_VALUE_BITS) - 1;
    auto value = static_cast<uint64_t>(std::min(usec, CAP));
    if (value < static_cast<uint64_t>(2 * SUB_BUCKETS)) return static_cast<size_t>(value);
    int shift = static_cast<int>(std::bit_width(value)) - 1 - SUB_BITS;
    return static_cast<size_t>(shift * SUB_BUCKETS) + static_cast<size_t>(value >> shift);
}

int64_t LatenessHistogram::upperBoundOf(size_t bucket) {
    auto index = static_cast<int64_t>(bucket);
    if (index < SUB_BUCKETS) return index;
    int64_t shift = index / SUB_BUCKETS - 1;
    int64_t top = index % SUB_BUCKETS + SUB_BUCKETS;
    return ((top + 1) << shift) - 1;
}

int64_t LatenessHistogram::quantile(double share) const {
    if (total == 0) return 0;
    auto rank = static_cast<uint64_t>(std::ceil(share * static_cast<double>(total)));
    rank = std::clamp<uint64_t>(rank, 1, total);
    uint64_t seen = 0;
    for (size_t i = 0; i < BUCKET_COUNT; ++i) {
        seen += buckets[i];
        if (seen >= rank) return std::min(upperBoundOf(i), maxUsec);
    }
    return maxUsec;
}

cSocketRTScheduler::cSocketRTScheduler()
    : listenerSocket(INVALID_SOCKET), connSocket(INVALID_SOCKET) {}

cSocketRTScheduler::~cSocketRTScheduler() {
    closeSockets();
}

void cSocketRTScheduler::startRun() {
    if (initsocketlibonce() != 0)
        throw cRuntimeError("cSocketRTScheduler: Cannot initialize socket library");
    lowerTimerSlack();
    baseTime = wallclock_now();
    module = nullptr;
    notificationMsg = nullptr;
    recvBuffer = nullptr;
    recvBufferSize = 0;
    numBytesPtr = nullptr;
    // Sockets of an earlier run on this scheduler would hold the port.
    closeSockets();
    port = static_cast<int>(ev().getConfig()->getAsInt(CFGID_SOCKETRTSCHEDULER_PORT, 0));
    readOptions();
    lateness.clear();
    setupListener();
}

// Wake-ups within microseconds of the target need the thread's timer slack lowered from its
// default of 50 microseconds; without it the scheduler only waits a little longer.
void cSocketRTScheduler::lowerTimerSlack() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

void cSocketRTScheduler::readOptions() {
    sendTimeout = readSeconds(CFGID_SOCKETRTSCHEDULER_SEND_TIMEOUT);
    silentGrace = readSeconds(CFGID_SOCKETRTSCHEDULER_SILENT_GRACE);
    connectionTimeout = readSeconds(CFGID_SOCKETRTSCHEDULER_CONNECTION_TIMEOUT);
    reportLateness = ev().getConfig()->getAsBool(CFGID_SOCKETRTSCHEDULER_LATENESS_REPORT);
}

double cSocketRTScheduler::readSeconds(cConfigOption* option) {
    double seconds = ev().getConfig()->getAsDouble(option, 0);
    if (!(seconds > 0))
        throw cRuntimeError("cSocketRTScheduler: %s must be a positive number of seconds",
                            option->getName());
    return seconds;
}

void cSocketRTScheduler::setupListener() {
    listenerSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenerSocket == INVALID_SOCKET)
        throw cRuntimeError("cSocketRTScheduler: cannot create socket");
    // Connections this side closed linger in TIME_WAIT; they must not keep a new run from
    // binding. An active listener on the port still makes bind fail.
    int reuse = 1;
    ::setsockopt(listenerSocket, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listenerSocket, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
        throw cRuntimeError("cSocketRTScheduler: socket bind() failed");
    if (::listen(listenerSocket, LISTEN_BACKLOG) < 0)
        throw cRuntimeError("cSocketRTScheduler: socket listen() failed");
}

// The interface module's buffer and counter are left alone: the modules still exist and own
// them.
void cSocketRTScheduler::endRun() {
    if (reportLateness) writeLatenessReport();
    closeSockets();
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

void cSocketRTScheduler::closeSockets() {
    if (connected()) endConnection();
    if (listenerSocket != INVALID_SOCKET) {
        ::close(listenerSocket);
        listenerSocket = INVALID_SOCKET;
    }
}

void cSocketRTScheduler::executionResumed() {
    baseTime = timeval_substract(wallclock_now(), sim->getSimTime().dbl());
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
}

cMessage* cSocketRTScheduler::getNextEvent() {
    if (!module)
        throw cRuntimeError(
            "cSocketRTScheduler: setInterfaceModule() not called: it must be called from a "
            "module's initialize() function");
    cMessage* msg = sim->getFES().peekFirst();
    timeval target = msg ? timeval_add(baseTime, msg->getArrivalTime().dbl()) : timeval_never();
    // While the simulation lags behind the wall clock, events go out back to back.
    timeval now = wallclock_now();
    if (!timeval_greater(target, now)) {
        if (reportLateness) recordLateness(target, now);
        return msg;
    }
    switch (receiveUntil(target)) {
        case -1:
            return nullptr;
        case 1:
            // Bytes that arrived are handed over at their own moment, not late.
            return sim->getFES().peekFirst();
        default:
            if (reportLateness) recordLateness(target, wallclock_now());
            return msg;
    }
}

int cSocketRTScheduler::receiveUntil(const timeval& targetTime) {
    timeval now = wallclock_now();
    while (targetTime.tv_sec - now.tv_sec > 1 ||
           timeval_diff_usec(targetTime, now) > FINAL_WAIT_LIMIT_USEC) {
        if (receiveWithTimeout(SLICE_USEC)) return 1;
        if (ev().isStopRequested() || ev().idle()) return -1;
        now = wallclock_now();
    }
    // The final wait is resumed until the wall clock has really reached the target; its last
    // microseconds are spun, because waking from a sleep takes longer than that.
    long remaining = timeval_diff_usec(targetTime, now);
    while (remaining > SPIN_USEC) {
        if (receiveWithTimeout(remaining - SPIN_USEC)) return 1;
        if (ev().isStopRequested()) return -1;
        remaining = timeval_diff_usec(targetTime, wallclock_now());
    }
    while (timeval_greater(targetTime, wallclock_now())) {
    }
    return 0;
}

// Waits the whole time unless bytes for the interface module arrive; meanwhile accepts,
// sends the rest of a reply, and closes connections whose time is up.
bool cSocketRTScheduler::receiveWithTimeout(long usec) {
    const timeval deadline = timeval_add_usec(wallclock_now(), usec);
    pollfd fds[2];
    for (;;) {
        timeval now = wallclock_now();
        enforceConnectionDeadlines(now);
        if (!timeval_greater(deadline, now)) return false;
        int numFds = buildPollSet(fds);
        if (!pollUntil(fds, numFds, earlier(deadline, nextConnectionDeadline()))) {
            // A signal only interrupts the wait, unless it asked the run to stop.
            if (sock_errno() != EINTR || ev().isStopRequested()) return false;
            continue;
        }
        if (serveReadySockets(fds, numFds)) return true;
    }
}

// False when the wait failed; a timeout counts as success with nothing ready.
bool cSocketRTScheduler::pollUntil(pollfd* fds, int numFds, const timeval& wakeTime) {
    long waitUsec = timeval_diff_usec(wakeTime, wallclock_now());
    if (waitUsec < 0) waitUsec = 0;
    timespec timeout{};
    timeout.tv_sec = waitUsec / USEC_PER_SEC;
    timeout.tv_nsec = (waitUsec % USEC_PER_SEC) * NSEC_PER_USEC;
    for (int i = 0; i < numFds; ++i) fds[i].revents = 0;
    return ::ppoll(fds, static_cast<nfds_t>(numFds), &timeout, nullptr) >= 0;
}

int cSocketRTScheduler::buildPollSet(pollfd* fds) const {
    if (!connected()) {
        fds[0] = pollfd{listenerSocket, POLLIN, 0};
        return 1;
    }
    short events = 0;
    switch (connPhase) {
        case ConnPhase::OPEN:
            events = static_cast<short>(hasPendingOutput() ? POLLIN | POLLOUT : POLLIN);
            break;
        case ConnPhase::DRAINING:
            events = POLLOUT;
            break;
        case ConnPhase::LINGERING:
            events = POLLIN;
            break;
    }
    fds[0] = pollfd{connSocket, events, 0};
    if (!watchesListenerToo()) return 1;
    fds[1] = pollfd{listenerSocket, POLLIN, 0};
    return 2;
}

// Only a connection that has not sent a byte may have to make way for a waiting client.
bool cSocketRTScheduler::watchesListenerToo() const {
    return connPhase == ConnPhase::OPEN && !connSentBytes && !clientWaiting;
}

timeval cSocketRTScheduler::nextConnectionDeadline() const {
    timeval next = timeval_never();
    if (!connected()) return next;
    if (connPhase == ConnPhase::OPEN) next = earlier(next, connDeadline);
    if (hasPendingOutput()) next = earlier(next, sendDeadline);
    if (connPhase == ConnPhase::LINGERING) next = earlier(next, lingerDeadline);
    if (clientWaiting) next = earlier(next, graceDeadline);
    return next;
}

void cSocketRTScheduler::enforceConnectionDeadlines(const timeval& now) {
    if (!connected()) return;
    if (connPhase == ConnPhase::OPEN && !timeval_greater(connDeadline, now))
        dropConnection(CONNECTION_TIMEOUT_LOG);
    else if (hasPendingOutput() && !timeval_greater(sendDeadline, now))
        dropConnection(SEND_TIMEOUT_LOG);
    else if (connPhase == ConnPhase::LINGERING && !timeval_greater(lingerDeadline, now))
        endConnection();
    else if (clientWaiting && !timeval_greater(graceDeadline, now))
        dropConnection(SILENT_CLIENT_LOG);
}

bool cSocketRTScheduler::serveReadySockets(const pollfd* fds, int numFds) {
    for (int i = 0; i < numFds; ++i) {
        if (!fds[i].revents) continue;
        if (fds[i].fd == listenerSocket)
            onListenerReadable();
        else if (connected() && fds[i].fd == connSocket && serveConnection(fds[i].revents))
            return true;
    }
    return false;
}

bool cSocketRTScheduler::serveConnection(short revents) {
    switch (connPhase) {
        case ConnPhase::OPEN:
            if (revents & POLLOUT) flushPendingOutput();
            if (revents & (POLLIN | POLLHUP | POLLERR)) return receiveIntoBuffer();
            return false;
        case ConnPhase::DRAINING:
            // Hang-ups and errors show up as a failing send.
            flushPendingOutput();
            return false;
        case ConnPhase::LINGERING:
            discardLingeringInput();
            return false;
    }
    return false;
}

void cSocketRTScheduler::onListenerReadable() {
    if (connected()) {
        if (timeval_greater(graceDeadline, wallclock_now())) {
            clientWaiting = true;
            return;
        }
        dropConnection(SILENT_CLIENT_LOG);
    }
    acceptConnection();
}

void cSocketRTScheduler::acceptConnection() {
    sockaddr_in peerAddr{};
    socklen_t addrLen = sizeof peerAddr;
    SOCKET sock = ::accept4(listenerSocket, reinterpret_cast<sockaddr*>(&peerAddr), &addrLen,
                            SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (sock == INVALID_SOCKET) {
        int code = sock_errno();
        if (wouldBlock(code)) return;  // the client went away before it was taken
        if (!isTransientAcceptError(code))
            throw cRuntimeError("cSocketRTScheduler: accept() failed");
        ev() << "cSocketRTScheduler: accept() failed with error " << code << ", listening on\n";
        return;
    }
    connSocket = sock;
    timeval now = wallclock_now();
    connDeadline = timeval_add(now, connectionTimeout);
    graceDeadline = timeval_add(now, silentGrace);
    // Whatever the buffer still holds came from an earlier client; it is never the start of
    // this one's request.
    discardBufferedBytes();
    ev() << "cSocketRTScheduler: connected!\n";
}

bool cSocketRTScheduler::receiveIntoBuffer() {
    char* bufPtr = recvBuffer + *numBytesPtr;
    int bufLeft = recvBufferSize - *numBytesPtr;
    if (bufLeft <= 0)
        throw cRuntimeError("cSocketRTScheduler: interface module's recvBuffer is full");
    ssize_t nBytes = ::recv(connSocket, bufPtr, static_cast<size_t>(bufLeft), 0);
    if (nBytes < 0) {
        int code = sock_errno();
        if (wouldBlock(code) || code == EINTR) return false;
        ev() << "cSocketRTScheduler: socket error " << code << "\n";
        discardBufferedBytes();
        endConnection();
        return false;
    }
    if (nBytes == 0) {
        ev() << "cSocketRTScheduler: socket closed by the client\n";
        discardBufferedBytes();
        endConnection();
        return false;
    }
    ev() << "cSocketRTScheduler: received " << nBytes << " bytes\n";
    *numBytesPtr += static_cast<int>(nBytes);
    connSentBytes = true;
    clientWaiting = false;
    insertNotification();
    return true;
}

void cSocketRTScheduler::insertNotification() {
    // Still scheduled: it has not been delivered yet and brings the new bytes along.
    if (notificationMsg->isScheduled()) return;
    timeval curTime = timeval_substract(wallclock_now(), baseTime);
    SimTime t = static_cast<double>(curTime.tv_sec) + static_cast<double>(curTime.tv_usec) * 1e-6;
    // Truncation to whole microseconds can put the wall clock just behind the current time.
    if (t < sim->getSimTime()) t = sim->getSimTime();
    notificationMsg->setArrival(module, -1, t);
    sim->getFES().insert(notificationMsg);
}

void cSocketRTScheduler::discardLingeringInput() {
    char scratch[DISCARD_CHUNK_BYTES];
    ssize_t nBytes = ::recv(connSocket, scratch, sizeof scratch, 0);
    if (nBytes > 0 || (nBytes < 0 && (wouldBlock(sock_errno()) || sock_errno() == EINTR))) return;
    endConnection();
}

void cSocketRTScheduler::sendBytes(const char* buf, size_t numBytes) {
    if (!openForModule()) throw cRuntimeError("cSocketRTScheduler: sendBytes(): no connection");
    if (connBroken || numBytes == 0) return;
    if (!hasPendingOutput()) {
        long sent = sendAvailable(buf, numBytes);
        if (sent < 0) {
            onSendFailure();
            return;
        }
        buf += sent;
        numBytes -= static_cast<size_t>(sent);
        if (numBytes == 0) return;
        sendDeadline = timeval_add(wallclock_now(), sendTimeout);
    }
    pendingOutput.append(buf, numBytes);
}

// Sends as much as the socket takes without blocking: the count sent, or -1 when the
// connection failed. No SIGPIPE: a client that went away is an ordinary event.
long cSocketRTScheduler::sendAvailable(const char* data, size_t len) {
    size_t sent = 0;
    while (sent < len) {
        ssize_t n = ::send(connSocket, data + sent, len - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && sock_errno() == EINTR) continue;
        if (n < 0 && !wouldBlock(sock_errno())) return -1;
        break;
    }
    return static_cast<long>(sent);
}

void cSocketRTScheduler::flushPendingOutput() {
    if (!hasPendingOutput()) return;
    long sent =
        sendAvailable(pendingOutput.data() + pendingSent, pendingOutput.size() - pendingSent);
    if (sent < 0) {
        onSendFailure();
        return;
    }
    pendingSent += static_cast<size_t>(sent);
    if (hasPendingOutput()) return;
    pendingOutput.clear();
    pendingSent = 0;
    if (connPhase == ConnPhase::DRAINING) startLingering();
}

void cSocketRTScheduler::onSendFailure() {
    ev() << "cSocketRTScheduler: socket error " << sock_errno()
         << " while sending, the rest of the reply is dropped\n";
    pendingOutput.clear();
    pendingSent = 0;
    // The interface module may still send or close; the wait notices the dead connection.
    if (connPhase == ConnPhase::OPEN)
        connBroken = true;
    else
        endConnection();
}

void cSocketRTScheduler::close() {
    if (!openForModule()) return;
    discardBufferedBytes();
    if (connBroken)
        endConnection();
    else if (hasPendingOutput())
        connPhase = ConnPhase::DRAINING;
    else
        startLingering();
}

// Closing a socket with unread input resets the connection, which can destroy a reply the
// client has not read yet: shut the sending side and wait for the client to close instead.
void cSocketRTScheduler::startLingering() {
    if (::shutdown(connSocket, SHUT_WR) < 0) {
        endConnection();
        return;
    }
    connPhase = ConnPhase::LINGERING;
    lingerDeadline = timeval_add_usec(wallclock_now(), LINGER_USEC);
}

void cSocketRTScheduler::dropConnection(const char* logLine) {
    ev() << logLine;
    discardBufferedBytes();
    endConnection();
}

void cSocketRTScheduler::endConnection() {
    ::close(connSocket);
    connSocket = INVALID_SOCKET;
    connPhase = ConnPhase::OPEN;
    connSentBytes = false;
    connBroken = false;
    clientWaiting = false;
    pendingOutput.clear();
    pendingSent = 0;
}

void cSocketRTScheduler::discardBufferedBytes() {
    if (numBytesPtr) *numBytesPtr = 0;
}

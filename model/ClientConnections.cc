// The real-time scheduler's TCP side: accepting, reading, queued output, deadlines, closing
// and lingering, all without blocking the event thread.
#include "model/ClientConnections.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "model/RealTimeClock.h"
#include "platdep/timeutil.h"
#include "sim/kelvane.h"

namespace {

constexpr int LISTEN_BACKLOG = 5;
// How long a closed connection's late input is read and thrown away, waiting for the client
// to close, so that closing never resets a reply the client has not read yet.
constexpr long LINGER_USEC = 1000000;
constexpr size_t DISCARD_CHUNK_BYTES = 16384;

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

ClientConnections::~ClientConnections() {
    closeAll();
}

void ClientConnections::listen(int port) {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener == INVALID_SOCKET) throw cRuntimeError("cSocketRTScheduler: cannot create socket");
    // Connections this side closed linger in TIME_WAIT; they must not keep a new run from
    // binding. An active listener on the port still makes bind fail.
    int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
        throw cRuntimeError("cSocketRTScheduler: socket bind() failed");
    if (::listen(listener, LISTEN_BACKLOG) < 0)
        throw cRuntimeError("cSocketRTScheduler: socket listen() failed");
}

void ClientConnections::closeAll() {
    if (connected()) endConnection();
    if (listener != INVALID_SOCKET) {
        ::close(listener);
        listener = INVALID_SOCKET;
    }
}

bool ClientConnections::serveUntil(const timeval& deadline) {
    pollfd fds[2];
    for (;;) {
        timeval now = RealTimeClock::now();
        enforceConnectionDeadlines(now);
        if (!timeval_greater(deadline, now)) return false;
        int numFds = buildPollSet(fds);
        switch (RealTimeClock::waitForSockets(fds, numFds,
                                              earlier(deadline, nextConnectionDeadline()))) {
            case WaitOutcome::READY:
                if (serveReadySockets(fds, numFds)) return true;
                break;
            case WaitOutcome::TIMED_OUT:
                break;
            case WaitOutcome::INTERRUPTED:
                // A signal only interrupts the wait, unless it asked the run to stop.
                if (ev().isStopRequested()) return false;
                break;
            case WaitOutcome::FAILED:
                return false;
        }
    }
}

int ClientConnections::buildPollSet(pollfd* fds) const {
    if (!connected()) {
        fds[0] = pollfd{listener, POLLIN, 0};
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
    fds[1] = pollfd{listener, POLLIN, 0};
    return 2;
}

// Only a connection that has not sent a byte may have to make way for a waiting client.
bool ClientConnections::watchesListenerToo() const {
    return connPhase == ConnPhase::OPEN && !connSentBytes && !clientWaiting;
}

timeval ClientConnections::nextConnectionDeadline() const {
    timeval next = timeval_never();
    if (!connected()) return next;
    if (connPhase == ConnPhase::OPEN) next = earlier(next, connDeadline);
    if (hasPendingOutput()) next = earlier(next, sendDeadline);
    if (connPhase == ConnPhase::LINGERING) next = earlier(next, lingerDeadline);
    if (clientWaiting) next = earlier(next, graceDeadline);
    return next;
}

void ClientConnections::enforceConnectionDeadlines(const timeval& now) {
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

bool ClientConnections::serveReadySockets(const pollfd* fds, int numFds) {
    for (int i = 0; i < numFds; ++i) {
        if (!fds[i].revents) continue;
        if (fds[i].fd == listener)
            onListenerReadable();
        else if (connected() && fds[i].fd == connSocket && serveConnection(fds[i].revents))
            return true;
    }
    return false;
}

bool ClientConnections::serveConnection(short revents) {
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

void ClientConnections::onListenerReadable() {
    if (connected()) {
        if (timeval_greater(graceDeadline, RealTimeClock::now())) {
            clientWaiting = true;
            return;
        }
        dropConnection(SILENT_CLIENT_LOG);
    }
    acceptConnection();
}

void ClientConnections::acceptConnection() {
    sockaddr_in peerAddr{};
    socklen_t addrLen = sizeof peerAddr;
    SOCKET sock = ::accept4(listener, reinterpret_cast<sockaddr*>(&peerAddr), &addrLen,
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
    timeval now = RealTimeClock::now();
    connDeadline = timeval_add(now, limits.connectionTimeout);
    graceDeadline = timeval_add(now, limits.silentGrace);
    // Whatever the buffer still holds came from an earlier client; it is never the start of
    // this one's request.
    discardBufferedBytes();
    ev() << "cSocketRTScheduler: connected!\n";
}

bool ClientConnections::receiveIntoBuffer() {
    char* bufPtr = inbox.data + *inbox.count;
    int bufLeft = inbox.size - *inbox.count;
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
    *inbox.count += static_cast<int>(nBytes);
    connSentBytes = true;
    clientWaiting = false;
    return true;
}

void ClientConnections::discardLingeringInput() {
    char scratch[DISCARD_CHUNK_BYTES];
    ssize_t nBytes = ::recv(connSocket, scratch, sizeof scratch, 0);
    if (nBytes > 0 || (nBytes < 0 && (wouldBlock(sock_errno()) || sock_errno() == EINTR))) return;
    endConnection();
}

void ClientConnections::send(const char* buf, size_t numBytes) {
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
        sendDeadline = timeval_add(RealTimeClock::now(), limits.sendTimeout);
    }
    pendingOutput.append(buf, numBytes);
}

// Sends as much as the socket takes without blocking: the count sent, or -1 when the
// connection failed. No SIGPIPE: a client that went away is an ordinary event.
long ClientConnections::sendAvailable(const char* data, size_t len) {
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

void ClientConnections::flushPendingOutput() {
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

void ClientConnections::onSendFailure() {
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

void ClientConnections::closeForModule() {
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
void ClientConnections::startLingering() {
    if (::shutdown(connSocket, SHUT_WR) < 0) {
        endConnection();
        return;
    }
    connPhase = ConnPhase::LINGERING;
    lingerDeadline = timeval_add_usec(RealTimeClock::now(), LINGER_USEC);
}

void ClientConnections::dropConnection(const char* logLine) {
    ev() << logLine;
    discardBufferedBytes();
    endConnection();
}

void ClientConnections::endConnection() {
    ::close(connSocket);
    connSocket = INVALID_SOCKET;
    connPhase = ConnPhase::OPEN;
    connSentBytes = false;
    connBroken = false;
    clientWaiting = false;
    pendingOutput.clear();
    pendingSent = 0;
}

void ClientConnections::discardBufferedBytes() {
    if (inbox.count) *inbox.count = 0;
}

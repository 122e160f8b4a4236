// The real-time scheduler's TCP side: accepting every waiting client, reading requests side
// by side, handing complete ones to the interface module one at a time, queued output,
// deadlines, closing and lingering, all without blocking the event thread.
#include "model/ClientConnections.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "model/RealTimeClock.h"
#include "platdep/timeutil.h"
#include "sim/kelvane.h"

namespace {

// Connections whose reply drains or that linger; beyond this the oldest is closed at once.
constexpr size_t MAX_CLOSING_CONNECTIONS = 64;
// How long a closed connection's late input is read and thrown away, waiting for the client
// to close, so that closing never resets a reply the client has not read yet.
constexpr long LINGER_USEC = 1000000;
// How long accepting rests after the process ran out of descriptors or memory.
constexpr long ACCEPT_PAUSE_USEC = 100000;
constexpr int ACCEPT_PAUSE_MS = 100;
constexpr size_t DISCARD_CHUNK_BYTES = 16384;
// How long the sockets are looked at without sleeping after a client was accepted or
// answered: its request, or the next client of one that asks again and again, usually comes
// within it, and is then served without the tens of microseconds a sleeping processor takes
// to wake. It costs processor time only while clients are being served.
constexpr long BUSY_POLL_USEC = 250;
// A reply goes out in at most this many parts: a header and a document.
constexpr size_t MAX_SEND_PARTS = 2;

constexpr const char* SILENT_CLIENT_LOG =
    "cSocketRTScheduler: closing a silent connection: another client is waiting\n";
constexpr const char* IDLE_CLIENT_LOG =
    "cSocketRTScheduler: closing an unfinished request that went idle: another client is "
    "waiting\n";
constexpr const char* CONNECTION_TIMEOUT_LOG =
    "cSocketRTScheduler: connection timeout: connection closed, its bytes discarded\n";
constexpr const char* SEND_TIMEOUT_LOG =
    "cSocketRTScheduler: send timeout: the client did not take the reply, connection closed\n";
constexpr const char* CLIENT_CLOSED_LOG = "cSocketRTScheduler: socket closed by the client\n";

cEnvir& ev() {
    return *cSimulation::getActiveEnvir();
}

const timeval& earlier(const timeval& a, const timeval& b) {
    return timeval_greater(a, b) ? b : a;
}

bool reached(const timeval& moment, const timeval& now) {
    return !timeval_greater(moment, now);
}

bool wouldBlock(int code) {
    return code == EAGAIN || code == EWOULDBLOCK;
}

// Sends as much of the file's first `size` bytes as the socket takes without blocking: the
// count sent, or -1 when the connection failed. sendfile has no MSG_NOSIGNAL, so SIGPIPE is
// blocked around it and a signal it raised is taken back before the mask is restored.
long sendFileAvailable(SOCKET sock, int fd, size_t size) {
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    off_t offset = 0;
    long result = 0;
    while (static_cast<size_t>(offset) < size) {
        ssize_t n = ::sendfile(sock, fd, &offset, size - static_cast<size_t>(offset));
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && !wouldBlock(errno)) result = -1;
        break;
    }
    int code = errno;
    if (result < 0 && code == EPIPE && !sigismember(&previous, SIGPIPE)) {
        const timespec noWait{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = code;
    return result < 0 ? -1 : static_cast<long>(offset);
}

// Bytes received on `sock` and not read yet; -1 when the socket cannot tell.
int unreadBytes(SOCKET sock) {
    int count = 0;
    return ::ioctl(sock, FIONREAD, &count) == 0 ? count : -1;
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

// The process or the system ran out of descriptors or memory: it passes as connections close.
bool isResourceShortage(int code) {
    return code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM;
}

// A header ends with an empty line; line ends may be CRLF or a bare LF (or a mix of the two).
// Only the bytes from `from` on are new, so the search starts just before them.
bool headerEnded(const std::string& bytes, size_t from) {
    size_t start = from >= 2 ? from - 2 : 0;
    return bytes.find("\n\n", start) != std::string::npos ||
           bytes.find("\n\r\n", start) != std::string::npos;
}

// Drops the `sent` bytes from the front of iov[first, numParts): the index of the first part
// with bytes left, whose start has moved past what went out.
size_t skipSent(iovec* iov, size_t first, size_t numParts, size_t sent) {
    while (first < numParts && sent >= iov[first].iov_len) {
        sent -= iov[first].iov_len;
        ++first;
    }
    if (first < numParts) {
        iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + sent;
        iov[first].iov_len -= sent;
    }
    return first;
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
    auto portNumber = static_cast<uint16_t>(port);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0)
        throw cRuntimeError("cSocketRTScheduler: socket bind() failed: port %u: %s", portNumber,
                            std::strerror(sock_errno()));
    // Clients that arrive together all wait in the backlog, not in the kernel's SYN retries.
    if (::listen(listener, SOMAXCONN) < 0)
        throw cRuntimeError("cSocketRTScheduler: socket listen() failed: port %u: %s", portNumber,
                            std::strerror(sock_errno()));
}

void ClientConnections::closeAll() {
    if (hasCurrent()) endCurrent();
    for (Pending& conn : pending) ::close(conn.sock);
    pending.clear();
    for (Closing& conn : closing) ::close(conn.sock);
    closing.clear();
    if (listener != INVALID_SOCKET) {
        ::close(listener);
        listener = INVALID_SOCKET;
    }
    acceptResume = timeval{};
    shortOfResources = false;
}

bool ClientConnections::serveUntil(const timeval& deadline) {
    for (bool firstLook = true;; firstLook = false) {
        timeval now = RealTimeClock::now();
        enforceDeadlines(now);
        if (promoteCompleteRequest()) return true;
        if (!firstLook && reached(deadline, now)) return false;
        buildPollSet(now);
        timeval wakeTime = timeval_greater(busyPollEnd, now) ? now : nextDeadline(now);
        switch (RealTimeClock::waitForSockets(pollSet.data(), static_cast<int>(pollSet.size()),
                                              earlier(deadline, wakeTime))) {
            case WaitOutcome::READY:
                if (serveReadySockets()) return true;
                break;
            case WaitOutcome::TIMED_OUT:
                // A signal that came between two looks of the polling interrupted no wait.
                if (ev().isStopRequested()) return false;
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

// --- the poll set and the deadlines

void ClientConnections::buildPollSet(const timeval& now) {
    pollSet.clear();
    pollEntries.clear();
    if (hasCurrent()) {
        short events = mayReadCurrent() ? POLLIN : 0;
        if (hasPendingOutput()) events |= POLLOUT;
        if (events) addToPollSet(current, events, PollOwner::CURRENT, 0);
    }
    for (size_t i = 0; i < pending.size(); ++i)
        if (!pending[i].complete) addToPollSet(pending[i].sock, POLLIN, PollOwner::PENDING, i);
    for (size_t i = 0; i < closing.size(); ++i)
        addToPollSet(closing[i].sock, closing[i].lingering ? POLLIN : POLLOUT, PollOwner::CLOSING,
                     i);
    if (mayAccept(now)) addToPollSet(listener, POLLIN, PollOwner::LISTENER, 0);
}

void ClientConnections::addToPollSet(SOCKET sock, short events, PollOwner owner, size_t index) {
    pollSet.push_back(pollfd{sock, events, 0});
    pollEntries.push_back(PollEntry{owner, index});
}

bool ClientConnections::mayAccept(const timeval& now) const {
    if (listener == INVALID_SOCKET || !reached(acceptResume, now)) return false;
    return pending.size() < MAX_PENDING_CONNECTIONS || evictionCandidate(now) != nullptr;
}

// The unfinished request idle longest, among those that sent bytes or whose grace is over.
const ClientConnections::Pending* ClientConnections::evictionCandidate(const timeval& now) const {
    const Pending* candidate = nullptr;
    for (const Pending& conn : pending) {
        if (conn.complete || (conn.bytes.empty() && !reached(conn.graceEnd, now))) continue;
        if (!candidate || timeval_greater(candidate->lastActivity, conn.lastActivity))
            candidate = &conn;
    }
    return candidate;
}

timeval ClientConnections::nextDeadline(const timeval& now) const {
    timeval next = timeval_never();
    if (hasCurrent()) next = earlier(next, connDeadline);
    if (hasPendingOutput()) next = earlier(next, sendDeadline);
    bool full = pending.size() >= MAX_PENDING_CONNECTIONS;
    for (const Pending& conn : pending) {
        next = earlier(next, conn.deadline);
        // A full set waits for the first silent connection that may give way.
        if (full && conn.bytes.empty() && !conn.complete) next = earlier(next, conn.graceEnd);
    }
    for (const Closing& conn : closing)
        next = earlier(next, conn.lingering ? conn.lingerDeadline : conn.sendDeadline);
    if (!reached(acceptResume, now)) next = earlier(next, acceptResume);
    return next;
}

void ClientConnections::enforceDeadlines(const timeval& now) {
    // A connection closed since the last look (a reply the module ended and the system took
    // whole) has no deadline left: it must not be timed out and closed again.
    removeClosedEntries();
    if (hasCurrent() && reached(connDeadline, now))
        dropCurrent(CONNECTION_TIMEOUT_LOG);
    else if (hasCurrent() && hasPendingOutput() && reached(sendDeadline, now))
        dropCurrent(SEND_TIMEOUT_LOG);
    for (Pending& conn : pending)
        if (reached(conn.deadline, now)) closePending(conn, CONNECTION_TIMEOUT_LOG);
    for (Closing& conn : closing) {
        if (conn.lingering && reached(conn.lingerDeadline, now)) {
            closeClosing(conn);
        } else if (!conn.lingering && reached(conn.sendDeadline, now)) {
            ev() << SEND_TIMEOUT_LOG;
            closeClosing(conn);
        }
    }
    removeClosedEntries();
}

bool ClientConnections::serveReadySockets() {
    bool bytesArrived = false;
    bool listenerReady = false;
    for (size_t i = 0; i < pollSet.size(); ++i) {
        short revents = pollSet[i].revents;
        if (!revents) continue;
        const PollEntry& entry = pollEntries[i];
        switch (entry.owner) {
            case PollOwner::CURRENT:
                if (hasCurrent() && serveCurrent(revents)) bytesArrived = true;
                break;
            case PollOwner::PENDING:
                readPending(pending[entry.index]);
                break;
            case PollOwner::CLOSING:
                serveClosing(closing[entry.index]);
                break;
            case PollOwner::LISTENER:
                listenerReady = true;
                break;
        }
    }
    removeClosedEntries();
    // Last: accepting may close a pending connection to make room.
    if (listenerReady) acceptWaitingClients();
    return bytesArrived;
}

void ClientConnections::removeClosedEntries() {
    std::erase_if(pending, [](const Pending& conn) { return conn.sock == INVALID_SOCKET; });
    std::erase_if(closing, [](const Closing& conn) { return conn.sock == INVALID_SOCKET; });
}

// --- connections still sending their request

// The module gets the first complete request once it has finished with the one before.
bool ClientConnections::promoteCompleteRequest() {
    if (hasCurrent() || !inbox.count) return false;
    auto next = std::find_if(pending.begin(), pending.end(),
                             [](const Pending& conn) { return conn.complete; });
    if (next == pending.end()) return false;
    current = next->sock;
    connDeadline = next->deadline;
    // Whatever the buffer still holds came from an earlier client; it is never the start of
    // this one's request.
    std::memcpy(inbox.data, next->bytes.data(), next->bytes.size());
    *inbox.count = static_cast<int>(next->bytes.size());
    pending.erase(next);
    return true;
}

void ClientConnections::acceptWaitingClients() {
    for (;;) {
        timeval now = RealTimeClock::now();
        if (!mayAccept(now)) return;
        sockaddr_in peerAddr{};
        socklen_t addrLen = sizeof peerAddr;
        SOCKET sock = ::accept4(listener, reinterpret_cast<sockaddr*>(&peerAddr), &addrLen,
                                SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (sock == INVALID_SOCKET) {
            int code = sock_errno();
            if (wouldBlock(code)) return;  // no one else waits
            if (isResourceShortage(code)) {
                pauseAccepting(code);
                return;
            }
            if (!isTransientAcceptError(code))
                throw cRuntimeError("cSocketRTScheduler: accept() failed");
            ev() << "cSocketRTScheduler: accept() failed with error " << code << ", listening on\n";
            continue;
        }
        shortOfResources = false;
        makeRoomForOne(now);
        Pending conn;
        conn.sock = sock;
        conn.deadline = timeval_add(now, limits.connectionTimeout);
        conn.graceEnd = timeval_add(now, limits.silentGrace);
        conn.lastActivity = now;
        pending.push_back(std::move(conn));
        busyPollEnd = timeval_add_usec(now, BUSY_POLL_USEC);
        ev() << "cSocketRTScheduler: connected!\n";
        // Clients send their request with the connect: reading it now spares a wait.
        readPending(pending.back());
        removeClosedEntries();
    }
}

// Called only once a client was accepted, so that no connection gives way for nobody.
void ClientConnections::makeRoomForOne(const timeval& now) {
    if (pending.size() < MAX_PENDING_CONNECTIONS) return;
    const Pending* candidate = evictionCandidate(now);
    if (!candidate) return;
    auto victim = pending.begin() + (candidate - pending.data());
    closePending(*victim, victim->bytes.empty() ? SILENT_CLIENT_LOG : IDLE_CLIENT_LOG);
    pending.erase(victim);
}

// Logged once per shortage: it may last while the pauses repeat.
void ClientConnections::pauseAccepting(int code) {
    if (!shortOfResources)
        ev() << "cSocketRTScheduler: accept() failed: " << std::strerror(code)
             << "; accepting again in " << ACCEPT_PAUSE_MS << " ms\n";
    shortOfResources = true;
    acceptResume = timeval_add_usec(RealTimeClock::now(), ACCEPT_PAUSE_USEC);
}

void ClientConnections::readPending(Pending& conn) {
    if (conn.sock == INVALID_SOCKET) return;
    size_t room = static_cast<size_t>(std::max(inbox.size, 1)) - conn.bytes.size();
    size_t before = conn.bytes.size();
    conn.bytes.resize(before + room);
    ssize_t nBytes = ::recv(conn.sock, conn.bytes.data() + before, room, 0);
    conn.bytes.resize(before + static_cast<size_t>(std::max<ssize_t>(nBytes, 0)));
    if (nBytes < 0) {
        int code = sock_errno();
        if (wouldBlock(code) || code == EINTR) return;
        ev() << "cSocketRTScheduler: socket error " << code << "\n";
        closePending(conn, "");
        return;
    }
    if (nBytes == 0) {
        closePending(conn, CLIENT_CLOSED_LOG);
        return;
    }
    ev() << "cSocketRTScheduler: received " << nBytes << " bytes\n";
    conn.lastActivity = RealTimeClock::now();
    conn.complete = headerEnded(conn.bytes, before) ||
                    conn.bytes.size() >= static_cast<size_t>(std::max(inbox.size, 1));
}

void ClientConnections::closePending(Pending& conn, const char* logLine) {
    if (*logLine) ev() << logLine;
    ::close(conn.sock);
    conn.sock = INVALID_SOCKET;
}

// --- the connection the module answers

bool ClientConnections::serveCurrent(short revents) {
    if (revents & POLLOUT) flushPendingOutput();
    if (hasCurrent() && mayReadCurrent() && (revents & (POLLIN | POLLHUP | POLLERR)))
        return receiveIntoBuffer();
    return false;
}

bool ClientConnections::mayReadCurrent() const {
    return !(deliveryPending && inbox.count && *inbox.count >= inbox.size);
}

bool ClientConnections::receiveIntoBuffer() {
    char* bufPtr = inbox.data + *inbox.count;
    int bufLeft = inbox.size - *inbox.count;
    if (bufLeft <= 0)
        throw cRuntimeError("cSocketRTScheduler: interface module's recvBuffer is full");
    ssize_t nBytes = ::recv(current, bufPtr, static_cast<size_t>(bufLeft), 0);
    if (nBytes < 0) {
        int code = sock_errno();
        if (wouldBlock(code) || code == EINTR) return false;
        ev() << "cSocketRTScheduler: socket error " << code << "\n";
        discardBufferedBytes();
        endCurrent();
        return false;
    }
    if (nBytes == 0) {
        ev() << CLIENT_CLOSED_LOG;
        discardBufferedBytes();
        endCurrent();
        return false;
    }
    ev() << "cSocketRTScheduler: received " << nBytes << " bytes\n";
    *inbox.count += static_cast<int>(nBytes);
    return true;
}

void ClientConnections::send(const char* buf, size_t numBytes) {
    send(buf, numBytes, nullptr, 0);
}

void ClientConnections::send(const char* head, size_t headBytes, const char* body,
                             size_t bodyBytes) {
    if (!hasCurrent()) throw cRuntimeError("cSocketRTScheduler: sendBytes(): no connection");
    if (connBroken || headBytes + bodyBytes == 0) return;
    size_t sent = 0;
    if (!hasPendingOutput()) {
        long taken = sendAvailable(current, {{head, headBytes}, {body, bodyBytes}});
        if (taken < 0) {
            onSendFailure();
            return;
        }
        sent = static_cast<size_t>(taken);
        if (sent == headBytes + bodyBytes) return;
        sendDeadline = timeval_add(RealTimeClock::now(), limits.sendTimeout);
    }
    if (sent < headBytes) pendingOutput.append(head + sent, headBytes - sent);
    size_t bodySent = sent > headBytes ? sent - headBytes : 0;
    pendingOutput.append(body + bodySent, bodyBytes - bodySent);
}

void ClientConnections::sendFile(int fd, size_t numBytes, const char* sameBytes) {
    if (!hasCurrent()) throw cRuntimeError("cSocketRTScheduler: sendBytes(): no connection");
    if (connBroken || numBytes == 0) return;
    size_t sent = 0;
    if (!hasPendingOutput()) {
        long taken = sendFileAvailable(current, fd, numBytes);
        if (taken < 0) {
            onSendFailure();
            return;
        }
        sent = static_cast<size_t>(taken);
        if (sent == numBytes) return;
        sendDeadline = timeval_add(RealTimeClock::now(), limits.sendTimeout);
    }
    pendingOutput.append(sameBytes + sent, numBytes - sent);
}

// Sends as much of the parts, in order, as the socket takes without blocking: the count sent,
// or -1 when the connection failed. One gathered write spares joining the parts in a buffer.
// No SIGPIPE: a client that went away is an ordinary event.
long ClientConnections::sendAvailable(SOCKET sock, std::initializer_list<std::string_view> parts) {
    std::array<iovec, MAX_SEND_PARTS> iov{};
    size_t numParts = 0;
    size_t total = 0;
    for (std::string_view part : parts) {
        if (part.empty()) continue;
        iov[numParts].iov_base = const_cast<char*>(part.data());
        iov[numParts].iov_len = part.size();
        total += part.size();
        ++numParts;
    }
    size_t sent = 0;
    size_t first = 0;
    while (sent < total) {
        msghdr msg{};
        msg.msg_iov = iov.data() + first;
        msg.msg_iovlen = numParts - first;
        ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            first = skipSent(iov.data(), first, numParts, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && sock_errno() == EINTR) continue;
        if (n < 0 && !wouldBlock(sock_errno())) return -1;
        break;
    }
    return static_cast<long>(sent);
}

void ClientConnections::flushPendingOutput() {
    long sent = sendAvailable(current, {std::string_view(pendingOutput).substr(pendingSent)});
    if (sent < 0) {
        onSendFailure();
        return;
    }
    pendingSent += static_cast<size_t>(sent);
    if (hasPendingOutput()) return;
    pendingOutput.clear();
    pendingSent = 0;
}

// The interface module may still send or close; the wait notices the dead connection.
void ClientConnections::onSendFailure() {
    ev() << "cSocketRTScheduler: socket error " << sock_errno()
         << " while sending, the rest of the reply is dropped\n";
    pendingOutput.clear();
    pendingSent = 0;
    connBroken = true;
}

void ClientConnections::closeForModule() {
    if (!hasCurrent()) return;
    busyPollEnd = timeval_add_usec(RealTimeClock::now(), BUSY_POLL_USEC);
    bool moreInput = inbox.count && *inbox.count > 0;
    discardBufferedBytes();
    if (connBroken) {
        endCurrent();
        return;
    }
    Closing conn;
    conn.sock = current;
    conn.clientSentMore = moreInput;
    pendingOutput.erase(0, pendingSent);
    conn.output = std::move(pendingOutput);
    conn.sendDeadline = sendDeadline;
    current = INVALID_SOCKET;
    pendingOutput.clear();
    pendingSent = 0;
    startClosing(std::move(conn));
}

void ClientConnections::dropCurrent(const char* logLine) {
    ev() << logLine;
    discardBufferedBytes();
    endCurrent();
}

void ClientConnections::endCurrent() {
    ::close(current);
    current = INVALID_SOCKET;
    connBroken = false;
    pendingOutput.clear();
    pendingSent = 0;
}

void ClientConnections::discardBufferedBytes() {
    if (inbox.count) *inbox.count = 0;
}

// --- connections whose reply drains, then linger

void ClientConnections::startClosing(Closing conn) {
    if (closing.size() >= MAX_CLOSING_CONNECTIONS) {
        ::close(closing.front().sock);
        closing.erase(closing.begin());
    }
    closing.push_back(std::move(conn));
    Closing& added = closing.back();
    if (added.output.empty()) startLingering(added);
}

void ClientConnections::serveClosing(Closing& conn) {
    if (conn.sock == INVALID_SOCKET) return;
    if (conn.lingering) {
        char scratch[DISCARD_CHUNK_BYTES];
        ssize_t nBytes = ::recv(conn.sock, scratch, sizeof scratch, 0);
        if (nBytes > 0 || (nBytes < 0 && (wouldBlock(sock_errno()) || sock_errno() == EINTR)))
            return;
        closeClosing(conn);
        return;
    }
    // Hang-ups and errors show up as a failing send.
    flushClosing(conn);
}

void ClientConnections::flushClosing(Closing& conn) {
    long sent = sendAvailable(conn.sock, {std::string_view(conn.output).substr(conn.sent)});
    if (sent < 0) {
        ev() << "cSocketRTScheduler: socket error " << sock_errno()
             << " while sending, the rest of the reply is dropped\n";
        closeClosing(conn);
        return;
    }
    conn.sent += static_cast<size_t>(sent);
    if (conn.sent < conn.output.size()) return;
    conn.output.clear();
    conn.output.shrink_to_fit();
    startLingering(conn);
}

// Closing a socket with unread input resets the connection, which can destroy a reply the
// client has not read yet: shut the sending side and wait for the client to close instead.
// A client that sent nothing beyond its request has nothing to reset: its socket closes at
// once, and the reply still goes out in full before the end of the connection.
void ClientConnections::startLingering(Closing& conn) {
    if (!conn.clientSentMore && unreadBytes(conn.sock) == 0) {
        closeClosing(conn);
        return;
    }
    if (::shutdown(conn.sock, SHUT_WR) < 0) {
        closeClosing(conn);
        return;
    }
    conn.lingering = true;
    conn.lingerDeadline = timeval_add_usec(RealTimeClock::now(), LINGER_USEC);
}

void ClientConnections::closeClosing(Closing& conn) {
    ::close(conn.sock);
    conn.sock = INVALID_SOCKET;
}

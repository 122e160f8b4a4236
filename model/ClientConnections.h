// The real-time scheduler's TCP side: the listener, the connections still sending their
// request, the one the interface module answers, and those whose reply is going out.
#pragma once

#include <poll.h>
#include <sys/time.h>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platdep/sockets.h"

// How long connections may take, in seconds; all positive.
struct ConnectionLimits {
    double sendTimeout = 0;
    double silentGrace = 0;
    double connectionTimeout = 0;
};

// The interface module's receive buffer: the scheduler appends at data + *count and raises
// the count; the module consumes from the front.
struct ReceiveBuffer {
    char* data = nullptr;
    int size = 0;
    int* count = nullptr;
};

// Accepts every waiting client and reads their requests side by side, each into a buffer of
// its own as large as the interface module's; the module is handed one connection at a time,
// the first whose request header is complete (or whose buffer is full). Replies drain and
// connections linger beside the others, never in front of them.
class ClientConnections {
  public:
    // Connections still sending their request; beyond this the one idle longest gives way.
    static constexpr size_t MAX_PENDING_CONNECTIONS = 64;

    ClientConnections() = default;
    ~ClientConnections();
    ClientConnections(const ClientConnections&) = delete;
    ClientConnections& operator=(const ClientConnections&) = delete;

    // Binds the wildcard address on `port` (low 16 bits) and listens; errors are thrown.
    void listen(int port);
    // Closes the listener and every connection, without touching the receive buffer.
    void closeAll();
    void setLimits(const ConnectionLimits& newLimits) { limits = newLimits; }
    void setReceiveBuffer(const ReceiveBuffer& buffer) { inbox = buffer; }
    // While the module has not yet been handed the bytes already in its buffer, a full buffer
    // is no error: the connection's further bytes wait in the socket until it has seen them.
    void setDeliveryPending(bool undelivered) { deliveryPending = undelivered; }

    // Serves the sockets until bytes for the interface module arrive (true) or `deadline`
    // passes (false); looks at them at least once even when `deadline` has passed. Meanwhile
    // accepts, reads requests, sends the rest of replies, and closes connections whose time
    // is up. A stop request ends the wait early (false).
    bool serveUntil(const timeval& deadline);

    // Sends what the module's connection takes at once; the rest goes out while the
    // scheduler waits.
    void send(const char* buf, size_t numBytes);
    // The same for a reply in two parts, `head` then `body`, sent with one gathered write.
    void send(const char* head, size_t headBytes, const char* body, size_t bodyBytes);
    // The same for a reply held in the file `fd` (its first `numBytes`), sent with sendfile;
    // `sameBytes` holds them in memory too, for the part the socket does not take at once.
    void sendFile(int fd, size_t numBytes, const char* sameBytes);
    // Ends the module's connection; the socket closes once the reply is out.
    void closeForModule();

  private:
    // A connection whose request has not been handed to the module yet.
    struct Pending {
        SOCKET sock = INVALID_SOCKET;
        std::string bytes;
        timeval deadline{};      // the request must be complete and answered by then
        timeval graceEnd{};      // a silent connection may give way from here on
        timeval lastActivity{};  // acceptance or the last byte
        bool complete = false;   // header ended or buffer full: ready for the module
    };
    // A connection the module has closed: its reply drains, then it lingers.
    struct Closing {
        SOCKET sock = INVALID_SOCKET;
        std::string output;
        size_t sent = 0;
        timeval sendDeadline{};
        timeval lingerDeadline{};
        bool lingering = false;
        bool clientSentMore = false;  // bytes beyond what the module read: it lingers
    };
    // Which socket a poll entry stands for.
    enum class PollOwner { CURRENT, PENDING, CLOSING, LISTENER };

    bool hasCurrent() const { return current != INVALID_SOCKET; }
    bool hasPendingOutput() const { return pendingSent < pendingOutput.size(); }
    bool mayReadCurrent() const;
    bool mayAccept(const timeval& now) const;
    const Pending* evictionCandidate(const timeval& now) const;

    void buildPollSet(const timeval& now);
    void addToPollSet(SOCKET sock, short events, PollOwner owner, size_t index);
    timeval nextDeadline(const timeval& now) const;
    void enforceDeadlines(const timeval& now);
    bool serveReadySockets();
    void removeClosedEntries();

    bool promoteCompleteRequest();
    void acceptWaitingClients();
    void makeRoomForOne(const timeval& now);
    void pauseAccepting(int code);
    void readPending(Pending& conn);
    void closePending(Pending& conn, const char* logLine);

    bool serveCurrent(short revents);
    bool receiveIntoBuffer();
    long sendAvailable(SOCKET sock, std::initializer_list<std::string_view> parts);
    void flushPendingOutput();
    void onSendFailure();
    void endCurrent();
    void dropCurrent(const char* logLine);
    void discardBufferedBytes();

    void startClosing(Closing conn);
    void serveClosing(Closing& conn);
    void flushClosing(Closing& conn);
    void startLingering(Closing& conn);
    void closeClosing(Closing& conn);

    ConnectionLimits limits;
    ReceiveBuffer inbox;
    SOCKET listener = INVALID_SOCKET;
    timeval acceptResume{};         // accepting is paused until then after running out of resources
    bool shortOfResources = false;  // the last accept ran out of descriptors or memory
    timeval busyPollEnd{};          // until then the sockets are polled without sleeping

    // The connection the interface module reads and answers.
    SOCKET current = INVALID_SOCKET;
    bool deliveryPending = false;
    bool connBroken = false;  // a send failed; the rest of the reply is dropped
    timeval connDeadline{};   // it is closed at this moment unless the module closed it
    timeval sendDeadline{};
    std::string pendingOutput;  // bytes of the reply the connection has not taken yet
    size_t pendingSent = 0;     // how many of pendingOutput went out already

    std::vector<Pending> pending;
    std::vector<Closing> closing;

    std::vector<pollfd> pollSet;
    struct PollEntry {
        PollOwner owner;
        size_t index;
    };
    std::vector<PollEntry> pollEntries;
};

// The real-time scheduler's TCP side: the listener and the client connection, with reading
// into the interface module's buffer, the output queue, closing and lingering.
#pragma once

#include <poll.h>
#include <sys/time.h>

#include <cstddef>
#include <string>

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

class ClientConnections {
  public:
    ClientConnections() = default;
    ~ClientConnections();
    ClientConnections(const ClientConnections&) = delete;
    ClientConnections& operator=(const ClientConnections&) = delete;

    // Binds the wildcard address on `port` (low 16 bits) and listens; errors are thrown.
    void listen(int port);
    // Closes the listener and any connection, without touching the receive buffer.
    void closeAll();
    void setLimits(const ConnectionLimits& newLimits) { limits = newLimits; }
    void setReceiveBuffer(const ReceiveBuffer& buffer) { inbox = buffer; }

    // Serves the sockets until bytes for the interface module arrive (true) or `deadline`
    // passes (false); meanwhile accepts, sends the rest of a reply, and closes connections
    // whose time is up. A stop request ends the wait early (false).
    bool serveUntil(const timeval& deadline);

    // Sends what the connection takes at once; the rest goes out while the scheduler waits.
    void send(const char* buf, size_t numBytes);
    // Ends the connection for the interface module; the socket closes once the reply is out.
    void closeForModule();

  private:
    // What the open connection is doing.
    enum class ConnPhase {
        OPEN,       // the interface module reads and answers
        DRAINING,   // closed by the interface module, the reply still going out
        LINGERING,  // reply out and sending side shut; discarding input until the client closes
    };

    bool connected() const { return connSocket != INVALID_SOCKET; }
    bool openForModule() const { return connected() && connPhase == ConnPhase::OPEN; }
    bool hasPendingOutput() const { return pendingSent < pendingOutput.size(); }
    bool watchesListenerToo() const;

    int buildPollSet(pollfd* fds) const;
    timeval nextConnectionDeadline() const;
    bool serveReadySockets(const pollfd* fds, int numFds);
    void enforceConnectionDeadlines(const timeval& now);

    void acceptConnection();
    void onListenerReadable();
    bool receiveIntoBuffer();
    void discardLingeringInput();
    long sendAvailable(const char* data, size_t len);
    void flushPendingOutput();
    void onSendFailure();
    bool serveConnection(short revents);
    void startLingering();
    void endConnection();
    void dropConnection(const char* logLine);
    void discardBufferedBytes();

    ConnectionLimits limits;
    ReceiveBuffer inbox;
    SOCKET listener = INVALID_SOCKET;
    SOCKET connSocket = INVALID_SOCKET;

    // State of the open connection.
    ConnPhase connPhase = ConnPhase::OPEN;
    bool connSentBytes = false;  // the client has sent at least one byte
    bool connBroken = false;     // a send failed; the rest of the reply is dropped
    bool clientWaiting = false;  // another client waits while this one stays silent
    timeval connDeadline{};      // an open connection is closed at this moment
    timeval graceDeadline{};     // a silent connection yields to a waiting client from here on
    timeval sendDeadline{};
    timeval lingerDeadline{};
    std::string pendingOutput;  // bytes of the reply the connection has not taken yet
    size_t pendingSent = 0;     // how many of pendingOutput went out already
};

// Real-time scheduler: issues events no earlier than their wall-clock moment and, while it
// waits, serves one TCP connection whose bytes it hands to an interface module as events.
#pragma once

#include <poll.h>
#include <sys/time.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platdep/sockets.h"
#include "sim/kelvane.h"

extern cConfigOption* CFGID_SOCKETRTSCHEDULER_PORT;
extern cConfigOption* CFGID_SOCKETRTSCHEDULER_SEND_TIMEOUT;
extern cConfigOption* CFGID_SOCKETRTSCHEDULER_SILENT_GRACE;
extern cConfigOption* CFGID_SOCKETRTSCHEDULER_CONNECTION_TIMEOUT;
extern cConfigOption* CFGID_SOCKETRTSCHEDULER_LATENESS_REPORT;

// Counts lateness values in microseconds without allocating: exact below 64 µs, then 32
// buckets per doubling (at most 3 % too high), and the exact maximum.
class LatenessHistogram {
  public:
    void clear();
    void add(int64_t usec);
    // The smallest bucket bound that at least `share` of the values do not exceed.
    int64_t quantile(double share) const;
    int64_t max() const { return maxUsec; }
    uint64_t count() const { return total; }

  private:
    static constexpr int SUB_BITS = 5;
    static constexpr int64_t SUB_BUCKETS = int64_t{1} << SUB_BITS;
    // Values are capped at 2^40 µs (12 days); the maximum stays exact.
    static constexpr int MAX_VALUE_BITS = 40;
    static constexpr size_t BUCKET_COUNT =
        static_cast<size_t>((MAX_VALUE_BITS - SUB_BITS + 1) * SUB_BUCKETS);

    static size_t bucketOf(int64_t usec);
    static int64_t upperBoundOf(size_t bucket);

    std::array<uint64_t, BUCKET_COUNT> buckets{};
    uint64_t total = 0;
    int64_t maxUsec = 0;
};

class cSocketRTScheduler : public cScheduler {
  public:
    cSocketRTScheduler();
    ~cSocketRTScheduler() override;

    void startRun() override;
    void endRun() override;
    void executionResumed() override;
    cMessage* getNextEvent() override;

    virtual void setInterfaceModule(cModule* mod, cMessage* notifMsg, char* buf, int bufSize,
                                    int* nBytesPtr);
    // Sends what the connection takes at once; the rest goes out while the scheduler waits.
    virtual void sendBytes(const char* buf, size_t numBytes);
    // Ends the connection for the interface module; the socket closes once the reply is out.
    virtual void close();

  protected:
    // What the open connection is doing.
    enum class ConnPhase {
        OPEN,       // the interface module reads and answers
        DRAINING,   // closed by the interface module, the reply still going out
        LINGERING,  // reply out and sending side shut; discarding input until the client closes
    };

    virtual void setupListener();
    virtual bool receiveWithTimeout(long usec);
    virtual int receiveUntil(const timeval& targetTime);

    int port = 0;
    cModule* module = nullptr;
    cMessage* notificationMsg = nullptr;
    char* recvBuffer = nullptr;
    int recvBufferSize = 0;
    int* numBytesPtr = nullptr;
    timeval baseTime{};
    SOCKET listenerSocket;
    SOCKET connSocket;

    // Limits from the configuration, in seconds.
    double sendTimeout = 0;
    double silentGrace = 0;
    double connectionTimeout = 0;
    bool reportLateness = false;
    LatenessHistogram lateness;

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

  private:
    void readOptions();
    double readSeconds(cConfigOption* option);
    void closeSockets();
    void lowerTimerSlack();
    void recordLateness(const timeval& due, const timeval& now);
    void writeLatenessReport();

    bool connected() const { return connSocket != INVALID_SOCKET; }
    bool openForModule() const { return connected() && connPhase == ConnPhase::OPEN; }
    bool hasPendingOutput() const { return pendingSent < pendingOutput.size(); }
    bool watchesListenerToo() const;

    int buildPollSet(pollfd* fds) const;
    timeval nextConnectionDeadline() const;
    bool pollUntil(pollfd* fds, int numFds, const timeval& deadline);
    bool serveReadySockets(const pollfd* fds, int numFds);
    void enforceConnectionDeadlines(const timeval& now);

    void acceptConnection();
    void onListenerReadable();
    bool receiveIntoBuffer();
    void insertNotification();
    void discardLingeringInput();
    long sendAvailable(const char* data, size_t len);
    void flushPendingOutput();
    void onSendFailure();
    bool serveConnection(short revents);
    void startLingering();
    void endConnection();
    void dropConnection(const char* logLine);
    void discardBufferedBytes();
};

// Real-time scheduler: issues events no earlier than their wall-clock moment and, while it
// waits, serves one TCP connection whose bytes it hands to an interface module as events.
#pragma once

#include <poll.h>
#include <sys/time.h>

#include <cstddef>
#include <string>

#include "platdep/sockets.h"
#include "sim/kelvane.h"

extern cConfigOption* CFGID_SOCKETRTSCHEDULER_PORT;
extern cConfigOption* CFGID_SOCKETRTSCHEDULER_SEND_TIMEOUT;
extern cConfigOption* CFGID_SOCKETRTSCHEDULER_SILENT_GRACE;
extern cConfigOption* CFGID_SOCKETRTSCHEDULER_CONNECTION_TIMEOUT;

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

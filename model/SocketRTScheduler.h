// Real-time scheduler: issues events no earlier than their real-time moment and, while it
// waits, serves the TCP port whose bytes it hands to an interface module as events.
#pragma once

#include <sys/time.h>

#include <cstddef>

#include "model/ClientConnections.h"
#include "model/LatenessHistogram.h"
#include "sim/kelvane.h"

extern cConfigOption* CFGID_SOCKETRTSCHEDULER_PORT;
extern cConfigOption* CFGID_SOCKETRTSCHEDULER_SEND_TIMEOUT;
extern cConfigOption* CFGID_SOCKETRTSCHEDULER_SILENT_GRACE;
extern cConfigOption* CFGID_SOCKETRTSCHEDULER_CONNECTION_TIMEOUT;
extern cConfigOption* CFGID_SOCKETRTSCHEDULER_LATENESS_REPORT;

// The run policy: ties simulation time to the monotonic clock (RealTimeClock), lets the
// connection handling (ClientConnections) serve the port while it waits, and records its own
// lateness (LatenessHistogram).
class cSocketRTScheduler : public cScheduler {
  public:
    cSocketRTScheduler() = default;
    ~cSocketRTScheduler() override = default;

    void startRun() override;
    void endRun() override;
    void executionResumed() override;
    cMessage* getNextEvent() override;
    // How long the next event is overdue: the model is slower than real time.
    double secondsBehind() const override;
    // While paused: serves the port; bytes for the interface module are handed over at once.
    cMessage* servePaused(long usec) override;

    virtual void setInterfaceModule(cModule* mod, cMessage* notifMsg, char* buf, int bufSize,
                                    int* nBytesPtr);
    // Sends what the connection takes at once; the rest goes out while the scheduler waits.
    virtual void sendBytes(const char* buf, size_t numBytes);
    // The same for a reply kept in two buffers, `head` then `body`: no copy joins them.
    virtual void sendBytes(const char* head, size_t headBytes, const char* body, size_t bodyBytes);
    // The same for a reply held in the file `fd` and in memory at `sameBytes`: sent from the
    // file, without copying it from user memory.
    virtual void sendFile(int fd, size_t numBytes, const char* sameBytes);
    // Ends the connection for the interface module; the socket closes once the reply is out.
    virtual void close();

  protected:
    // How a wait for an event's moment ended.
    enum class ReceiveResult {
        BYTES_ARRIVED,  // the notification message was inserted
        TIME_REACHED,   // the moment came without bytes
        STOP,           // the run is to stop
    };

    virtual void setupListener();
    virtual bool receiveWithTimeout(long usec);
    virtual ReceiveResult receiveUntil(const timeval& targetTime);

    int port = 0;
    cModule* module = nullptr;
    cMessage* notificationMsg = nullptr;
    char* recvBuffer = nullptr;
    int recvBufferSize = 0;
    int* numBytesPtr = nullptr;
    // The moment of simulation time 0, on the monotonic clock of RealTimeClock::now().
    timeval baseTime{};
    ClientConnections connections;
    timeval lastPortLook{};      // when the port was last served
    long spinWholeWaitUsec = 0;  // final waits up to this long are spun, not slept

    bool reportLateness = false;
    LatenessHistogram lateness;

  private:
    void readOptions();
    double readSeconds(cConfigOption* option);
    void recordLateness(const timeval& due, const timeval& now);
    void writeLatenessReport();
    void insertNotification();
};

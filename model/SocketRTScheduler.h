// Real-time scheduler: issues events no earlier than their wall-clock moment and, while it
// waits, serves one TCP connection whose bytes it hands to an interface module as events.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <string>

#include "sim/kelvane.h"

extern cConfigOption* CFGID_SOCKETRTSCHEDULER_PORT;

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
    virtual void sendBytes(const char* buf, size_t numBytes);
    virtual void close();

protected:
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
    int listenerSocket;
    int connSocket;
};

// An event-driven module: handles messages, schedules and cancels its own, sends directly.
#pragma once

#include "sim/SimTime.h"
#include "sim/cModule.h"

class cMessage;
class cGate;
class cSimulation;

class cSimpleModule : public cModule {
  public:
    // Only event-driven modules are supported: a stack size other than 0 is an error.
    explicit cSimpleModule(unsigned stackSize = 0);

    // Called for every message delivered to this module. The default raises an error: a module
    // type that expects messages must override it.
    virtual void handleMessage(cMessage* msg);

    // Delivers msg back to this module at t. Errors: t before the current simulation time, a
    // message that is already scheduled, a message owned by another module.
    void scheduleAt(SimTime t, cMessage* msg);
    // Takes a scheduled message out of the future-event set; returns it (null stays null).
    cMessage* cancelEvent(cMessage* msg);
    // Cancels (if scheduled) and deletes; null is accepted and does nothing.
    void cancelAndDelete(cMessage* msg);
    // Hands msg to the gate's module at the current simulation time, with no delay. The
    // receiving module becomes the owner on delivery.
    void sendDirect(cMessage* msg, cGate* toGate);
    void sendDirect(cMessage* msg, cModule* toModule, const char* gateName);

  private:
    // A message handed to scheduleAt() or sendDirect() must be non-null, not scheduled and not
    // another module's, and this module must be part of a simulation.
    bool isSendable(const cMessage* msg) const;
    // Raises the error that names the failed condition.
    void checkMessage(const char* operation, cMessage* msg) const;
};

// Event-driven modules: self-messages, cancelling and direct sends.
#include "sim/cSimpleModule.h"

#include "sim/cGate.h"
#include "sim/cMessage.h"
#include "sim/cRuntimeError.h"
#include "sim/cSimulation.h"

// Puts messages into the simulation's future-event set and takes them out again. scheduleAt() and
// sendDirect() first ask isSendable(); when it says no, checkMessage() goes through the same
// conditions one by one and throws for the first that fails. The message then gets its arrival
// module, gate and time before it is inserted.
cSimpleModule::cSimpleModule(unsigned stackSize) {
    if (stackSize != 0)
        throw cRuntimeError(
            "cSimpleModule: stack size %u requested, but only event-driven modules (stack size 0) "
            "are supported",
            stackSize);
    simple_ = true;
}

void cSimpleModule::handleMessage(cMessage* msg) {
    std::string name = msg ? msg->getName() : "";
    // The handler owns the message it is given, so it is deleted before error() throws; its name
    // was copied above because the text still needs it.
    delete msg;
    error("Module type %s receives message '%s' but does not override handleMessage()",
          getClassName(), name.c_str());
}

void cSimpleModule::checkMessage(const char* operation, cMessage* msg) const {
    if (!getSimulation())
        error("%s: module '%s' is not part of a simulation", operation, getFullPath().c_str());
    // The checks below dereference the message, so this one has to precede them.
    if (!msg) error("%s: the message is null", operation);
    if (msg->isScheduled())
        error("%s: message '%s' is already scheduled (arrival at t=%ss); cancel it first",
              operation, msg->getName(), msg->getArrivalTime().str().c_str());
    cModule* owner = msg->getOwner();
    if (owner && owner != this)
        error("%s: message '%s' belongs to module '%s', not to '%s'", operation, msg->getName(),
              owner->getFullPath().c_str(), getFullPath().c_str());
}

// The checks are cheap compares on the hot path; which one failed is worked out off it.
inline bool cSimpleModule::isSendable(const cMessage* msg) const {
    // A message without an owner is accepted from any module.
    return getSimulation() && msg && !msg->isScheduled() &&
           (!msg->getOwner() || msg->getOwner() == this);
}

void cSimpleModule::scheduleAt(SimTime t, cMessage* msg) {
    if (!isSendable(msg)) checkMessage("scheduleAt()", msg);
    cSimulation* sim = getSimulation();
    SimTime now = sim->getSimTime();
    // A time equal to now is allowed: at t=5s, scheduling for 5s works and 4.9s is an error.
    if (t < now)
        error(
            "scheduleAt(): cannot schedule message '%s' at t=%ss: that is in the past (now t=%ss)",
            msg->getName(), t.str().c_str(), now.str().c_str());
    msg->setOwner(this);
    // Gate -1 marks an arrival through no gate, since real gate ids start at 0.
    msg->setArrival(this, -1, t);
    sim->getFES().insert(msg);
}

cMessage* cSimpleModule::cancelEvent(cMessage* msg) {
    if (msg && msg->isScheduled()) {
        cSimulation* sim = getSimulation();
        // An unscheduled message never gets here, so a failed remove() means it is scheduled
        // somewhere other than this set.
        if (!sim || !sim->getFES().remove(msg))
            error("cancelEvent(): message '%s' is not in this simulation's future-event set",
                  msg->getName());
    }
    return msg;
}

void cSimpleModule::cancelAndDelete(cMessage* msg) {
    // A scheduled message takes itself out of the event set when deleted.
    delete msg;
}

void cSimpleModule::sendDirect(cMessage* msg, cGate* toGate) {
    if (!isSendable(msg)) checkMessage("sendDirect()", msg);
    cSimulation* sim = getSimulation();
    if (!toGate)
        error("sendDirect(): the destination gate of message '%s' is null", msg->getName());
    // Unlike scheduleAt(), this leaves the owner as it is; cSimulation::deliver() sets the
    // receiving module as owner.
    msg->setArrival(toGate->getOwnerModule(), toGate->getId(), sim->getSimTime());
    sim->getFES().insert(msg);
}

void cSimpleModule::sendDirect(cMessage* msg, cModule* toModule, const char* gateName) {
    if (!toModule)
        error("sendDirect(): the destination module of message '%s' is null",
              msg ? msg->getName() : "");
    // gate() throws for an unknown name before the message itself is checked in the other
    // overload.
    sendDirect(msg, toModule->gate(gateName));
}

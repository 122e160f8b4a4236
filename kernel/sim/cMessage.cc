// Messages and events.
#include "sim/cMessage.h"

#include "sim/cMessageHeap.h"
#include "sim/cModule.h"
#include "sim/cSimulation.h"

// Ties messages to the active simulation, which supplies the owner and resolves module ids, both
// null without one.
cMessage::cMessage(const char* name, short kind) : cObject(name), kind_(kind) {
    cSimulation* sim = cSimulation::getActiveSimulation();
    owner_ = sim ? sim->getContextModule() : nullptr;
}

cMessage::~cMessage() {
    // The set's entry loses its pointer here, so it cannot hand out a deleted message.
    if (heap_ && scheduled_) heap_->remove(this);
}

void cMessage::setArrival(int moduleId, int gateId, SimTime t) {
    cSimulation* sim = cSimulation::getActiveSimulation();
    setArrival(sim ? sim->getModule(moduleId) : nullptr, gateId, t);
}

int cMessage::getArrivalModuleId() const {
    return arrivalModule_ ? arrivalModule_->getId() : -1;
}

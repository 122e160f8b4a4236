// The as-fast-as-possible scheduler: the next event is simply the head of the event set.
#include "sim/cFastScheduler.h"

#include "sim/Registration.h"
#include "sim/cSimulation.h"

REGISTER_CLASS(cFastScheduler)
extern const bool cFastSchedulerRegistered = true;  // referred to by the start-up chain

cMessage* cFastScheduler::getNextEvent() {
    return sim->getFES().peekFirst();
}

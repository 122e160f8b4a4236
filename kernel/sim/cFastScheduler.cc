// The as-fast-as-possible scheduler: the next event is simply the head of the event set.
#include "sim/cFastScheduler.h"

#include "sim/Registration.h"
#include "sim/cSimulation.h"

// cSimulation refers to this class's type information, so this registration is always linked
// in with the kernel library.
REGISTER_CLASS(cFastScheduler)

cMessage* cFastScheduler::getNextEvent() {
    return sim->getFES().peekFirst();
}

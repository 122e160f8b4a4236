// Builds small networks in code for unit tests.
#include "TestNetwork.h"

// Wraps the life of one simulation: the constructor makes it active, the test then adds modules
// and calls start(), runUntil() processes events, and finish() ends the run and deletes the
// modules. The destructor calls finish() itself, so a test may leave it out.
TestNetwork::TestNetwork(uint32_t seed) {
    ExecuteOnStartup::executeAll();
    SimTime::resetScale();
    SimTime::setScaleExp(SimTime::DEFAULT_SCALE_EXP);
    sim_ = std::make_unique<cSimulation>(&env_);
    cSimulation::setActiveSimulation(sim_.get());
    sim_->seedRNGs(seed);
}

TestNetwork::~TestNetwork() {
    // The modules go first, while their simulation still exists and is the active one; finish()
    // does nothing once sim_ is null.
    finish();
    sim_.reset();
    cSimulation::setActiveSimulation(nullptr);
}

cModule* TestNetwork::createSystemModule(const char* type, const char* name) {
    cModule* m = *type ? check_and_cast<cModule*>(cObjectFactory::createOne(type)) : new cModule();
    m->setNameAndIndex(name, 0, -1);
    sim_->registerModule(m);
    sim_->setSystemModule(m);
    return m;
}

cModule* TestNetwork::createModule(const char* type, const char* name, cModule* parent, int index,
                                   int vectorSize) {
    cModule* m = check_and_cast<cModule*>(cObjectFactory::createOne(type));
    m->setNameAndIndex(name, index < 0 ? 0 : index, index < 0 ? -1 : vectorSize);
    parent->insertSubmodule(m);
    sim_->registerModule(m);
    return m;
}

void TestNetwork::setScheduler(const char* className) {
    setScheduler(check_and_cast<cScheduler*>(cObjectFactory::createOne(className)));
}

void TestNetwork::setScheduler(cScheduler* scheduler) {
    sim_->setScheduler(scheduler);
}

void TestNetwork::start() {
    sim_->callStartRun();
    // Set before the modules initialise, so that finish() still calls endRun when one of them
    // throws.
    started_ = true;
    sim_->callInitialize();
}

void TestNetwork::runUntil(SimTime until, long maxEvents) {
    for (long i = 0; i < maxEvents; ++i) {
        cMessage* next = sim_->getFES().peekFirst();
        // Looking before running leaves a later event in the queue for the next call. An event
        // exactly at `until` still runs.
        if (next && next->getArrivalTime() > until) return;
        if (!sim_->doOneEvent()) return;
    }
}

void TestNetwork::finish() {
    if (finished_ || !sim_) return;
    // Set before the calls below, so a throw from them does not make the destructor repeat them.
    finished_ = true;
    if (started_) sim_->callEndRun();
    sim_->deleteNetwork();
}

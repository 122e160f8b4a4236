// The simulation: network registry, event loop, lifecycle of a run and random numbers.
#include "sim/cSimulation.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <typeinfo>

#include "sim/cEnvir.h"
#include "sim/cFastScheduler.h"
#include "sim/cMessage.h"
#include "sim/cModule.h"
#include "sim/cRuntimeError.h"
#include "sim/cSimpleModule.h"

cSimulation* cSimulation::active_ = nullptr;

namespace {
constexpr uint32_t DEFAULT_SEED = 1;
}  // namespace

cSimulation::cSimulation(cEnvir* envir) : envir_(envir), modules_(1, nullptr) {
    seedRNGs(DEFAULT_SEED);
}

cSimulation::~cSimulation() {
    // A run torn down without callEndRun() (an error on the way) still gets its endRun()
    // while the modules exist; an error from it must not escape a destructor.
    try {
        callEndRun();
    } catch (...) {
    }
    deleteNetwork();
    scheduler_.reset();
    fes_.clear();
    if (active_ == this) active_ = nullptr;
}

cEnvir* cSimulation::getActiveEnvir() {
    return active_ ? active_->envir_ : nullptr;
}

void cSimulation::registerModule(cModule* module) {
    if (!module) throw cRuntimeError("cSimulation: cannot register a null module");
    if (module->simulation_)
        throw cRuntimeError("cSimulation: module '%s' is already registered (id %d)",
                            module->getFullPath().c_str(), module->id_);
    module->id_ = static_cast<int>(modules_.size());
    module->simulation_ = this;
    modules_.push_back(module);
    networkChanged();
}

void cSimulation::deregisterModule(cModule* module) {
    int id = module->id_;
    if (id > 0 && static_cast<size_t>(id) < modules_.size() &&
        modules_[static_cast<size_t>(id)] == module)
        modules_[static_cast<size_t>(id)] = nullptr;
    if (systemModule_ == module) systemModule_ = nullptr;
    if (contextModule_ == module) contextModule_ = nullptr;
    module->simulation_ = nullptr;
    networkChanged();
}

void cSimulation::setSystemModule(cModule* module) {
    systemModule_ = module;
    networkChanged();
}

cModule* cSimulation::getModule(int id) const {
    if (id <= 0 || static_cast<size_t>(id) >= modules_.size()) return nullptr;
    return modules_[static_cast<size_t>(id)];
}

namespace {
constexpr size_t MAX_INDEX_DIGITS = 9;
// Paths remembered at most; beyond, the memory starts again (a model that looks up ever new
// paths gains nothing from it).
constexpr size_t MAX_PATHS_FOUND = 4096;

// One element of a path: "AMobile[3]" gives name "AMobile" and index 3; "Net" gives index -1.
// Views into the path, so that a lookup allocates nothing.
bool parsePathElement(std::string_view element, std::string_view& name, int& index) {
    size_t bracket = element.find('[');
    if (bracket == std::string_view::npos) {
        name = element;
        index = -1;
        return !name.empty();
    }
    if (bracket == 0 || element.back() != ']' || bracket + 2 >= element.size()) return false;
    name = element.substr(0, bracket);
    std::string_view digits = element.substr(bracket + 1, element.size() - bracket - 2);
    if (digits.size() > MAX_INDEX_DIGITS ||
        digits.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    std::from_chars(digits.data(), digits.data() + digits.size(), index);
    return true;
}
}  // namespace

cModule* cSimulation::getModuleByPath(const char* path) const {
    if (!path || !*path || !systemModule_) return nullptr;
    auto found = pathsFound_.find(std::string_view(path));
    if (found != pathsFound_.end()) return found->second;
    cModule* module = findModuleByPath(path);
    if (module) {
        if (pathsFound_.size() >= MAX_PATHS_FOUND) pathsFound_.clear();
        pathsFound_.emplace(path, module);
    }
    return module;
}

cModule* cSimulation::findModuleByPath(std::string_view rest) const {
    cModule* module = nullptr;
    for (;;) {
        size_t dot = rest.find('.');
        std::string_view name;
        int index = -1;
        if (!parsePathElement(rest.substr(0, dot), name, index)) return nullptr;
        if (!module) {
            bool matches =
                systemModule_->hasName(name) &&
                (index < 0 ? !systemModule_->isVector()
                           : systemModule_->isVector() && systemModule_->getIndex() == index);
            if (!matches) return nullptr;
            module = systemModule_;
        } else {
            module = module->getSubmodule(name, index);
            if (!module) return nullptr;
        }
        if (dot == std::string_view::npos) return module;
        rest.remove_prefix(dot + 1);
    }
}

void cSimulation::setScheduler(cScheduler* scheduler) {
    scheduler_.reset(scheduler);
    // Only the exact class: a subclass may override getNextEvent().
    fastScheduler_ = scheduler && typeid(*scheduler) == typeid(cFastScheduler);
    if (scheduler) scheduler->setSimulation(this);
}

void cSimulation::seedRNGs(uint32_t seed) {
    rngs_.clear();
    for (int k = 0; k < NUM_RNGS; ++k) rngs_.emplace_back(seed + static_cast<uint32_t>(k));
}

void cSimulation::callStartRun() {
    if (!scheduler_) throw cRuntimeError("cSimulation: cannot start the run: no scheduler is set");
    runStarted_ = true;
    scheduler_->startRun();
}

void cSimulation::callInitialize() {
    if (systemModule_) systemModule_->callInitialize();
    contextModule_ = nullptr;
}

cSimulation::RunResult cSimulation::run() {
    RunResult result = RunResult::SCHEDULER_STOP;
    while (doOneEvent(&result)) {
    }
    return result;
}

bool cSimulation::doOneEvent(RunResult* result) {
    // A plain flag read: cheap enough to do before every event.
    if (envir_ && envir_->isStopRequested()) {
        if (result) *result = RunResult::STOP_REQUESTED;
        return false;
    }
    if (envir_) envir_->beforeEvent();
    if (!scheduler_) throw cRuntimeError("cSimulation: cannot run: no scheduler is set");
    cMessage* msg = fastScheduler_ ? fes_.peekFirst() : scheduler_->getNextEvent();
    if (!msg) {
        if (result) *result = RunResult::SCHEDULER_STOP;
        return false;
    }
    if (!timeLimit_.isZero() && msg->getArrivalTime() > timeLimit_) {
        if (result) *result = RunResult::TIME_LIMIT;
        return false;
    }
    // The fast scheduler's event is the head by construction.
    if (!fastScheduler_ && fes_.peekFirst() != msg) notHeadError(msg);
    fes_.removeFirst();
    deliver(msg);
    return true;
}

void cSimulation::notHeadError(cMessage* msg) {
    throw cRuntimeError(
        "cSimulation: the scheduler returned message '%s', which is not the first event of the "
        "future-event set",
        msg->getName());
}

void cSimulation::deliverNow(cMessage* msg) {
    msg->setArrival(msg->getArrivalModule(), msg->getArrivalGateId(), simTime_);
    deliver(msg);
}

void cSimulation::deliver(cMessage* msg) {
    // A scheduler may stamp an event slightly before the current time; time never goes back,
    // so such an event is delivered now.
    if (msg->getArrivalTime() > simTime_)
        simTime_ = msg->getArrivalTime();
    else if (msg->getArrivalTime() < simTime_)
        msg->setArrival(msg->getArrivalModule(), msg->getArrivalGateId(), simTime_);
    ++eventNumber_;
    cModule* module = msg->getArrivalModule();
    if (!module || !module->isSimple()) {
        std::string name = msg->getName();
        std::string where =
            module ? "compound module '" + module->getFullPath() + "'" : "no module";
        delete msg;
        throw cRuntimeError("cSimulation: cannot deliver message '%s' to %s", name.c_str(),
                            where.c_str());
    }
    msg->setOwner(module);
    contextModule_ = module;
    static_cast<cSimpleModule*>(module)->handleMessage(msg);
    contextModule_ = nullptr;
}

void cSimulation::callEndRun() {
    if (!runStarted_) return;
    runStarted_ = false;
    if (scheduler_) scheduler_->endRun();
}

void cSimulation::addRunEndListener(cRunEndListener* listener) {
    if (std::find(runEndListeners_.begin(), runEndListeners_.end(), listener) ==
        runEndListeners_.end())
        runEndListeners_.push_back(listener);
}

void cSimulation::removeRunEndListener(cRunEndListener* listener) {
    std::erase(runEndListeners_, listener);
}

void cSimulation::notifyRunEnded(cRunEndListener::RunEnd how) {
    // Taken first: a listener may remove itself, and no listener hears twice.
    std::vector<cRunEndListener*> listeners;
    listeners.swap(runEndListeners_);
    for (cRunEndListener* listener : listeners) listener->runEnded(how);
}

void cSimulation::deleteNetwork() {
    delete systemModule_;  // the whole tree; each module deregisters itself
    systemModule_ = nullptr;
    // Modules registered outside the tree (a builder that failed half-way).
    for (size_t id = modules_.size(); id-- > 1;) {
        cModule* module = modules_[id];
        if (module && !module->getParentModule()) delete module;
    }
    // Anything still in a slot was a child of a module deleted above; nothing is left.
    modules_.assign(1, nullptr);
    runEndListeners_.clear();
    fes_.clear();
    simTime_ = SimTime();
    eventNumber_ = 0;
    contextModule_ = nullptr;
}

double dblrand() {
    cSimulation* sim = cSimulation::getActiveSimulation();
    if (!sim) throw cRuntimeError("dblrand(): there is no active simulation");
    std::mt19937& rng = sim->getRNG(0);
    // 53 random bits: uniform in [0, 1), never 1.
    uint32_t high = rng() >> 5;
    uint32_t low = rng() >> 6;
    return (high * 67108864.0 + low) * (1.0 / 9007199254740992.0);
}

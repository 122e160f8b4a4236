// Modules: identity, hierarchy, parameters, gates, display string and initialisation.
#include "sim/cModule.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "sim/Registration.h"
#include "sim/cEnvir.h"
#include "sim/cRuntimeError.h"
#include "sim/cSimulation.h"

// A plain compound module type, so that network descriptions can name it.
REGISTER_MODULE_TYPE(cModule)
extern const bool cModuleRegistered = true;  // referred to by the start-up chain

cModule::cModule() : displayString_(this) {}

cModule::~cModule() {
    // Children go first, newest first; each is unlinked before it is deleted so that its own
    // destructor does not search this list.
    while (!submodules_.empty()) {
        cModule* child = submodules_.back();
        submodules_.pop_back();
        child->parent_ = nullptr;
        delete child;
    }
    // Still set only when this module is deleted directly: a parent's destructor clears it first,
    // so the search is skipped there.
    if (parent_) {
        auto& siblings = parent_->submodules_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
        // A child never registered was still found by path through its parent.
        if (parent_->simulation_) parent_->simulation_->networkChanged();
    }
    // By now the submodules are gone, each having deregistered itself in its own destructor.
    if (simulation_) simulation_->deregisterModule(this);
}

std::string cModule::getFullName() const {
    // A vector element named "host" with index 2 gives "host[2]"; a scalar gives plain "host".
    if (!isVector()) return cObject::getFullName();
    return cObject::getFullName() + "[" + std::to_string(index_) + "]";
}

std::string cModule::getFullPath() const {
    // Recurses up to the module without a parent, whose name starts the path, e.g.
    // "net.host[2].app".
    return parent_ ? parent_->getFullPath() + "." + getFullName() : getFullName();
}

cModule* cModule::getSubmodule(const char* name, int index) const {
    if (!name) return nullptr;
    return getSubmodule(std::string_view(name), index);
}

cModule* cModule::getSubmodule(std::string_view name, int index) const {
    for (cModule* child : submodules_) {
        if (!child->hasName(name)) continue;
        // A negative index matches only a scalar, any other only a vector element. So index 0 does
        // not find a scalar "host", although setNameAndIndex() stores 0 as a scalar's index too.
        if (index < 0 ? !child->isVector() : (child->isVector() && child->index_ == index))
            return child;
    }
    return nullptr;
}

const cPar* cModule::findPar(const char* name) const {
    if (!name) return nullptr;
    for (const auto& p : params_)
        if (std::strcmp(p->getName(), name) == 0) return p.get();
    return nullptr;
}

cPar& cModule::par(const char* name) {
    // The const overload does the lookup and throws when nothing is found. Casting the const away
    // is valid because this overload is called on a non-const module.
    return const_cast<cPar&>(static_cast<const cModule*>(this)->par(name));
}

const cPar& cModule::par(const char* name) const {
    const cPar* p = findPar(name);
    if (!p)
        throw cRuntimeError("Module '%s' has no parameter '%s'", getFullPath().c_str(),
                            name ? name : "");
    return *p;
}

bool cModule::hasPar(const char* name) const {
    return findPar(name) != nullptr;
}

cGate* cModule::findGate(const char* name) const {
    if (!name) return nullptr;
    for (const auto& g : gates_)
        if (std::strcmp(g->getName(), name) == 0) return g.get();
    return nullptr;
}

cGate* cModule::gate(const char* name) {
    cGate* g = findGate(name);
    if (!g)
        throw cRuntimeError("Module '%s' has no gate '%s'", getFullPath().c_str(),
                            name ? name : "");
    return g;
}

bool cModule::hasGate(const char* name) const {
    return findGate(name) != nullptr;
}

cGate* cModule::gate(int id) const {
    // An id is the gate's position in gates_, as addGate() assigns it. An id out of range gives
    // null, whereas the lookup by name throws.
    if (id < 0 || static_cast<size_t>(id) >= gates_.size()) return nullptr;
    return gates_[static_cast<size_t>(id)].get();
}

void cModule::bubble(const char* text) {
    // A module outside a simulation uses the active environment; with no environment at all the
    // bubble is dropped.
    cEnvir* envir = simulation_ ? simulation_->getEnvir() : cSimulation::getActiveEnvir();
    if (envir) envir->bubble(this, text ? text : "");
}

void cModule::error(const char* format, ...) const {
    va_list args;
    va_start(args, format);
    std::string text = formatText(format, args);
    // Must come before the throw, which leaves the function at once.
    va_end(args);
    throw cRuntimeError(text);
}

void cModule::callInitialize() {
    cSimulation* sim = simulation_ ? simulation_ : cSimulation::getActiveSimulation();
    cModule* previous = sim ? sim->getContextModule() : nullptr;
    // Messages created in initialize() take the context module as their owner, so it has to be
    // this module before the call.
    if (sim) sim->setContextModule(this);
    initialize();
    // Copied: an initialize() may add submodules (not typical, but harmless here).
    std::vector<cModule*> children = submodules_;
    // Parents initialise before their children, depth first and in insertion order. Each child
    // puts the context back to this module when it returns.
    for (cModule* child : children) child->callInitialize();
    if (sim) sim->setContextModule(previous);
}

void cModule::setNameAndIndex(const char* name, int index, int vectorSize) {
    // A negative size means a scalar, and the index is then ignored. A size of 3 accepts 0 to 2,
    // and a size of 0 accepts no index. The check precedes setName(), so a rejected call changes
    // nothing.
    if (vectorSize >= 0 && (index < 0 || index >= vectorSize))
        throw cRuntimeError("Module '%s': index %d is out of range for a vector of size %d",
                            name ? name : "", index, vectorSize);
    setName(name);
    index_ = vectorSize >= 0 ? index : 0;
    vectorSize_ = vectorSize;
    // The index is part of the full path, so a new index counts as a change even under the same
    // name.
    if (simulation_) simulation_->networkChanged();
}

void cModule::nameChanged() {
    if (simulation_) simulation_->networkChanged();
}

void cModule::insertSubmodule(cModule* child) {
    if (!child)
        throw cRuntimeError("Module '%s': cannot insert a null submodule", getFullPath().c_str());
    // Checked before anything is modified, so a failed insertion leaves both modules as they were.
    // A module has one parent at most, since that parent's destructor deletes it.
    if (child->parent_)
        throw cRuntimeError("Module '%s' is already a submodule of '%s'",
                            child->getFullPath().c_str(), child->parent_->getFullPath().c_str());
    if (child == this)
        throw cRuntimeError("Module '%s' cannot be its own submodule", getFullPath().c_str());
    child->parent_ = this;
    submodules_.push_back(child);
    if (simulation_) simulation_->networkChanged();
}

cPar& cModule::addPar(const char* name) {
    if (!name || !*name)
        throw cRuntimeError("Module '%s': a parameter needs a name", getFullPath().c_str());
    // Adding a name twice returns the existing parameter with its value untouched, unlike
    // addGate(), which throws.
    if (const cPar* existing = findPar(name)) return const_cast<cPar&>(*existing);
    params_.push_back(std::make_unique<cPar>(name, this));
    // Each parameter is allocated separately, so this reference stays valid when params_ grows.
    return *params_.back();
}

cGate* cModule::addGate(const char* name) {
    if (!name || !*name)
        throw cRuntimeError("Module '%s': a gate needs a name", getFullPath().c_str());
    if (findGate(name))
        throw cRuntimeError("Module '%s' already has a gate '%s'", getFullPath().c_str(), name);
    // The size before the push becomes the id: 0 for the first gate, 1 for the second. gate(int)
    // relies on ids matching positions, so gates must only be appended.
    gates_.push_back(std::make_unique<cGate>(name, this, static_cast<int>(gates_.size())));
    return gates_.back().get();
}

// A module's scalar input gate.
#include "sim/cGate.h"

#include "sim/cModule.h"

// Keeps a gate's owner and id, and prefixes the owner's path, as in "net.host.in".
cGate::cGate(const char* name, cModule* owner, int id) : cObject(name), owner_(owner), id_(id) {}

std::string cGate::getFullPath() const {
    return owner_ ? owner_->getFullPath() + "." + getFullName() : getFullName();
}

// An ordered, name-indexed list of registered objects.
#include "sim/cRegistrationList.h"

#include "sim/cRuntimeError.h"

// Keeps an owning list in registration order beside a name index of plain pointers; add() takes
// ownership before its checks, so an object refused for a duplicate name is deleted as the error
// leaves.
void cRegistrationList::add(cObject* obj) {
    std::unique_ptr<cObject> owned(obj);
    if (!obj)
        throw cRuntimeError("Cannot add a null object to the registration list '%s'",
                            name_.c_str());
    std::string name = obj->getName();
    if (byName_.count(name))
        throw cRuntimeError(
            "Cannot register \"%s\" in the registration list '%s': that name is already registered",
            name.c_str(), name_.c_str());
    byName_.emplace(name, obj);
    items_.push_back(std::move(owned));
}

cObject* cRegistrationList::find(const char* name) const {
    // A std::string key cannot be built from null.
    if (!name) return nullptr;
    auto it = byName_.find(name);
    return it == byName_.end() ? nullptr : it->second;
}

// Factories of registered classes and module types.
#include "sim/cObjectFactory.h"

#include "sim/cGlobalRegistrationList.h"
#include "sim/cRuntimeError.h"

// Creates objects by class name: the static createOne() has find() look the name up in the
// registration list, then runs that factory's creation function.
cObjectFactory::cObjectFactory(const char* name, CreateFunc create, const char* kind)
    : cObject(name), create_(create), hasKind_(kind != nullptr), kind_(kind ? kind : "") {}

cObjectFactory* cObjectFactory::find(const char* className) {
    // The cast also gives null for a listed object that is not a factory, so one null check covers
    // both cases.
    return dynamic_cast<cObjectFactory*>(classes.getInstance()->find(className));
}

cObject* cObjectFactory::createOne(const char* className) {
    cObjectFactory* factory = find(className);
    if (!factory)
        throw cRuntimeError(
            "Class \"%s\" not found: no class or module type of that name is registered",
            className ? className : "");
    return factory->createOne();
}

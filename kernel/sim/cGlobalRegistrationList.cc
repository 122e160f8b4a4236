// Process-wide registration lists, created on first use.
#include "sim/cGlobalRegistrationList.h"

// Defines the two lists; getInstance() allocates a list on its first call, and the destructor
// frees it with its owner.
cGlobalRegistrationList classes("classes");
cGlobalRegistrationList configOptions("configOptions");

cGlobalRegistrationList::~cGlobalRegistrationList() {
    delete list_;
    list_ = nullptr;
}

cRegistrationList* cGlobalRegistrationList::getInstance() {
    if (!list_) list_ = new cRegistrationList(name_);
    return list_;
}

// An unusable option value found by a component, with the option's name kept apart.
#include "sim/cOptionValueError.h"

cOptionValueError::cOptionValueError(const std::string& owner, const std::string& optionName,
                                     const std::string& reason)
    : cRuntimeError(owner + ": " + reason), option_(optionName), reason_(reason) {}

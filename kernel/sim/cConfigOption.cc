// Descriptors of configuration options.
#include "sim/cConfigOption.h"

#include "sim/cGlobalRegistrationList.h"

// Copies its texts into strings and keeps a flag beside the unit and the default, because a string
// cannot tell null from "" and the getters must return null for an absent one. Options are found
// by name through `configOptions`, once registered there.
cConfigOption::cConfigOption(const char* name, bool isGlobal, Type type, const char* unit,
                             const char* defaultValue, const char* description)
    : cObject(name),
      global_(isGlobal),
      type_(type),
      hasUnit_(unit != nullptr),
      unit_(unit ? unit : ""),
      hasDefault_(defaultValue != nullptr),
      default_(defaultValue ? defaultValue : ""),
      description_(description ? description : "") {}

const char* cConfigOption::getTypeName(Type type) {
    switch (type) {
        case CFG_BOOL:
            return "bool";
        case CFG_INT:
            return "int";
        case CFG_DOUBLE:
            return "double";
        case CFG_STRING:
            return "string";
        case CFG_FILENAME:
            return "filename";
    }
    return "unknown";
}

cConfigOption* cConfigOption::find(const char* name) {
    // The cast yields null both for an unknown name and for an object of another class.
    return dynamic_cast<cConfigOption*>(configOptions.getInstance()->find(name));
}

// Descriptor of a configuration option: name, scope, type, unit, default text, description.
#pragma once

#include <string>

#include "sim/cObject.h"

class cConfigOption : public cObject {
  public:
    enum Type { CFG_BOOL, CFG_INT, CFG_DOUBLE, CFG_STRING, CFG_FILENAME };

    // unit and defaultValue may be null (no unit, no default).
    cConfigOption(const char* name, bool isGlobal, Type type, const char* unit,
                  const char* defaultValue, const char* description);

    bool isGlobal() const { return global_; }
    Type getType() const { return type_; }
    static const char* getTypeName(Type type);
    const char* getUnit() const { return hasUnit_ ? unit_.c_str() : nullptr; }
    const char* getDefaultValue() const { return hasDefault_ ? default_.c_str() : nullptr; }
    const char* getDescription() const { return description_.c_str(); }

    // The registered option of that name, or null.
    static cConfigOption* find(const char* name);

  private:
    bool global_;
    Type type_;
    bool hasUnit_;
    std::string unit_;
    bool hasDefault_;
    std::string default_;
    std::string description_;
};

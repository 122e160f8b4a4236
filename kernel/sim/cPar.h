// A module parameter: a typed value (bool, integer, double, string) with checked conversions.
#pragma once

#include <string>

#include "sim/cObject.h"

class cModule;

class cPar : public cObject {
  public:
    enum class Type { BOOL, INT, DOUBLE, STRING };

    cPar(const char* name, cModule* owner);

    void setBoolValue(bool value);
    void setLongValue(long value);
    void setDoubleValue(double value);
    void setStringValue(const char* value);

    Type getType() const { return type_; }
    bool isNumeric() const { return type_ == Type::INT || type_ == Type::DOUBLE; }
    cModule* getOwnerModule() const { return owner_; }

    // Each read raises cRuntimeError naming the module path, the parameter and the expected
    // type when the value does not convert: a string or bool read as a number, a fraction read
    // as an integer, a value out of range for int, a negative value read as unsigned.
    double doubleValue() const;
    long longValue() const;
    int intValue() const;
    unsigned int unsignedValue() const;
    bool boolValue() const;
    const char* stringValue() const;
    const std::string& stdstringValue() const;

    operator double() const { return doubleValue(); }
    operator long() const { return longValue(); }
    operator int() const { return intValue(); }
    operator unsigned int() const { return unsignedValue(); }
    operator bool() const { return boolValue(); }

    // The value as text (strings quoted), for logs and the graphical interface.
    std::string str() const;
    std::string getFullPath() const override;

  private:
    [[noreturn]] void conversionError(const char* expected, const char* why) const;
    [[noreturn]] void wrongTypeError(const char* expected) const;
    // INT as is, or an integral DOUBLE within the range of long.
    long integralValue(const char* expected) const;

    cModule* owner_;
    Type type_ = Type::DOUBLE;
    bool boolValue_ = false;
    long longValue_ = 0;
    double doubleValue_ = 0;
    std::string stringValue_;
};

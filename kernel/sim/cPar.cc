// Module parameters with checked conversions between their stored type and the type read.
#include "sim/cPar.h"

#include <charconv>
#include <climits>
#include <cmath>

#include "sim/cModule.h"
#include "sim/cRuntimeError.h"

namespace {
// Holds one typed value and converts it when it is read. A setter records the type beside the
// value, and that type alone decides which value field counts; the others keep stale contents. The
// integer reads share integralValue(), and the narrower ones then check their own range. A read
// that fails ends in conversionError(), directly or through wrongTypeError(), and neither of these
// returns.
std::string doubleText(double value) {
    char buffer[64];
    // Gives the shortest text that reads back as the same double, so 0.1 stays "0.1". That takes
    // at most 24 characters, and no terminating null is written, hence the end pointer below.
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

// Smallest double above the range of long: 2^63.
constexpr double LONG_RANGE_END = 9223372036854775808.0;
}  // namespace

cPar::cPar(const char* name, cModule* owner) : cObject(name), owner_(owner) {}

void cPar::setBoolValue(bool value) {
    type_ = Type::BOOL;
    boolValue_ = value;
}

void cPar::setLongValue(long value) {
    type_ = Type::INT;
    longValue_ = value;
}

void cPar::setDoubleValue(double value) {
    type_ = Type::DOUBLE;
    doubleValue_ = value;
}

void cPar::setStringValue(const char* value) {
    type_ = Type::STRING;
    stringValue_ = value ? value : "";
}

void cPar::conversionError(const char* expected, const char* why) const {
    if (owner_)
        throw cRuntimeError("Parameter '%s' of module '%s' cannot be read as %s: %s", getName(),
                            owner_->getFullPath().c_str(), expected, why);
    throw cRuntimeError("Parameter '%s' cannot be read as %s: %s", getName(), expected, why);
}

void cPar::wrongTypeError(const char* expected) const {
    std::string why;
    switch (type_) {
        case Type::BOOL:
            why = "it is a bool (" + str() + ")";
            break;
        case Type::STRING:
            why = "it is a string (" + str() + ")";
            break;
        case Type::INT:
        case Type::DOUBLE:
            why = "it is a number (" + str() + ")";
            break;
    }
    conversionError(expected, why.c_str());
}

double cPar::doubleValue() const {
    if (type_ == Type::DOUBLE) return doubleValue_;
    // Integers beyond 2^53 may be rounded here: 9007199254740993 reads as 9007199254740992.
    if (type_ == Type::INT) return static_cast<double>(longValue_);
    wrongTypeError("double");
}

long cPar::integralValue(const char* expected) const {
    if (type_ == Type::INT) return longValue_;
    if (type_ != Type::DOUBLE) wrongTypeError(expected);
    double value = doubleValue_;
    // Must come before the trunc() test, which an infinity would pass because it equals its own
    // truncation.
    if (!std::isfinite(value))
        conversionError(expected, (doubleText(value) + " is not finite").c_str());
    if (std::trunc(value) != value)
        conversionError(expected, (doubleText(value) + " is not an integer").c_str());
    // The bounds are uneven because -2^63 is a valid long while 2^63 is not. Casting a double
    // outside them would be undefined behaviour.
    if (value < -LONG_RANGE_END || value >= LONG_RANGE_END)
        conversionError(expected, (doubleText(value) + " is out of range").c_str());
    return static_cast<long>(value);
}

long cPar::longValue() const {
    return integralValue("long");
}

int cPar::intValue() const {
    long value = integralValue("int");
    // A double of 3e9 passes integralValue() where long has 64 bits, but is refused here.
    if (value < INT_MIN || value > INT_MAX)
        conversionError("int", (str() + " is out of range for int").c_str());
    return static_cast<int>(value);
}

unsigned int cPar::unsignedValue() const {
    long value = integralValue("unsigned int");
    if (value < 0) conversionError("unsigned int", (str() + " is negative").c_str());
    // The cast keeps the value only because negatives were refused above. 4294967295 passes and
    // 4294967296 does not.
    if (static_cast<unsigned long>(value) > UINT_MAX)
        conversionError("unsigned int", (str() + " is out of range for unsigned int").c_str());
    return static_cast<unsigned int>(value);
}

bool cPar::boolValue() const {
    if (type_ != Type::BOOL) wrongTypeError("bool");
    return boolValue_;
}

const char* cPar::stringValue() const {
    // The pointer refers to the parameter's own string, so a later setStringValue() can invalidate
    // it.
    return stdstringValue().c_str();
}

const std::string& cPar::stdstringValue() const {
    if (type_ != Type::STRING) wrongTypeError("string");
    return stringValue_;
}

std::string cPar::str() const {
    switch (type_) {
        case Type::BOOL:
            return boolValue_ ? "true" : "false";
        case Type::INT:
            return std::to_string(longValue_);
        case Type::DOUBLE:
            return doubleText(doubleValue_);
        case Type::STRING:
            break;
    }
    // Only strings get here. Quotes and backslashes are escaped, so the text a"b comes out as
    // "a\"b".
    std::string quoted = "\"";
    for (char c : stringValue_) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::string cPar::getFullPath() const {
    return owner_ ? owner_->getFullPath() + "." + getFullName() : getFullName();
}

// Fixed-point simulation time: conversions, checked arithmetic and exact decimal text.
#include "sim/SimTime.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "sim/cRuntimeError.h"

// Times are integer counts of a decimal fraction of a second, and three statics shared by all of
// them say which fraction. setScaleExp() sets the three together and resetScale() clears them
// together; a scale_ of 0 makes conversion from seconds and arithmetic throw. Counts carry no
// scale of their own, so the exponent must not change while times exist: a count of 1500 is 1.5 s
// at exponent -3 but 0.0015 s at -6.
int SimTime::scaleExp_ = SimTime::DEFAULT_SCALE_EXP;
int64_t SimTime::scale_ = 0;  // 0: unset
double SimTime::invScale_ = 0;

namespace {
// Fits for 0 to 18 digits, the range that setScaleExp() admits; 10^19 would overflow.
int64_t powerOfTen(int digits) {
    int64_t value = 1;
    for (int i = 0; i < digits; ++i) value *= 10;
    return value;
}

}  // namespace

SimTime::SimTime(double seconds) {
    if (scale_ == 0)
        throw cRuntimeError(
            "SimTime: cannot convert %g s to simulation time: the time scale exponent is not set "
            "yet",
            seconds);
    double scaled = seconds * static_cast<double>(scale_);
    // Must be tested separately, since NaN compares false with the limit below and would pass it.
    if (std::isnan(scaled)) throw cRuntimeError("SimTime: cannot convert NaN to simulation time");
    // Also catches infinities, before llround() gets a value it cannot represent.
    if (std::fabs(scaled) > MAX_SCALED_MAGNITUDE)
        throw cRuntimeError(
            "SimTime: %g s is out of range: with scale exponent %d the largest time is about "
            "%g s",
            seconds, scaleExp_, MAX_SCALED_MAGNITUDE / static_cast<double>(scale_));
    // Rounds to the nearest count, halves away from zero: at exponent 0, 2.5 s becomes 3.
    raw_ = std::llround(scaled);
}

SimTime SimTime::maxTime() {
    return fromRaw(std::numeric_limits<int64_t>::max());
}

void SimTime::setScaleExp(int exp) {
    if (exp < MIN_SCALE_EXP || exp > MAX_SCALE_EXP)
        throw cRuntimeError("SimTime: scale exponent %d is out of range [%d, %d]", exp,
                            MIN_SCALE_EXP, MAX_SCALE_EXP);
    // Repeating the current exponent is allowed.
    if (scale_ != 0 && exp != scaleExp_)
        throw cRuntimeError(
            "SimTime: cannot set the scale exponent to %d: it is already %d, and it can be set "
            "only once per run",
            exp, scaleExp_);
    scaleExp_ = exp;
    scale_ = powerOfTen(-exp);
    invScale_ = 1.0 / static_cast<double>(scale_);
}

int SimTime::getScaleExp() {
    return scaleExp_;
}

bool SimTime::isScaleSet() {
    return scale_ != 0;
}

void SimTime::resetScale() {
    scaleExp_ = DEFAULT_SCALE_EXP;
    scale_ = 0;
    invScale_ = 0;
}

void SimTime::arithmeticError(char op, const SimTime& other) const {
    const char* name = op == '+' ? "add" : "subtract";
    // The operators test for an unset scale and for overflow in one condition, so the cause is
    // sorted out here.
    if (scale_ == 0)
        throw cRuntimeError(
            "SimTime: cannot %s simulation times: the time scale exponent is not set yet", name);
    throw cRuntimeError(
        "SimTime: overflow in %s %c %s: the result exceeds the range of simulation time",
        str().c_str(), op, other.str().c_str());
}

SimTime& SimTime::operator+=(const SimTime& other) {
    // If the addition throws, the assignment is not reached and this time keeps its value.
    return *this = *this + other;
}

SimTime& SimTime::operator-=(const SimTime& other) {
    return *this = *this - other;
}

std::string SimTime::str() const {
    // Magnitude as unsigned, so the most negative count prints correctly too.
    uint64_t magnitude = raw_ < 0 ? 0 - static_cast<uint64_t>(raw_) : static_cast<uint64_t>(raw_);
    int digits = scale_ == 0 ? -DEFAULT_SCALE_EXP : -scaleExp_;
    uint64_t scale = static_cast<uint64_t>(powerOfTen(digits));
    // The sign is written separately, because the whole part of -0.5 is 0 and would lose it.
    std::string text = raw_ < 0 ? "-" : "";
    text += std::to_string(magnitude / scale);
    uint64_t fraction = magnitude % scale;
    if (fraction != 0) {
        std::string fractionText = std::to_string(fraction);
        // Restores leading zeros, then drops trailing ones. At exponent -3 a count of 1050 leaves
        // the fraction 50, padded to "050" and cut to "05", giving "1.05".
        fractionText.insert(0, static_cast<size_t>(digits) - fractionText.size(), '0');
        fractionText.erase(fractionText.find_last_not_of('0') + 1);
        text += "." + fractionText;
    }
    return text;
}

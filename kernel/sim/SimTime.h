// Simulation time: a 64-bit fixed-point count of 10^scaleExp seconds, with overflow checks.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

class SimTime {
  public:
    // Largest magnitude a scaled value may have; beyond it the count would not fit 64 bits.
    static constexpr double MAX_SCALED_MAGNITUDE = 9.22337203685e18;
    static constexpr int DEFAULT_SCALE_EXP = -12;
    static constexpr int MIN_SCALE_EXP = -18;
    static constexpr int MAX_SCALE_EXP = 0;

    constexpr SimTime() = default;
    // Converts seconds; throws cRuntimeError on an unset scale or a value out of range.
    SimTime(double seconds);  // NOLINT: implicit on purpose, times are written as doubles

    static SimTime fromRaw(int64_t raw) {
        SimTime t;
        t.raw_ = raw;
        return t;
    }
    static SimTime maxTime();

    // The scale is set once per run, before any time is made (the environment does it).
    static void setScaleExp(int exp);
    static int getScaleExp();
    static bool isScaleSet();
    static void resetScale();  // for tests and a new run: makes the scale unset again

    int64_t raw() const { return raw_; }
    double dbl() const { return static_cast<double>(raw_) * invScale_; }
    bool isZero() const { return raw_ == 0; }

    // Inline: the event loop adds times on every event; the errors are raised out of line.
    SimTime operator+(const SimTime& other) const {
        int64_t sum;
        if (scale_ == 0 || __builtin_add_overflow(raw_, other.raw_, &sum))
            arithmeticError('+', other);
        return fromRaw(sum);
    }
    SimTime operator-(const SimTime& other) const {
        int64_t difference;
        if (scale_ == 0 || __builtin_sub_overflow(raw_, other.raw_, &difference))
            arithmeticError('-', other);
        return fromRaw(difference);
    }
    SimTime& operator+=(const SimTime& other);
    SimTime& operator-=(const SimTime& other);

    auto operator<=>(const SimTime&) const = default;
    bool operator==(const SimTime&) const = default;

    // Exact decimal text in seconds, e.g. "1.5", "0", "-0.000001" (digits of the default
    // exponent while the scale is unset).
    std::string str() const;

  private:
    [[noreturn]] __attribute__((cold)) void arithmeticError(char op, const SimTime& other) const;

    int64_t raw_ = 0;

    static int scaleExp_;
    static int64_t scale_;
    static double invScale_;
};

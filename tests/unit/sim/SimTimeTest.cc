// SimTime: conversions and their errors, checked arithmetic, the scale, and the exact text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "ErrorText.h"
#include "sim/SimTime.h"
#include "sim/cRuntimeError.h"

namespace {

// Checks SimTime as a count of int64 ticks of 10^exponent seconds: building it from doubles,
// adding, subtracting and comparing, and writing it as text. The exponent is static state shared
// by all SimTime values, so the fixture puts the default back before and after each test. Table
// tests go through their rows by resetting the scale, setting the row's exponent and then
// converting. Failures are compared as error text.
class SimTimeTest : public ::testing::Test {
  protected:
    // The reset has to come first: while a scale is set, setScaleExp() refuses a different
    // exponent, so one left over from elsewhere would make the set-up throw.
    void SetUp() override {
        SimTime::resetScale();
        SimTime::setScaleExp(SimTime::DEFAULT_SCALE_EXP);
    }
    // Tests end with other exponents, or with none set; code running later in the same process
    // gets the default again.
    void TearDown() override {
        SimTime::resetScale();
        SimTime::setScaleExp(SimTime::DEFAULT_SCALE_EXP);
    }
};

// An empty result means that nothing was thrown.
std::string errorOf(const std::function<void()>& f) {
    return errorTextOf(f);
}

TEST_F(SimTimeTest, ConvertsSecondsToTheScaledCount) {
    struct Case {
        int exp;
        double seconds;
        int64_t raw;
    };
    // The count is seconds times 10^-exp: 1.5 s at -12 gives 1.5 * 10^12. The row 2.0000005 at -6
    // comes to about 2000000.5 and must give 2000001, so the fraction is rounded, not cut off. The
    // 9.2 rows lie just under the int64 limit of about 9.22 * 10^18.
    const Case cases[] = {
        {-12, 1.5, 1500000000000},         {-12, 0.1, 100000000000},
        {-12, -0.000001, -1000000},        {-12, 0, 0},
        {-12, 9.2e6, 9200000000000000000}, {-6, 2.0000005, 2000001},
        {0, 9.2e18, 9200000000000000000},  {-18, 1.0, 1000000000000000000},
    };
    for (const Case& c : cases) {
        SimTime::resetScale();
        SimTime::setScaleExp(c.exp);
        EXPECT_EQ(SimTime(c.seconds).raw(), c.raw) << c.seconds << " s at exponent " << c.exp;
    }
}

TEST_F(SimTimeTest, ConversionErrorsAreRaised) {
    struct Case {
        int exp;  // 1: leave the scale unset
        double seconds;
        const char* expectedStart;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Out of range depends on the scale: 9.3e6 s at -12 would need 9.3 * 10^18 ticks, and a mere
    // 10 s at -18 would need 10^19, both above the int64 limit.
    const Case cases[] = {
        {1, 1.0,
         "SimTime: cannot convert 1 s to simulation time: the time scale exponent is not set yet"},
        {-12, 1e7, "SimTime: 1e+07 s is out of range"},
        {-12, -1e7, "SimTime: -1e+07 s is out of range"},
        {-12, 9.3e6, "SimTime: 9.3e+06 s is out of range"},
        {-12, inf, "SimTime: inf s is out of range"},
        {-12, std::nan(""), "SimTime: cannot convert NaN to simulation time"},
        {0, 1e19, "SimTime: 1e+19 s is out of range"},
        {-18, 10.0, "SimTime: 10 s is out of range"},
    };
    for (const Case& c : cases) {
        SimTime::resetScale();
        if (c.exp <= 0) SimTime::setScaleExp(c.exp);
        std::string text = errorOf([&] { SimTime t(c.seconds); });
        // rfind() from position 0 can match only at the start, so this tests a prefix and leaves
        // the rest of the message free.
        EXPECT_EQ(text.rfind(c.expectedStart, 0), 0u) << "got: " << text;
    }
}

TEST_F(SimTimeTest, ArithmeticErrorsAreRaised) {
    const SimTime max = SimTime::maxTime();
    const SimTime min = SimTime::fromRaw(std::numeric_limits<int64_t>::min());
    const SimTime one = SimTime::fromRaw(1);
    EXPECT_EQ(errorOf([&] {
                  (void)(max + one);
              }).rfind("SimTime: overflow in 9223372.036854775807 + 0.000000000001", 0),
              0u);
    EXPECT_EQ(errorOf([&] {
                  (void)(min - one);
              }).rfind("SimTime: overflow in -9223372.036854775808 - 0.000000000001", 0),
              0u);
    // In 64 bits this sum would wrap to exactly 0, which looks like a valid time.
    EXPECT_EQ(errorOf([&] { (void)(min + min); }).rfind("SimTime: overflow", 0), 0u);
    EXPECT_EQ(errorOf([&] {
                  SimTime t = max;
                  t += one;
              }).rfind("SimTime: overflow", 0),
              0u);
    // Landing one tick inside the limit is no error.
    EXPECT_EQ(errorOf([&] { (void)(max - one); }), "");
    // The values keep their counts, but arithmetic on them is refused until a scale is set.
    SimTime::resetScale();
    EXPECT_EQ(errorOf([&] { (void)(one + one); }),
              "SimTime: cannot add simulation times: the time scale exponent is not set yet");
    EXPECT_EQ(errorOf([&] { (void)(one - one); }),
              "SimTime: cannot subtract simulation times: the time scale exponent is not set yet");
}

TEST_F(SimTimeTest, ArithmeticComparisonsAndSeconds) {
    SimTime a(1.25);
    SimTime b(0.75);
    EXPECT_EQ(a + b, SimTime(2.0));
    EXPECT_EQ(a - b, SimTime(0.5));
    EXPECT_EQ(b - a, SimTime(-0.5));
    EXPECT_LT(b, a);
    EXPECT_GT(a, b);
    EXPECT_NE(a, b);
    EXPECT_DOUBLE_EQ((a + b).dbl(), 2.0);
    EXPECT_DOUBLE_EQ(SimTime(0.1).dbl(), 0.1);
    EXPECT_TRUE(SimTime().isZero());
    // Ticks are integers, so taking b away and adding it again leaves no rounding residue.
    SimTime c = a;
    c -= b;
    c += b;
    EXPECT_EQ(c, a);
}

TEST_F(SimTimeTest, ScaleIsSetOncePerRun) {
    EXPECT_TRUE(SimTime::isScaleSet());
    EXPECT_EQ(SimTime::getScaleExp(), -12);
    // Setting the same exponent again is accepted; only a different one fails.
    EXPECT_NO_THROW(SimTime::setScaleExp(-12));
    EXPECT_EQ(errorOf([] { SimTime::setScaleExp(-9); }),
              "SimTime: cannot set the scale exponent to -9: it is already -12, and it can be set "
              "only once per run");
    SimTime::resetScale();
    EXPECT_FALSE(SimTime::isScaleSet());
    EXPECT_EQ(errorOf([] { SimTime::setScaleExp(-19); }),
              "SimTime: scale exponent -19 is out of range [-18, 0]");
    EXPECT_EQ(errorOf([] { SimTime::setScaleExp(1); }),
              "SimTime: scale exponent 1 is out of range [-18, 0]");
    // This works without another reset, so the two rejected exponents above left the scale unset.
    SimTime::setScaleExp(-9);
    EXPECT_EQ(SimTime(1.0).raw(), 1000000000);
}

TEST_F(SimTimeTest, TextIsExactDecimalSeconds) {
    struct Case {
        int exp;
        int64_t raw;
        const char* text;
    };
    // Trailing zeros of the fraction are dropped but inner ones stay: -12005 at -3 is -12.005. The
    // int64 extremes have 19 digits, more than a double can hold, and the minimum has no positive
    // counterpart to negate into.
    const Case cases[] = {
        {-12, 1500000000000, "1.5"},
        {-12, 0, "0"},
        {-12, -1000000, "-0.000001"},
        {-12, 1, "0.000000000001"},
        {-12, 42000000000000, "42"},
        {-12, std::numeric_limits<int64_t>::max(), "9223372.036854775807"},
        {-12, std::numeric_limits<int64_t>::min(), "-9223372.036854775808"},
        {-3, 12345, "12.345"},
        {-3, -12005, "-12.005"},
        {0, 42, "42"},
        {-18, 1, "0.000000000000000001"},
    };
    for (const Case& c : cases) {
        SimTime::resetScale();
        SimTime::setScaleExp(c.exp);
        EXPECT_EQ(SimTime::fromRaw(c.raw).str(), c.text);
    }
}

}  // namespace

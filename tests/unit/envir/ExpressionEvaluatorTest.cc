// Parameter expressions: arithmetic, variables, random draws and errors.
#include <gtest/gtest.h>

#include <cmath>

#include "ErrorText.h"
#include "envir/ExpressionEvaluator.h"

namespace {

// Evaluates expression texts through one evaluator on a generator with a fixed seed, so the random
// tests draw the same numbers on every run. Value tests go through eval(), error tests through
// errorOf(), which calls eval() and keeps the message. Both take the variables of that one call.
class ExpressionEvaluatorTest : public ::testing::Test {
  protected:
    double eval(const std::string& text, const ExpressionEvaluator::Variables& vars = {}) {
        return evaluator.evaluate(text, vars);
    }
    std::string errorOf(const std::string& text, const ExpressionEvaluator::Variables& vars = {}) {
        // Catches std::runtime_error in place of the helper's default type; an exception of
        // another kind passes through and fails the test.
        return errorTextOf<std::runtime_error>([&] { eval(text, vars); });
    }

    // Must stay above the evaluator, which is constructed from it: members are initialised in the
    // order of their declaration.
    std::mt19937 rng{7};
    ExpressionEvaluator evaluator{rng};
};

TEST_F(ExpressionEvaluatorTest, EvaluatesArithmeticAndVariables) {
    struct Case {
        const char* text;
        double expected;
    };
    // The variables are width = 600 and index = 3, so index * 10 + 1 is 31. The ^ sign is a power,
    // not C++'s exclusive or: 2^10 is 1024.
    const Case cases[] = {
        {"42", 42},          {"1.5e3", 1500}, {"2 + 3 * 4", 14},
        {"(2 + 3) * 4", 20}, {"-index", -3},  {"index * 10 + 1", 31},
        {"width / 2", 300},  {"2^10", 1024},  {"width - index", 597},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(eval(c.text, {{"width", 600}, {"index", 3}}), c.expected) << c.text;
}

// A text is compiled once and evaluated again for each module: every evaluation must see its
// own values and names, and a failed text must fail again.
TEST_F(ExpressionEvaluatorTest, TheSameTextSeesEachCallsVariables) {
    struct Case {
        ExpressionEvaluator::Variables vars;
        double expected;
    };
    // The last row tells names from positions: by name the sum is 10 + 1 = 11, while the first two
    // values would give 9 + 10 = 19.
    const Case cases[] = {
        {{{"width", 600}, {"index", 3}}, 603},
        {{{"width", 600}, {"index", 4}}, 604},
        {{{"index", 5}, {"width", 100}}, 105},
        {{{"height", 9}, {"width", 10}, {"index", 1}}, 11},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(eval("width + index", c.vars), c.expected);
    // The text has just been evaluated with a width, so a value kept from an earlier call would
    // hide the missing one. The next line checks that the failure does no lasting damage.
    EXPECT_NE(errorOf("width + index", {{"index", 1}}).find("width"), std::string::npos);
    EXPECT_DOUBLE_EQ(eval("width + index", {{"width", 1}, {"index", 1}}), 2);
    // The first letter is left out so that "Unexpected" and "unexpected" both match.
    for (int k = 0; k < 2; ++k) EXPECT_NE(errorOf("2 +").find("nexpected end"), std::string::npos);
}

TEST_F(ExpressionEvaluatorTest, DrawsStayInTheirRanges) {
    for (int i = 0; i < 2000; ++i) {
        double u = eval("uniform(2, 5)");
        EXPECT_GE(u, 2);
        // The upper end is excluded for uniform, while intuniform may return both of its ends.
        EXPECT_LT(u, 5);
        double k = eval("intuniform(1, 3)");
        EXPECT_TRUE(k == 1 || k == 2 || k == 3) << k;
    }
    // With a spread of 0 nothing is left but the mean, so the result is certain although it is a
    // draw.
    EXPECT_DOUBLE_EQ(eval("normal(4, 0)"), 4);
}

TEST_F(ExpressionEvaluatorTest, IntuniformReachesBothEnds) {
    bool sawLow = false, sawHigh = false;
    // With two equally likely values, missing one of them in 500 draws is practically impossible.
    for (int i = 0; i < 500; ++i) {
        double k = eval("intuniform(0, 1)");
        sawLow |= k == 0;
        sawHigh |= k == 1;
    }
    EXPECT_TRUE(sawLow && sawHigh);
}

TEST_F(ExpressionEvaluatorTest, EachEvaluationDrawsAgain) {
    double first = eval("uniform(0, 1)");
    double second = eval("uniform(0, 1)");
    EXPECT_NE(first, second);  // the draw is not folded into a constant
}

TEST_F(ExpressionEvaluatorTest, TheSameSeedGivesTheSameDraws) {
    // A second generator with the fixture's seed. Both must advance in step through ten rounds, so
    // each evaluation has to use up the same draws in the same order.
    std::mt19937 otherRng{7};
    ExpressionEvaluator other(otherRng);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(eval("uniform(0, 100) + normal(0, 1)"),
                  other.evaluate("uniform(0, 100) + normal(0, 1)", {}));
}

TEST_F(ExpressionEvaluatorTest, ReportsWhatIsWrong) {
    struct Case {
        const char* text;
        const char* expectedPart;
    };
    // Each row gives just a part of the message. Bad arguments must be reported instead of giving
    // a number, and 1 / 0 must be an error instead of infinity.
    const Case cases[] = {
        {"2 +", "nexpected end"},
        {"speedd * 2", "speedd"},
        {"uniform(5, 2)", "uniform(a, b): b is less than a"},
        {"intuniform(1.5, 3)", "intuniform(a, b): a and b must be integers"},
        {"normal(0, -1)", "normal(m, s): s is negative"},
        {"1 / 0", "not a finite number"},
        {"", ""},
    };
    for (const Case& c : cases) {
        std::string error = errorOf(c.text);
        EXPECT_FALSE(error.empty()) << "no error for '" << c.text << "'";
        EXPECT_NE(error.find(c.expectedPart), std::string::npos)
            << "'" << c.text << "' gave: " << error;
    }
}

}  // namespace

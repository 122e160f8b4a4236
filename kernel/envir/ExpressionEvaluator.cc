// Parameter expressions on muParser, with random draws that never touch the modules' RNGs.
#include "envir/ExpressionEvaluator.h"

#include <muParser.h>

#include <cmath>
#include <stdexcept>

namespace {

[[noreturn]] void drawError(const std::string& text) {
    throw mu::Parser::exception_type(text);
}

}  // namespace

double ExpressionEvaluator::evaluate(const std::string& expression, const Variables& variables) {
    std::vector<double> storage;
    storage.reserve(variables.size());
    try {
        mu::Parser parser;
        for (const auto& [name, value] : variables) {
            storage.push_back(value);
            parser.DefineVar(name, &storage.back());
        }
        // Draws must not be folded into constants when the expression is compiled.
        constexpr bool allowOptimisation = false;
        parser.DefineFunUserData("uniform", uniform, &rng_, allowOptimisation);
        parser.DefineFunUserData("intuniform", intuniform, &rng_, allowOptimisation);
        parser.DefineFunUserData("normal", normal, &rng_, allowOptimisation);
        parser.SetExpr(expression);
        double result = parser.Eval();
        if (!std::isfinite(result)) throw std::runtime_error("the result is not a finite number");
        return result;
    } catch (const mu::Parser::exception_type& error) {
        throw std::runtime_error(error.GetMsg());
    }
}

// Uniform in [0, 1) with 53 random bits: two 32-bit words, never 1.0.
double ExpressionEvaluator::unitDraw(void* rng) {
    auto& generator = *static_cast<std::mt19937*>(rng);
    constexpr double twoTo26 = 67108864.0;
    constexpr double twoTo53 = 9007199254740992.0;
    double high = static_cast<double>(generator() >> 5);
    double low = static_cast<double>(generator() >> 6);
    return (high * twoTo26 + low) / twoTo53;
}

double ExpressionEvaluator::uniform(void* rng, double a, double b) {
    if (b < a) drawError("uniform(a, b): b is less than a");
    return a + (b - a) * unitDraw(rng);
}

double ExpressionEvaluator::intuniform(void* rng, double a, double b) {
    if (a != std::floor(a) || b != std::floor(b))
        drawError("intuniform(a, b): a and b must be integers");
    if (b < a) drawError("intuniform(a, b): b is less than a");
    double draw = a + std::floor(unitDraw(rng) * (b - a + 1));
    return std::min(draw, b);
}

double ExpressionEvaluator::normal(void* rng, double mean, double stddev) {
    if (stddev < 0) drawError("normal(m, s): s is negative");
    std::normal_distribution<double> distribution(mean, stddev);
    return distribution(*static_cast<std::mt19937*>(rng));
}

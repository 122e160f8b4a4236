// Parameter expressions on muParser, with random draws that never touch the modules' RNGs.
#include "envir/ExpressionEvaluator.h"

#include <muParser.h>

#include <cmath>
#include <stdexcept>

namespace {

// Turns a parameter expression into a finite number, compiling a text once and running it again
// while the variable names stay the same. evaluate() gets the cached parser, writes the values
// into the array the parser points at, and runs it. The drawing functions receive the shared
// generator as their user data, so each draw advances it and the order of evaluations decides the
// numbers. Bad arguments to a draw are raised as muParser errors, which evaluate() turns into
// std::runtime_error just like parse errors.
[[noreturn]] void drawError(const std::string& text) {
    throw mu::Parser::exception_type(text);
}

}  // namespace

ExpressionEvaluator::ExpressionEvaluator(std::mt19937& rng) : rng_(rng) {}

// Defined here because the header only forward-declares mu::Parser, and deleting it needs the
// complete type.
ExpressionEvaluator::~ExpressionEvaluator() = default;

double ExpressionEvaluator::evaluate(const std::string& expression, const Variables& variables) {
    try {
        Compiled& compiled = compiledFor(expression, variables);
        // Value k belongs to name k: sameNames() compares by position, so the same names in
        // another order lead to a new compilation.
        for (size_t k = 0; k < variables.size(); ++k) compiled.values[k] = variables[k].second;
        double result = compiled.parser->Eval();
        // This is not a muParser error, so it passes the catch below and the compiled expression
        // stays cached.
        if (!std::isfinite(result)) throw std::runtime_error("the result is not a finite number");
        return result;
    } catch (const mu::Parser::exception_type& error) {
        // A text that does not parse is not kept: asking again gives the same error.
        compiled_.erase(expression);
        throw std::runtime_error(error.GetMsg());
    }
}

ExpressionEvaluator::Compiled& ExpressionEvaluator::compiledFor(const std::string& expression,
                                                                const Variables& variables) {
    // A new text starts as a null slot; if compile() throws, the catch in evaluate() erases it
    // again.
    std::unique_ptr<Compiled>& slot = compiled_[expression];
    if (!slot || !sameNames(*slot, variables)) slot = compile(expression, variables);
    return *slot;
}

std::unique_ptr<ExpressionEvaluator::Compiled> ExpressionEvaluator::compile(
    const std::string& expression, const Variables& variables) {
    auto compiled = std::make_unique<Compiled>();
    compiled->parser = std::make_unique<mu::Parser>();
    compiled->values.resize(variables.size());
    for (size_t k = 0; k < variables.size(); ++k) {
        compiled->names.push_back(variables[k].first);
        compiled->parser->DefineVar(variables[k].first, &compiled->values[k]);
    }
    // Draws must not be folded into constants when the expression is compiled.
    constexpr bool allowOptimisation = false;
    compiled->parser->DefineFunUserData("uniform", uniform, &rng_, allowOptimisation);
    compiled->parser->DefineFunUserData("intuniform", intuniform, &rng_, allowOptimisation);
    compiled->parser->DefineFunUserData("normal", normal, &rng_, allowOptimisation);
    // muParser parses at the first Eval(), so syntax errors and unknown names show up there.
    compiled->parser->SetExpr(expression);
    return compiled;
}

bool ExpressionEvaluator::sameNames(const Compiled& compiled, const Variables& variables) {
    if (compiled.names.size() != variables.size()) return false;
    for (size_t k = 0; k < variables.size(); ++k)
        if (compiled.names[k] != variables[k].first) return false;
    return true;
}

// Uniform in [0, 1) with 53 random bits: two 32-bit words, never 1.0.
double ExpressionEvaluator::unitDraw(void* rng) {
    auto& generator = *static_cast<std::mt19937*>(rng);
    constexpr double twoTo26 = 67108864.0;
    constexpr double twoTo53 = 9007199254740992.0;
    // 27 high and 26 low bits: the largest result is (2^53 - 1) / 2^53. Separate statements fix
    // which word is drawn first.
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
    // There are b - a + 1 equal slots: intuniform(1, 6) with a unit draw of 0.5 gives 1 +
    // floor(3.0) = 4.
    double draw = a + std::floor(unitDraw(rng) * (b - a + 1));
    // With very large bounds the sums above can round past b.
    return std::min(draw, b);
}

double ExpressionEvaluator::normal(void* rng, double mean, double stddev) {
    if (stddev < 0) drawError("normal(m, s): s is negative");
    // A fresh distribution for each call keeps no spare value between draws, so the generator
    // holds all the random state.
    std::normal_distribution<double> distribution(mean, stddev);
    return distribution(*static_cast<std::mt19937*>(rng));
}

// Fuzz target: parameter expressions either give a finite number or raise an error with a
// reason, and the same expression with the same seed gives the same value again.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <stdexcept>
#include <string>

#include "envir/ExpressionEvaluator.h"

namespace {

constexpr uint32_t SEED = 7;

// Variables as a module's parameters provide them.
const ExpressionEvaluator::Variables VARIABLES = {
    {"playgroundWidth", 1200.0}, {"playgroundHeight", 900.0}, {"noofhostsinA", 20.0}};

[[noreturn]] void fail(const char* what, const std::string& expression, const std::string& detail) {
    std::fprintf(stderr, "invariant broken: %s\nexpression: %s\ndetail: %s\n", what,
                 expression.c_str(), detail.c_str());
    std::abort();
}

// After an error, value keeps its 0, so two failed outcomes compare equal by value and differ only
// by their text.
struct Outcome {
    bool ok = false;
    double value = 0;
    std::string error;
};

Outcome evaluateOnce(const std::string& expression) {
    // A new generator for each evaluation: one shared by both would have advanced after the first,
    // and random expressions would then differ.
    std::mt19937 rng(SEED);
    ExpressionEvaluator evaluator(rng);
    Outcome outcome;
    try {
        outcome.value = evaluator.evaluate(expression, VARIABLES);
        // Reached only when evaluate() returns, so ok stays false after an exception.
        outcome.ok = true;
    } catch (const std::runtime_error& error) {
        // This handler has to come before the std::exception one, which would otherwise catch
        // runtime errors too and report them as the wrong kind.
        outcome.error = error.what();
        if (outcome.error.empty()) fail("an error without a reason", expression, "");
    } catch (const std::exception& error) {
        fail("an error of another kind", expression, error.what());
    }
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built with an explicit length because the input has no terminator and may contain zero
    // bytes.
    std::string expression(reinterpret_cast<const char*>(data), size);
    Outcome first = evaluateOnce(expression);
    if (first.ok && !std::isfinite(first.value)) fail("a value that is not finite", expression, "");
    Outcome second = evaluateOnce(expression);
    // The values are compared bit by bit, so 0.0 and -0.0 count as different. A match also carries
    // the finite check over to the second value.
    if (first.ok != second.ok || first.error != second.error ||
        std::memcmp(&first.value, &second.value, sizeof first.value) != 0)
        fail("the same seed gave another outcome", expression, first.error + " / " + second.error);
    return 0;
}

// Evaluates parameter expressions (muParser): arithmetic, named variables, and the random
// draws uniform(a, b), intuniform(a, b) and normal(m, s) from a generator of their own.
#pragma once

#include <random>
#include <string>
#include <utility>
#include <vector>

class ExpressionEvaluator {
  public:
    using Variables = std::vector<std::pair<std::string, double>>;

    // Draws come from `rng`, which the caller owns and seeds.
    explicit ExpressionEvaluator(std::mt19937& rng) : rng_(rng) {}

    // The value of `expression`; raises std::runtime_error with the reason when it does not
    // parse, names an unknown variable, or does not give a finite number.
    double evaluate(const std::string& expression, const Variables& variables);

  private:
    static double uniform(void* rng, double a, double b);
    static double intuniform(void* rng, double a, double b);
    static double normal(void* rng, double mean, double stddev);
    static double unitDraw(void* rng);

    std::mt19937& rng_;
};

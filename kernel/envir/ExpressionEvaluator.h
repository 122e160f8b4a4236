// Evaluates parameter expressions (muParser): arithmetic, named variables, and the random
// draws uniform(a, b), intuniform(a, b) and normal(m, s) from a generator of their own.
#pragma once

#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace mu {
class Parser;
}

class ExpressionEvaluator {
  public:
    using Variables = std::vector<std::pair<std::string, double>>;

    // Draws come from `rng`, which the caller owns and seeds.
    explicit ExpressionEvaluator(std::mt19937& rng);
    ~ExpressionEvaluator();
    ExpressionEvaluator(const ExpressionEvaluator&) = delete;
    ExpressionEvaluator& operator=(const ExpressionEvaluator&) = delete;

    // The value of `expression`; raises std::runtime_error with the reason when it does not
    // parse, names an unknown variable, or does not give a finite number.
    double evaluate(const std::string& expression, const Variables& variables);

  private:
    // An expression compiled once for one list of variable names; every module of a vector
    // evaluates the same text, so later evaluations only set the values and run it again.
    struct Compiled {
        std::unique_ptr<mu::Parser> parser;
        std::vector<std::string> names;
        std::vector<double> values;  // sized once: the parser holds their addresses
    };

    Compiled& compiledFor(const std::string& expression, const Variables& variables);
    std::unique_ptr<Compiled> compile(const std::string& expression, const Variables& variables);
    static bool sameNames(const Compiled& compiled, const Variables& variables);

    static double uniform(void* rng, double a, double b);
    static double intuniform(void* rng, double a, double b);
    static double normal(void* rng, double mean, double stddev);
    static double unitDraw(void* rng);

    std::mt19937& rng_;
    std::map<std::string, std::unique_ptr<Compiled>> compiled_;
};

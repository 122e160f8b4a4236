// Range checks of the model's physical parameters, each failing with parameter and value.
#include "model/ParameterRange.h"

#include <cmath>

#include "sim/cRuntimeError.h"

namespace {

void requireFinite(const std::string& name, double value) {
    if (!std::isfinite(value))
        throw cRuntimeError("%s must be a finite number, but is %g", name.c_str(), value);
}

}  // namespace

void ParameterRange::requireWithin(const std::string& name, double value, double lowest,
                                   double highest) {
    // Must come first: NaN compares false with both bounds, so the test below would let it
    // through.
    requireFinite(name, value);
    // Both ends belong to the range: for 0..1, the values 0 and 1 pass and 1.5 throws.
    if (value < lowest || value > highest)
        throw cRuntimeError("%s must lie in %g..%g, but is %g", name.c_str(), lowest, highest,
                            value);
}

void ParameterRange::requireAtLeast(const std::string& name, double value, double lowest) {
    // With no upper bound here, positive infinity would otherwise pass, and so would NaN.
    requireFinite(name, value);
    if (value < lowest)
        throw cRuntimeError("%s must be at least %g, but is %g", name.c_str(), lowest, value);
}

void ParameterRange::requireAbove(const std::string& name, double value, double bound) {
    requireFinite(name, value);
    // The bound itself is refused: with bound 0, 0 throws and 0.001 passes.
    if (!(value > bound))
        throw cRuntimeError("%s must be greater than %g, but is %g", name.c_str(), bound, value);
}

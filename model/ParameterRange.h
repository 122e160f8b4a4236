// Range checks of the model's physical parameters at initialisation: a value outside its range
// ends the run before it starts, with the parameter and the value (the error line adds the
// path of the module that checks).
#pragma once

#include <string>

class ParameterRange {
  public:
    // `name` is how the error names the parameter: "txRange", or "playgroundWidth of
    // GoogleEarthNet" for a parameter of another module. NaN and infinities never pass.
    static void requireWithin(const std::string& name, double value, double lowest, double highest);
    static void requireAtLeast(const std::string& name, double value, double lowest);
    static void requireAbove(const std::string& name, double value, double bound);
};

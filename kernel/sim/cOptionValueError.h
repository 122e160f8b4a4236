// The error of a component that reads an option of its own and finds its value unusable.
#pragma once

#include <string>

#include "sim/cRuntimeError.h"

// Raised, for example, by a scheduler from startRun(); the environment reports it like its own
// option errors, with where the value came from, as bad input rather than a failed run.
class cOptionValueError : public cRuntimeError {
  public:
    // `owner` prefixes what(); `reason` says what is wrong and names the option itself.
    cOptionValueError(const std::string& owner, const std::string& optionName,
                      const std::string& reason);
    const std::string& optionName() const { return option_; }
    const std::string& reason() const { return reason_; }

  private:
    std::string option_;
    std::string reason_;
};

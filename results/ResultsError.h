// The error of the results library: a database that cannot be opened, read or written.
#pragma once

#include <stdexcept>
#include <string>

class ResultsError : public std::runtime_error {
  public:
    explicit ResultsError(const std::string& text) : std::runtime_error(text) {}
};

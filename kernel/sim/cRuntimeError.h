// The kernel's error: a printf-style formatted text that ends the run.
#pragma once

#include <cstdarg>
#include <stdexcept>
#include <string>

class cRuntimeError : public std::runtime_error {
  public:
    // printf-style; the formatted text is what() and is reported as the run's error.
    explicit cRuntimeError(const char* format, ...) __attribute__((format(printf, 2, 3)));
    explicit cRuntimeError(const std::string& text);
};

// Formats like vsnprintf into a std::string (used by the error constructors).
std::string formatText(const char* format, va_list args);

// Numbers of trace files: a whole text read as a decimal number, or nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class TraceNumber {
  public:
    TraceNumber() = delete;

    // The value when the whole text is one number (infinities and NaN included, so the caller
    // can name them as such); nothing for empty text or trailing characters.
    static std::optional<double> parse(std::string_view text);
    // The shortest text that reads back as the same value.
    static std::string format(double value);
};

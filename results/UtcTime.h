// Wall-clock instants as UTC ISO 8601 text with milliseconds ("2026-12-22T10:03:14.250Z").
#pragma once

#include <chrono>
#include <optional>
#include <string>

class UtcTime {
  public:
    using TimePoint = std::chrono::system_clock::time_point;

    static std::string now();
    static std::string format(TimePoint instant);
    // Reads "YYYY-MM-DDTHH:MM:SS[.fff]Z"; nothing for any other text.
    static std::optional<TimePoint> parse(const std::string& text);
};

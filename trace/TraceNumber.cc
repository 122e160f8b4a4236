// Reading numbers of trace files with the C library, independent of the locale's decimal point.
#include "trace/TraceNumber.h"

#include <charconv>
#include <cmath>

namespace {

// Room for the longest shortest form of a double.
constexpr size_t SHORTEST_TEXT_SIZE = 32;

}  // namespace

std::optional<double> TraceNumber::parse(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // from_chars does not take a leading '+', which ns-2 writers sometimes print.
    if (text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    // Too large a magnitude is a number all the same, just not a finite one.
    if (error == std::errc::result_out_of_range) return text.front() == '-' ? -HUGE_VAL : HUGE_VAL;
    if (error != std::errc()) return std::nullopt;
    return value;
}

std::string TraceNumber::format(double value) {
    char text[SHORTEST_TEXT_SIZE];
    auto [end, error] = std::to_chars(text, text + sizeof text, value);
    return error == std::errc() ? std::string(text, end) : std::string();
}

// A bounded ring of series samples and its JSON text.
#include "stats/SeriesRing.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace {

// Times keep a microsecond in a run of days, without the binary noise of their last digits.
constexpr int TIME_DIGITS = 12;

// The shortest text that reads back as the same value.
void appendNumber(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, v);
    out.append(text, result.ptr);
}

void appendTime(std::string& out, double t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*g", TIME_DIGITS, t);
    out += text;
}

// Series names are ours (letters, digits, '_'), but a name is escaped all the same.
void appendString(std::string& out, const std::string& s) {
    out += '"';
    for (char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char text[8];
            std::snprintf(text, sizeof text, "\\u%04x", c);
            out += text;
        } else {
            out += c;
        }
    }
    out += '"';
}

}  // namespace

SeriesRing::SeriesRing(std::vector<std::string> seriesNames, size_t maxSamples)
    : names(std::move(seriesNames)),
      capacity(maxSamples),
      times(maxSamples),
      values(maxSamples * names.size()) {
    if (capacity == 0) throw std::invalid_argument("SeriesRing: capacity must be positive");
}

size_t SeriesRing::slotOf(size_t age) const {
    return (first + age) % capacity;
}

void SeriesRing::add(double t, const std::vector<double>& sample) {
    if (sample.size() != names.size())
        throw std::invalid_argument("SeriesRing: one value per series expected");
    size_t slot;
    if (count < capacity) {
        slot = slotOf(count++);
    } else {
        slot = first;
        first = slotOf(1);
    }
    times[slot] = t;
    std::copy(sample.begin(), sample.end(), values.begin() + slot * names.size());
}

std::string SeriesRing::toJson(double since) const {
    std::string out = "{\"names\":[";
    for (size_t k = 0; k < names.size(); ++k) {
        if (k > 0) out += ',';
        appendString(out, names[k]);
    }
    out += "],\"samples\":[";
    bool firstRow = true;
    for (size_t age = 0; age < count; ++age) {
        size_t slot = slotOf(age);
        if (!(times[slot] > since)) continue;
        out += firstRow ? "[" : ",[";
        firstRow = false;
        appendTime(out, times[slot]);
        for (size_t k = 0; k < names.size(); ++k) {
            out += ',';
            appendNumber(out, values[slot * names.size() + k]);
        }
        out += ']';
    }
    out += "]}";
    return out;
}

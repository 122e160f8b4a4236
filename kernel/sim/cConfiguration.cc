// Typed reads of configuration options: the given text, else the default, else a fallback.
#include "sim/cConfiguration.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sim/cConfigOption.h"
#include "sim/cRuntimeError.h"

namespace {
// Every typed read first takes the text from valueOrDefault() and returns the caller's fallback if
// there is none. Numbers are then trimmed, stripped of the option's unit and parsed, and must be
// used up to the last character; bools are trimmed and matched against fixed words. Text that does
// not convert ends in badValue(), which throws and quotes the text as given. Default texts take
// the same path, so a malformed default fails too.
std::string trimmed(const char* text) {
    std::string s(text);
    const char* space = " \t\r\n";
    size_t begin = s.find_first_not_of(space);
    if (begin == std::string::npos) return std::string();
    size_t end = s.find_last_not_of(space);
    return s.substr(begin, end - begin + 1);
}

// A number may carry the option's own unit ("10s" for an option measured in "s").
std::string withoutUnit(const std::string& text, const cConfigOption* option) {
    const char* unit = option->getUnit();
    if (!unit || !*unit) return text;
    size_t unitLength = std::strlen(unit);
    // Text that is only the unit is left whole and fails as a number. With unit "s", "10 s" gives
    // "10", while "10ms" gives "10m", which the parser rejects.
    if (text.size() > unitLength && text.compare(text.size() - unitLength, unitLength, unit) == 0)
        return trimmed(text.substr(0, text.size() - unitLength).c_str());
    return text;
}

[[noreturn]] void badValue(const cConfigOption* option, const char* text, const char* expected) {
    throw cRuntimeError("Configuration option '%s': value \"%s\" is not %s", option->getName(),
                        text, expected);
}
}  // namespace

cConfiguration::~cConfiguration() = default;

// A value given as empty text still counts as given and hides the default.
const char* cConfiguration::valueOrDefault(const cConfigOption* option) const {
    const char* value = getConfigValue(option->getName());
    return value ? value : option->getDefaultValue();
}

long cConfiguration::getAsInt(const cConfigOption* option, long fallback) const {
    const char* text = valueOrDefault(option);
    if (!text) return fallback;
    std::string number = withoutUnit(trimmed(text), option);
    char* end = nullptr;
    // strtol() sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good value.
    errno = 0;
    long value = std::strtol(number.c_str(), &end, 10);
    // Empty text needs its own test: parsing stops at once on the terminator, which would pass for
    // a complete 0.
    if (number.empty() || *end != '\0') badValue(option, text, "an integer");
    if (errno == ERANGE) badValue(option, text, "an integer in range");
    return value;
}

double cConfiguration::getAsDouble(const cConfigOption* option, double fallback) const {
    const char* text = valueOrDefault(option);
    if (!text) return fallback;
    std::string number = withoutUnit(trimmed(text), option);
    char* end = nullptr;
    double value = std::strtod(number.c_str(), &end);
    if (number.empty() || *end != '\0') badValue(option, text, "a number");
    // "inf" and "nan" are numbers to strtod, but no option means them.
    if (!std::isfinite(value)) badValue(option, text, "a finite number");
    return value;
}

bool cConfiguration::getAsBool(const cConfigOption* option, bool fallback) const {
    const char* text = valueOrDefault(option);
    if (!text) return fallback;
    std::string word = trimmed(text);
    // The match is case-sensitive, so "True" is an error.
    if (word == "true" || word == "yes" || word == "on" || word == "1") return true;
    if (word == "false" || word == "no" || word == "off" || word == "0") return false;
    badValue(option, text, "a bool (true or false)");
}

// Unlike the other reads, this one keeps surrounding blanks.
std::string cConfiguration::getAsString(const cConfigOption* option, const char* fallback) const {
    const char* text = valueOrDefault(option);
    return text ? std::string(text) : std::string(fallback ? fallback : "");
}

// Looks only at the given value, not at the option's default, and returns it unchanged; an
// override can resolve it against a folder.
std::string cConfiguration::getFileNameValue(const char* optionName) const {
    const char* value = getConfigValue(optionName);
    return value ? value : "";
}

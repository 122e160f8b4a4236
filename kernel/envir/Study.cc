// Reading a [Study NAME] section and expanding it into runs.
#include "envir/Study.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <stdexcept>

#include "envir/ConfigFileError.h"

namespace {

// Turns the entries of a study into numbered runs. The constructor consumes the config, repeat and
// vary entries, keeps the others, and then checks their placeholders. The run count is renewed
// after each repeat or variable, so the limit is enforced while reading. Later getRun() decodes a
// number into one value per variable and a repetition, and entriesFor() writes these into copies
// of the kept entries, leaving the study unchanged.
const std::string VARY_PREFIX = "vary.";
const char* const CONFIG_KEY = "config";
const char* const REPEAT_KEY = "repeat";
const char* const STUDY_NAME = "study";
const char* const RUN_NAME = "run";
const char* const REPETITION_NAME = "repetition";
// Range values are printed with this many significant digits, so 0.1..0.3 step 0.1 gives 0.3
// and not the sum's binary rounding error.
constexpr int RANGE_DIGITS = 12;
// Slack for the last value of a range, which repeated binary fractions may miss by a hair.
constexpr double RANGE_EPSILON = 1e-9;

// Compiled once, on first use. Checking and substitution share it, so they agree on what counts as
// a placeholder.
const std::regex& placeholderPattern() {
    static const std::regex PLACEHOLDER(R"(\{([A-Za-z_][A-Za-z0-9_]*)\})");
    return PLACEHOLDER;
}

std::string trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool isIdentifierChar(char c) {
    // The cast is needed because isalnum is undefined for negative char values.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool isIdentifier(const std::string& name) {
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
    return std::all_of(name.begin(), name.end(), isIdentifierChar);
}

[[noreturn]] void fail(const ConfigEntry& entry, const std::string& text) {
    throw ConfigFileError(entry.file, entry.line, text);
}

std::optional<double> parseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    // strtod sets errno only on failure, so an old ERANGE would otherwise be mistaken for a new
    // one.
    errno = 0;
    double value = std::strtod(text.c_str(), &end);
    // Refuses trailing text, out-of-range numbers, and the words inf and nan, which strtod
    // accepts.
    if (*end != '\0' || errno == ERANGE || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string formatNumber(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*g", RANGE_DIGITS, value);
    return buffer;
}

std::vector<std::string> rangeValues(const ConfigEntry& entry, const std::smatch& range) {
    std::optional<double> from = parseNumber(range[1]);
    std::optional<double> to = parseNumber(range[2]);
    std::optional<double> step = parseNumber(range[3]);
    // All three numbers are checked here, before they are dereferenced below.
    for (const auto& [value, text] : {std::pair{from, range[1]}, {to, range[2]}, {step, range[3]}})
        if (!value) fail(entry, "'" + entry.key + "': \"" + text.str() + "\" is not a number");
    if (*step == 0) fail(entry, "'" + entry.key + "': the step must not be 0");
    // Falling ranges work with a negative step: 5..1 step -2 gives 2 steps and the values 5, 3, 1.
    // A step of the wrong sign makes this negative, and equal ends give a single value.
    double steps = (*to - *from) / *step;
    if (steps < -RANGE_EPSILON)
        fail(entry, "'" + entry.key + "': step " + range[3].str() + " never goes from " +
                        range[1].str() + " to " + range[2].str());
    // For 0.1..0.3 step 0.1 the quotient is just under 2; the slack lifts it to 2, giving 3
    // values. An end that is not hit is left out: 0..10 step 4 has 2.5 steps and yields 0, 4, 8.
    double count = std::floor(steps + RANGE_EPSILON) + 1;
    // Compared as a double, before the cast to long below, which could not hold a huge or infinite
    // count.
    if (count > static_cast<double>(Study::MAX_RUNS))
        fail(entry,
             "'" + entry.key + "': more than " + std::to_string(Study::MAX_RUNS) + " values");
    std::vector<std::string> values;
    // Each value is computed from the start, not from its predecessor, so rounding errors do not
    // add up.
    for (long i = 0; i < static_cast<long>(count); ++i)
        values.push_back(formatNumber(*from + static_cast<double>(i) * *step));
    return values;
}

// "v1, v2, v3": commas inside double quotes belong to the value.
std::vector<std::string> listValues(const ConfigEntry& entry) {
    std::vector<std::string> values;
    std::string current;
    bool quoted = false;
    auto finish = [&] {
        std::string value = trim(current);
        if (value.empty())
            fail(entry, "'" + entry.key + "': empty value in the list (expected v1, v2, ...)");
        values.push_back(value);
        current.clear();
    };
    for (char c : entry.value) {
        // Quotes only switch the state and stay in the value, so "a,b", c gives "a,b" with its
        // quotes, and c.
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted)
            finish();
        else
            current += c;
    }
    if (quoted) fail(entry, "'" + entry.key + "': unterminated \" in the list");
    // The last value has no comma after it. An empty entry or a trailing comma is also refused
    // here.
    finish();
    return values;
}

std::vector<std::string> varyValues(const ConfigEntry& entry) {
    static const std::regex RANGE(R"(^\s*(\S+?)\s*\.\.\s*(\S+)\s+step\s+(\S+)\s*$)");
    std::smatch range;
    if (std::regex_match(entry.value, range, RANGE)) return rangeValues(entry, range);
    // Two dots without a quote are taken for a mistyped range. A value that really contains them,
    // such as a relative path, has to be quoted.
    if (entry.value.find("..") != std::string::npos && entry.value.find('"') == std::string::npos)
        fail(entry, "'" + entry.key + "': malformed range \"" + entry.value +
                        "\" (expected FROM..TO step S)");
    return listValues(entry);
}

// Unsigned arithmetic wraps by definition, and each step can be undone, so different inputs give
// different 64-bit results.
uint64_t splitmix64(uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

}  // namespace

Study::Study(std::string name, const std::vector<ConfigEntry>& entries) : name_(std::move(name)) {
    for (const ConfigEntry& entry : entries) {
        if (entry.key == CONFIG_KEY) {
            configName_ = trim(entry.value);
            configEntry_ = entry;
        } else if (entry.key == REPEAT_KEY) {
            setRepeat(entry);
        } else if (entry.key.rfind(VARY_PREFIX, 0) == 0) {
            addVariable(entry, entry.key.substr(VARY_PREFIX.size()));
        } else {
            entries_.push_back(entry);
        }
    }
    // Checked after the loop, because an entry may use a variable that is declared further down.
    for (const ConfigEntry& entry : entries_) checkPlaceholders(entry);
}

void Study::addVariable(const ConfigEntry& entry, const std::string& name) {
    if (!isIdentifier(name))
        fail(entry, "bad variable name '" + name + "': letters, digits and _, not a digit first");
    // Tested before isDefined(), which also accepts these names and would lead to the message
    // about varying twice.
    if (name == STUDY_NAME || name == RUN_NAME || name == REPETITION_NAME)
        fail(entry, "variable name '" + name + "' is predefined");
    if (isDefined(name)) fail(entry, "variable '" + name + "' is varied twice");
    // Added before counting, so that the new variable is part of the product. Its list has at
    // least one value, which getRun() relies on when it divides by the size.
    variables_.push_back({name, varyValues(entry)});
    countRuns(entry);
}

void Study::setRepeat(const ConfigEntry& entry) {
    std::string text = trim(entry.value);
    char* end = nullptr;
    errno = 0;
    long count = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test, since strtol then stops at the terminator as it does after a
    // valid number.
    if (text.empty() || *end != '\0' || errno == ERANGE || count < 1)
        fail(entry, "repeat: \"" + entry.value + "\" is not a whole number of at least 1");
    if (count > MAX_RUNS) fail(entry, "repeat: more than " + std::to_string(MAX_RUNS) + " runs");
    repeat_ = count;
    countRuns(entry);
}

void Study::countRuns(const ConfigEntry& lastEntry) {
    long count = repeat_;
    for (const Variable& variable : variables_) {
        count *= static_cast<long>(variable.values.size());
        // Tested after each factor, so the product is within the limit before the next
        // multiplication. The entry just read gets the blame, as it pushed the count over.
        if (count > MAX_RUNS)
            fail(lastEntry,
                 "study '" + name_ + "' has more than " + std::to_string(MAX_RUNS) + " runs");
    }
    runCount_ = count;
}

bool Study::isDefined(const std::string& name) const {
    if (name == STUDY_NAME || name == RUN_NAME || name == REPETITION_NAME) return true;
    return std::any_of(variables_.begin(), variables_.end(),
                       [&](const Variable& v) { return v.name == name; });
}

// A placeholder is {identifier}; any other brace is text of its own.
void Study::checkPlaceholders(const ConfigEntry& entry) const {
    const std::regex& pattern = placeholderPattern();
    for (std::sregex_iterator it(entry.value.begin(), entry.value.end(), pattern), end; it != end;
         ++it)
        if (!isDefined((*it)[1]))
            fail(entry, "'" + entry.key + "': undefined {" + (*it)[1].str() +
                            "} (variables of the study, {study}, {run} or {repetition})");
}

// Copies the text between placeholders and inserts values in their place. Inserted text is not
// scanned again, so a value containing {run} keeps it as written.
std::string Study::substitute(const std::string& text, const Run& run) const {
    std::string result;
    auto last = text.cbegin();
    const std::regex& pattern = placeholderPattern();
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        result.append(last, (*it)[0].first);
        std::string name = (*it)[1];
        if (name == STUDY_NAME) {
            result += name_;
        } else if (name == RUN_NAME) {
            result += std::to_string(run.number);
        } else if (name == REPETITION_NAME) {
            result += std::to_string(run.repetition);
        } else {
            for (const auto& [variable, value] : run.values)
                if (variable == name) result += value;
        }
        last = (*it)[0].second;
    }
    result.append(last, text.cend());
    return result;
}

// Reads the number as mixed-radix digits. With variables of 2 and 3 values and repeat 2 there are
// 12 runs; run 7 has repetition 1 and rest 3, so the second variable takes index 0 and the first
// takes index 1.
Study::Run Study::getRun(long number) const {
    if (number < 0 || number >= runCount_)
        throw std::out_of_range("run " + std::to_string(number) + " out of range: study '" + name_ +
                                "' has " + std::to_string(runCount_) + " runs (0.." +
                                std::to_string(runCount_ - 1) + ")");
    Run run;
    run.number = number;
    run.repetition = number % repeat_;
    long rest = number / repeat_;
    run.values.resize(variables_.size());
    // Goes backwards because the last variable changes fastest. The decrement inside the condition
    // lets the unsigned index stop at 0 without wrapping.
    for (size_t i = variables_.size(); i-- > 0;) {
        const Variable& variable = variables_[i];
        long size = static_cast<long>(variable.values.size());
        run.values[i] = {variable.name, variable.values[static_cast<size_t>(rest % size)]};
        rest /= size;
    }
    return run;
}

std::vector<ConfigEntry> Study::entriesFor(const Run& run) const {
    std::vector<ConfigEntry> result = entries_;
    for (ConfigEntry& entry : result) entry.value = substitute(entry.value, run);
    return result;
}

// Looks only at the kept entries, so config, repeat and vary keys are not found.
bool Study::setsOption(const std::string& optionName) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const ConfigEntry& e) { return e.key == optionName; });
}

uint32_t Study::derivedSeed(long runNumber) {
    // Keeps the upper half of the hash. It depends on nothing but the run number, so run 5 gets
    // the same seed in any study.
    return static_cast<uint32_t>(splitmix64(static_cast<uint64_t>(runNumber)) >> 32);
}

// Typed reads of options: the given text, else the default, else the fallback; bad text fails.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "TestEnvir.h"
#include "sim/kelvane.h"

namespace {

// Runs a table of option reads and compares each outcome as one string. Every row gives the
// option's type, unit and default, plus the configured text if there is one; readOption() builds
// the option and a fresh configuration from it, calls the getter for the type, and turns either
// the value or the thrown error into text. Values and failures can therefore share one expected
// column.
struct Case {
    cConfigOption::Type type;
    const char* unit;
    const char* defaultValue;
    const char* value;  // null: not configured
    std::string expected;
};

// The value read (as text) or the error text.
std::string readOption(const Case& c) {
    cConfigOption option("opt", true, c.type, c.unit, c.defaultValue, "");
    TestConfiguration config;
    // A null value leaves the option out, so the default or the fallback applies. An empty string
    // is still a configured value, and as an integer it is rejected.
    if (c.value) config.options["opt"] = c.value;
    try {
        // The fallbacks 7, 0.5, true and "fb" differ from the defaults in the table, so the result
        // shows which source was used.
        switch (c.type) {
            case cConfigOption::CFG_INT:
                return std::to_string(config.getAsInt(&option, 7));
            case cConfigOption::CFG_DOUBLE:
                // std::to_string() writes six decimals, hence 2.250000 for 2.25.
                return std::to_string(config.getAsDouble(&option, 0.5));
            case cConfigOption::CFG_BOOL:
                return config.getAsBool(&option, true) ? "true" : "false";
            case cConfigOption::CFG_STRING:
            case cConfigOption::CFG_FILENAME:
                // The quotes mark where the string begins and ends, so an empty or padded one
                // would show.
                return "'" + config.getAsString(&option, "fb") + "'";
        }
    } catch (const cRuntimeError& e) {
        return e.what();
    }
    // Reached only for a type that the switch doesn't list.
    return "";
}

TEST(cConfigurationTest, TypedReadsAsATable) {
    using T = cConfigOption;
    const std::string bad = "Configuration option 'opt': value ";
    // Defaults are parsed as strictly as configured text: "abc" fails as an integer default.
    // Spaces around an integer are accepted, and so is one between number and unit. The 20-digit
    // integer exceeds 64 bits and gets its own "in range" message, while inf and nan are
    // recognised as numbers but refused as not finite.
    const Case cases[] = {
        {T::CFG_INT, nullptr, "4242", nullptr, "4242"},
        {T::CFG_INT, nullptr, "4242", "8080", "8080"},
        {T::CFG_INT, nullptr, nullptr, nullptr, "7"},
        {T::CFG_INT, nullptr, nullptr, " -12 ", "-12"},
        {T::CFG_INT, nullptr, nullptr, "80x", bad + "\"80x\" is not an integer"},
        {T::CFG_INT, nullptr, nullptr, "1.5", bad + "\"1.5\" is not an integer"},
        {T::CFG_INT, nullptr, nullptr, "", bad + "\"\" is not an integer"},
        {T::CFG_INT, nullptr, nullptr, "99999999999999999999",
         bad + "\"99999999999999999999\" is not an integer in range"},
        {T::CFG_INT, nullptr, "abc", nullptr, bad + "\"abc\" is not an integer"},
        {T::CFG_DOUBLE, nullptr, nullptr, "2.25", "2.250000"},
        {T::CFG_DOUBLE, nullptr, "1e3", nullptr, "1000.000000"},
        {T::CFG_DOUBLE, nullptr, nullptr, nullptr, "0.500000"},
        {T::CFG_DOUBLE, "s", nullptr, "10s", "10.000000"},
        {T::CFG_DOUBLE, "s", nullptr, "10 s", "10.000000"},
        {T::CFG_DOUBLE, nullptr, nullptr, "ten", bad + "\"ten\" is not a number"},
        {T::CFG_DOUBLE, nullptr, nullptr, "inf", bad + "\"inf\" is not a finite number"},
        {T::CFG_DOUBLE, nullptr, "nan", nullptr, bad + "\"nan\" is not a finite number"},
        {T::CFG_DOUBLE, "s", nullptr, "-inf s", bad + "\"-inf s\" is not a finite number"},
        {T::CFG_DOUBLE, nullptr, nullptr, "1.5x", bad + "\"1.5x\" is not a number"},
        {T::CFG_BOOL, nullptr, "false", nullptr, "false"},
        {T::CFG_BOOL, nullptr, nullptr, "false", "false"},
        {T::CFG_BOOL, nullptr, nullptr, "yes", "true"},
        {T::CFG_BOOL, nullptr, nullptr, nullptr, "true"},
        {T::CFG_BOOL, nullptr, nullptr, "maybe", bad + "\"maybe\" is not a bool (true or false)"},
        {T::CFG_STRING, nullptr, "def", nullptr, "'def'"},
        {T::CFG_STRING, nullptr, "def", "given", "'given'"},
        {T::CFG_FILENAME, nullptr, nullptr, nullptr, "'fb'"},
    };
    int row = 0;
    for (const Case& c : cases) EXPECT_EQ(readOption(c), c.expected) << "row " << row++;
}

}  // namespace

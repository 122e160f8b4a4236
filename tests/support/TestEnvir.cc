// Test environment: captures the log, answers the idle poll, reads options from maps.
#include "TestEnvir.h"

// Configuration lookups answer from the maps a test fills, with a null pointer for a missing key,
// while the environment's callbacks are counted or recorded for the test to read afterwards.
const char* TestConfiguration::getConfigValue(const char* optionName) const {
    auto it = options.find(optionName);
    // The pointer leads into the map's own string, so it holds only until that entry is changed or
    // erased.
    return it == options.end() ? nullptr : it->second.c_str();
}

const char* TestConfiguration::getParameterValue(const char* modulePath,
                                                 const char* paramName) const {
    auto it = parameters.find(std::string(modulePath) + "." + paramName);
    return it == parameters.end() ? nullptr : it->second.c_str();
}

bool TestEnvir::idle() {
    ++idleCalls;
    return onIdle ? onIdle() : false;
}

void TestEnvir::displayStringChanged(cModule* module) {
    displayChanges.push_back(module);
}

void TestEnvir::bubble(cModule* module, const char* text) {
    bubbles.emplace_back(module, text);
}

// Test environment: captures the log in a string, answers the idle poll from a callback, and
// reads options and parameters from maps.
#pragma once

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/cConfiguration.h"
#include "sim/cEnvir.h"

class TestConfiguration : public cConfiguration {
  public:
    const char* getConfigValue(const char* optionName) const override;
    const char* getParameterValue(const char* modulePath, const char* paramName) const override;

    std::map<std::string, std::string> options;
    // key: "module.path.paramName"
    std::map<std::string, std::string> parameters;
};

class TestEnvir : public cEnvir {
  public:
    std::ostream& logStream() override { return log; }
    bool idle() override;
    void beforeEvent() override { ++beforeEventCalls; }
    void displayStringChanged(cModule* module) override;
    void bubble(cModule* module, const char* text) override;
    cConfiguration* getConfig() override { return &config; }

    void disableLog(bool disabled) { setDisabled(disabled); }
    std::string logText() const { return log.str(); }

    std::ostringstream log;
    TestConfiguration config;
    // Answer of the idle poll; default: never stop.
    std::function<bool()> onIdle;
    int idleCalls = 0;
    long beforeEventCalls = 0;
    std::vector<std::pair<cModule*, std::string>> bubbles;
    std::vector<cModule*> displayChanges;
};

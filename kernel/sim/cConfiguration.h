// The configuration as the kernel sees it: typed reads of registered options, and the value
// text that applies to a parameter of a module path.
#pragma once

#include <string>

class cConfigOption;

class cConfiguration {
  public:
    virtual ~cConfiguration();

    // The raw text given for a global option (file or command line), or null when unset.
    virtual const char* getConfigValue(const char* optionName) const = 0;
    // The raw value text that applies to parameter `paramName` of the module at `modulePath`,
    // or null when no entry matches.
    virtual const char* getParameterValue(const char* modulePath, const char* paramName) const = 0;
    // The name of the selected run variant ([Config NAME]), or "" when none is selected.
    virtual std::string getActiveConfigName() const { return ""; }

    // Typed reads: the given value, else the option's default text, else the fallback. A value
    // that does not convert raises cRuntimeError naming the option.
    long getAsInt(const cConfigOption* option, long fallback = 0) const;
    double getAsDouble(const cConfigOption* option, double fallback = 0) const;
    bool getAsBool(const cConfigOption* option, bool fallback = false) const;
    std::string getAsString(const cConfigOption* option, const char* fallback = "") const;
    // A file name given for an option, as a path that opens from the current folder (a file
    // names its files relative to itself); "" when unset.
    virtual std::string getFileNameValue(const char* optionName) const;

  private:
    const char* valueOrDefault(const cConfigOption* option) const;
};

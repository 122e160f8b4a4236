// The configuration read from an INI file: [General] and [Config NAME] sections, options and
// parameter assignments by module path pattern, and options given on the command line.
//
// Precedence: the command line wins for options; then the entries of the selected study run;
// then entries of the selected [Config NAME]; then [General]. Within one section the last
// matching entry wins.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "envir/ConfigEntry.h"
#include "envir/PathPattern.h"
#include "envir/Study.h"
#include "sim/cConfiguration.h"

// A parameter assignment: `<path pattern>.<paramName> = <value>`.
struct ParameterEntry {
    ConfigEntry entry;
    PathPattern pattern;
    std::string paramName;
};

class IniConfiguration : public cConfiguration {
  public:
    // Option values given on the command line, by option name.
    using Overrides = std::map<std::string, std::string>;

    // Reads `fileName`; configName "" selects [General] only. Raises ConfigFileError naming
    // the file and line for a syntax error, an unknown option or section, a value of the wrong
    // type, or a configName that has no [Config NAME] section.
    static std::unique_ptr<IniConfiguration> load(const std::string& fileName,
                                                  const std::string& configName,
                                                  const Overrides& commandLine = {});
    // The same from text; fileName is used in messages and to resolve relative file names.
    static std::unique_ptr<IniConfiguration> fromText(const std::string& text,
                                                      const std::string& fileName,
                                                      const std::string& configName,
                                                      const Overrides& commandLine = {});

    const char* getConfigValue(const char* optionName) const override;
    const char* getParameterValue(const char* modulePath, const char* paramName) const override;
    std::string getActiveConfigName() const override { return configName_; }

    // The entry that sets a global option (command line first), or null.
    const ConfigEntry* findOptionEntry(const std::string& optionName) const;
    // The entry that applies to a parameter of the module at `modulePath`, or null.
    const ConfigEntry* findParameterEntry(const std::string& modulePath,
                                          const std::string& paramName) const;
    // Names of all parameters that some entry assigns to the module at `modulePath`, in the
    // order of their first appearance.
    std::vector<std::string> parameterNamesFor(const std::string& modulePath) const;

    // A file-name option resolved against the folder of the file that set it (the current
    // folder for the command line); "" when unset.
    std::string getFileNameOption(const std::string& optionName) const;
    std::string getFileNameValue(const char* optionName) const override {
        return getFileNameOption(optionName);
    }

    const std::string& getFileName() const { return fileName_; }
    const std::string& getConfigName() const { return configName_; }

    // The [Study name] section; raises ConfigFileError when the file has none.
    const Study& getStudy(const std::string& name) const;
    // Makes run `number` of the study the selection: the study's config, then its entries for
    // that run, with a derived `seed-set` unless the study or the command line sets one.
    // Raises std::out_of_range for a run number outside the study, ConfigFileError for an
    // entry whose value is wrong once the run's values are in.
    void selectStudyRun(const std::string& name, long number);

  private:
    struct Section {
        std::vector<ConfigEntry> options;
        std::vector<ParameterEntry> parameters;
    };
    class Reader;

    IniConfiguration() = default;
    void parse(const std::string& text);
    void addEntry(const std::string& section, ConfigEntry entry);
    static void addToSection(Section& target, ConfigEntry entry);
    void readStudies();
    Section studySection(const Study& study, const Study::Run& run) const;
    void addCommandLine(const Overrides& commandLine);
    void selectConfig(const std::string& configName);
    std::vector<const Section*> sectionsByPrecedence() const;
    static void checkOptionValue(const ConfigEntry& entry);

    std::string fileName_;
    std::string configName_;
    std::map<std::string, Section> sections_;      // "General" and "Config NAME"
    std::map<std::string, int> declaredSections_;  // section header -> its first line
    std::map<std::string, std::vector<ConfigEntry>> studyEntries_;
    std::map<std::string, Study> studies_;
    std::optional<Section> studyRun_;
    std::vector<ConfigEntry> commandLine_;
};

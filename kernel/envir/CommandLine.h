// The command line: -f FILE, -c CONFIG, -s STUDY with --run N or --list-runs, -u INTERFACE,
// --help, and every registered
// configuration option as --name=value (CLI11).
#pragma once

#include <string>

#include "envir/IniConfiguration.h"

class CommandLine {
  public:
    // Parses the arguments; the registered options must be known (start-up chain run). Raises
    // ConfigFileError naming the offending argument for an unknown option or a missing value.
    static CommandLine parse(int argc, char** argv);

    bool isHelpRequested() const { return helpRequested_; }
    // The text --help prints: the command line and every registered option.
    const std::string& getHelpText() const { return helpText_; }

    // "" when not given.
    const std::string& getConfigFile() const { return configFile_; }
    const std::string& getConfigName() const { return configName_; }
    const std::string& getStudyName() const { return studyName_; }
    // The study run of --run; -1 when not given.
    long getRunNumber() const { return runNumber_; }
    bool isListRunsRequested() const { return listRuns_; }
    // The options given as --name=value (and -u as user-interface).
    const IniConfiguration::Overrides& getOptionValues() const { return optionValues_; }

  private:
    bool helpRequested_ = false;
    std::string helpText_;
    std::string configFile_;
    std::string configName_;
    std::string studyName_;
    long runNumber_ = -1;
    bool listRuns_ = false;
    IniConfiguration::Overrides optionValues_;
};

// A [Study NAME] section: the config it varies, its variables and repetitions, and its entries
// with {NAME} placeholders, expanded into numbered runs.
//
// Runs are numbered 0..R-1 like nested loops over the variables in the order the file declares
// them, the first variable outermost and the repetition innermost, so the repetitions of one
// point are neighbours and a run number always names the same run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "envir/ConfigEntry.h"

class Study {
  public:
    // More runs than this is taken for a mistake in the file, not a study.
    static constexpr long MAX_RUNS = 100000;

    // One run: its number, each variable's value in declaration order, its repetition.
    struct Run {
        long number = 0;
        std::vector<std::pair<std::string, std::string>> values;
        long repetition = 0;
    };

    // Reads the entries of [Study name]. Raises ConfigFileError with the
    // entry's file and line for a malformed vary list, a step of 0, an undefined {NAME}, a bad
    // repeat count or more than MAX_RUNS runs.
    Study(std::string name, const std::vector<ConfigEntry>& entries);

    const std::string& getName() const { return name_; }
    // The [Config NAME] the study varies; "" for [General] only.
    const std::string& getConfigName() const { return configName_; }
    // The entry `config = NAME`, for errors that concern it; null when absent.
    const ConfigEntry* getConfigEntry() const { return configEntry_ ? &*configEntry_ : nullptr; }
    long getRunCount() const { return runCount_; }
    Run getRun(long number) const;
    // The study's entries for one run, placeholders replaced by the run's values.
    std::vector<ConfigEntry> entriesFor(const Run& run) const;
    // Whether an entry of the study sets the option itself.
    bool setsOption(const std::string& optionName) const;
    // The seed a run gets when no entry sets `seed-set`: a hash of the run number, so
    // neighbouring runs get unrelated seeds.
    static uint32_t derivedSeed(long runNumber);

  private:
    struct Variable {
        std::string name;
        std::vector<std::string> values;
    };

    void addVariable(const ConfigEntry& entry, const std::string& name);
    void setRepeat(const ConfigEntry& entry);
    void countRuns(const ConfigEntry& lastEntry);
    void checkPlaceholders(const ConfigEntry& entry) const;
    bool isDefined(const std::string& name) const;
    std::string substitute(const std::string& text, const Run& run) const;

    std::string name_;
    std::string configName_;
    std::optional<ConfigEntry> configEntry_;
    std::vector<Variable> variables_;
    long repeat_ = 1;
    long runCount_ = 1;
    std::vector<ConfigEntry> entries_;
};

// The environment's main entry: runs the start-up chain, reads the command line and the
// configuration, chooses the user interface and hands the run to it.
#include "envir/evMain.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "envir/CommandLine.h"
#include "envir/ConfigFileError.h"
#include "envir/EnvirBase.h"
#include "envir/EnvirOptions.h"
#include "envir/IniConfiguration.h"
#include "envir/UserInterfaceRegistry.h"
#include "sim/ExecuteOnStartup.h"

#ifndef KV_SOURCE_DIR
// This fallback applies when the build defines no source folder. Both places searched for the
// default configuration are then the current folder.
#define KV_SOURCE_DIR "."
#endif

namespace {

const char* const DEFAULT_CONFIG_FILE = "networks/demo.ini";
const char* const RECORD_FILE_OPTION = "record-file";
// The exit code for an exception that is not a ConfigFileError. A failed run reports its own code
// through the value of run().
constexpr int EXIT_RUNTIME_ERROR = 1;
constexpr int EXIT_BAD_INPUT = 2;

// The current folder wins over the source folder. Only a regular file counts, so a directory of
// that name is passed over. With neither present, the ConfigFileError leads to exit code 2.
std::string defaultConfigFile() {
    namespace fs = std::filesystem;
    if (fs::is_regular_file(DEFAULT_CONFIG_FILE)) return DEFAULT_CONFIG_FILE;
    fs::path inSources = fs::path(KV_SOURCE_DIR) / DEFAULT_CONFIG_FILE;
    if (fs::is_regular_file(inSources)) return inSources.string();
    throw ConfigFileError("", 0,
                          std::string("no configuration file: ") + DEFAULT_CONFIG_FILE +
                              " is neither in the current folder nor in " + KV_SOURCE_DIR +
                              "; name one with -f FILE");
}

bool isDisplayAvailable() {
    const char* display = std::getenv("DISPLAY");
    // A DISPLAY that is set but empty counts as no display.
    return display && *display;
}

std::string availableInterfaces() {
    std::string names;
    // The separator goes before each name except the first, so two entries give "cmdline, gui".
    for (const auto& entry : UserInterfaceRegistry::all())
        names += (names.empty() ? "" : ", ") + entry.name;
    return names;
}

// The result refers to an entry held by the registry, not by the configuration, so it stays usable
// after the configuration has been moved away.
const UserInterfaceRegistry::Entry& chooseUserInterface(const IniConfiguration& config) {
    std::string requested = config.getAsString(CFGID_USER_INTERFACE);
    const UserInterfaceRegistry::Entry* entry =
        UserInterfaceRegistry::choose(requested, isDisplayAvailable());
    if (entry) return *entry;
    std::string text =
        "unknown user interface '" + requested + "' (available: " + availableInterfaces() + ")";
    const ConfigEntry* source = config.findOptionEntry("user-interface");
    if (source && !source->file.empty()) throw ConfigFileError(source->file, source->line, text);
    throw ConfigFileError("", 0, text);
}

// One line per run: the number, then NAME=VALUE for each variable, the repetition, the seed and
// the record file (when one is set), separated by tabs so that tools can split the line.
void listStudyRuns(IniConfiguration& config, const std::string& studyName) {
    const Study& study = config.getStudy(studyName);
    for (long number = 0; number < study.getRunCount(); ++number) {
        Study::Run run = study.getRun(number);
        // The run must be selected before the seed and the record file are read below, because
        // both are asked of the configuration as it stands for the selected run.
        config.selectStudyRun(studyName, number);
        std::cout << number;
        for (const auto& [name, value] : run.values) std::cout << '\t' << name << '=' << value;
        std::cout << "\trepetition=" << run.repetition
                  << "\tseed-set=" << config.getAsInt(CFGID_SEED_SET);
        std::string recordFile = config.getFileNameOption(RECORD_FILE_OPTION);
        if (!recordFile.empty()) std::cout << "\trecord-file=" << recordFile;
        std::cout << '\n';
    }
    std::cout << std::flush;
}

// Turns the out_of_range of a bad run number into a ConfigFileError, so it ends with exit code 2
// like other bad input instead of 1.
void selectStudyRun(IniConfiguration& config, const std::string& studyName, long number) {
    try {
        config.selectStudyRun(studyName, number);
    } catch (const std::out_of_range& error) {
        throw ConfigFileError("", 0, error.what());
    }
}

// The steps depend on each other: start-up code registers the interfaces, the command line names
// the configuration, and the configuration decides the interface. Errors leave as exceptions,
// which evMain turns into exit codes.
int runProgram(int argc, char** argv) {
    ExecuteOnStartup::executeAll();
    CommandLine commandLine = CommandLine::parse(argc, argv);
    // Help is answered before a configuration is looked for, so it works where none exists.
    if (commandLine.isHelpRequested()) {
        std::cout << commandLine.getHelpText() << std::flush;
        return 0;
    }
    std::string configFile =
        commandLine.getConfigFile().empty() ? defaultConfigFile() : commandLine.getConfigFile();
    auto config = IniConfiguration::load(configFile, commandLine.getConfigName(),
                                         commandLine.getOptionValues());
    // Listing ends here, so it needs neither a display nor a user interface.
    if (commandLine.isListRunsRequested()) {
        listStudyRuns(*config, commandLine.getStudyName());
        return 0;
    }
    // Without a study name no run is selected and the configuration is used as loaded.
    if (!commandLine.getStudyName().empty())
        selectStudyRun(*config, commandLine.getStudyName(), commandLine.getRunNumber());
    const UserInterfaceRegistry::Entry& userInterface = chooseUserInterface(*config);
    std::unique_ptr<EnvirBase> envir = userInterface.create();
    // The interface takes over the configuration, so `config` is null from here on. The choice
    // above had to come first because it reads it.
    envir->setConfiguration(std::move(config));
    return envir->run();
}

}  // namespace

int evMain(int argc, char** argv) {
    try {
        // Handlers are tried in order, so ConfigFileError stands ahead of the general one to keep
        // its own exit code.
        return runProgram(argc, argv);
    } catch (const ConfigFileError& error) {
        std::cerr << "Error: " << error.what() << std::endl;
        return EXIT_BAD_INPUT;
    } catch (const std::exception& error) {
        std::cerr << "Error: " << error.what() << std::endl;
        return EXIT_RUNTIME_ERROR;
    } catch (...) {
        std::cerr << "Error: an unknown exception ended the program" << std::endl;
        return EXIT_RUNTIME_ERROR;
    }
}

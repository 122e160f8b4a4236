// Parsing the command line with CLI11; the registered options become --name=value.
#include "envir/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <list>
#include <string_view>
#include <vector>

#include "envir/ConfigFileError.h"
#include "sim/cConfigOption.h"
#include "sim/cGlobalRegistrationList.h"

namespace {

// Declares the fixed flags and one flag for each registered configuration option to CLI11, lets it
// parse, and copies the outcome into a CommandLine. CLI11 writes through references to the
// variables bound here, so they must stay in place until the parse is over. A help request returns
// early with its text, while parse failures and bad combinations of flags become a ConfigFileError
// without a file. Option values are passed on just for flags that were given; defaults appear in
// the help alone.
const char* const PROGRAM_DESCRIPTION =
    "Runs a network description under the configuration of an INI file.\n"
    "Without -f it runs networks/demo.ini of the current folder (else of the source tree).";
const char* const PROGRAM_NAME = "kelvane-earth";
const char* const USER_INTERFACE_OPTION = "user-interface";

std::string optionHelp(const cConfigOption& option) {
    std::string text = option.getDescription();
    if (const char* unit = option.getUnit()) text += " Unit: " + std::string(unit) + ".";
    return text;
}

// Sorted, so --help reads the same whatever order the registrations ran in.
std::vector<const cConfigOption*> registeredOptionsByName() {
    std::vector<const cConfigOption*> result;
    cRegistrationList* options = configOptions.getInstance();
    // The cast is unchecked and relies on this registry holding nothing but cConfigOption objects.
    for (int i = 0; i < options->size(); ++i)
        result.push_back(static_cast<const cConfigOption*>(options->get(i)));
    std::sort(result.begin(), result.end(), [](const cConfigOption* a, const cConfigOption* b) {
        return std::string_view(a->getName()) < std::string_view(b->getName());
    });
    return result;
}

}  // namespace

CommandLine CommandLine::parse(int argc, char** argv) {
    CommandLine result;
    std::string programName =
        argc > 0 ? std::filesystem::path(argv[0]).filename().string() : PROGRAM_NAME;
    CLI::App app(PROGRAM_DESCRIPTION, programName);
    app.get_formatter()->column_width(40);
    app.add_option("-f", result.configFile_, "The configuration file (INI)")->type_name("FILE");
    app.add_option("-c", result.configName_, "Selects the section [Config CONFIG] of the file")
        ->type_name("CONFIG");
    CLI::Option* studyFlag =
        app.add_option("-s", result.studyName_,
                       "Selects the section [Study STUDY]; needs --run or --list-runs")
            ->type_name("STUDY");
    // Refusing negative numbers keeps -1 free to mean "not given".
    CLI::Option* runFlag =
        app.add_option("--run", result.runNumber_, "Runs run N of the study of -s")
            ->type_name("N")
            ->check(CLI::NonNegativeNumber);
    CLI::Option* listFlag =
        app.add_flag("--list-runs", result.listRuns_,
                     "Prints every run of the study of -s with its number and values");
    // These rules make CLI11 refuse --run or --list-runs without -s, and the two together. The
    // reverse, -s without either, is tested by hand after the parse because one of two flags is
    // enough.
    runFlag->needs(studyFlag)->excludes(listFlag);
    listFlag->needs(studyFlag);
    std::string userInterface;
    CLI::Option* userInterfaceFlag =
        app.add_option("-u", userInterface, "The user interface: cmdline or gui")
            ->type_name("INTERFACE");

    // std::list: the options keep pointers to their value strings.
    std::list<std::pair<const cConfigOption*, std::string>> values;
    // Filled in step with `values`, so the loop after the parse can pair the two lists by
    // position.
    std::list<CLI::Option*> optionFlags;
    for (const cConfigOption* option : registeredOptionsByName()) {
        auto& slot = values.emplace_back(option, "");
        CLI::Option* flag =
            app.add_option(std::string("--") + option->getName(), slot.second, optionHelp(*option));
        flag->type_name(cConfigOption::getTypeName(option->getType()));
        if (const char* defaultValue = option->getDefaultValue()) flag->default_str(defaultValue);
        flag->group("Configuration options (also as name = value in the [General] section)");
        optionFlags.push_back(flag);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        result.helpRequested_ = true;
        result.helpText_ = app.help();
        return result;
    } catch (const CLI::ParseError& error) {
        throw ConfigFileError("", 0, error.what());
    }
    if (studyFlag->count() > 0 && runFlag->count() == 0 && !result.listRuns_)
        throw ConfigFileError("", 0, "-s " + result.studyName_ + " needs --run N or --list-runs");
    if (studyFlag->count() > 0 && !result.configName_.empty())
        throw ConfigFileError("", 0, "-c and -s together: a study names its config itself");
    auto flag = optionFlags.begin();
    for (const auto& [option, value] : values) {
        // count() tells an option given with an empty value from one left out, which the string
        // alone cannot. The iterator moves on for options left out too, or the later values would
        // go to the wrong flags.
        if ((*flag++)->count() > 0) result.optionValues_[option->getName()] = value;
    }
    // Stored last, so -u replaces a --user-interface value from the same command line.
    if (userInterfaceFlag->count() > 0) result.optionValues_[USER_INTERFACE_OPTION] = userInterface;
    return result;
}

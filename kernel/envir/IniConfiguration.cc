// Reading the INI configuration with inih, and the precedence of its entries.
#include "envir/IniConfiguration.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "envir/ConfigFileError.h"
#include "envir/InputFile.h"
#include "envir/ParameterValue.h"
#include "sim/cConfigOption.h"
#include "sim/cRuntimeError.h"

namespace {

// Reads INI text into option and parameter entries that remember their file and line, and finds
// the entry that wins for an option or a module's parameter. inih calls the handler in parse() for
// each key, and addEntry() sorts by section: General and Config entries are checked at once, Study
// entries wait until readStudies() can fill in their variables. selectConfig() and
// selectStudyRun() then decide which sections count, so both need a parsed file. Lookups go from
// the study run to the chosen configuration to General, with the last entry of a section first;
// for options the command line comes before them all.
const std::string GENERAL_SECTION = "General";
const std::string CONFIG_PREFIX = "Config ";
const std::string STUDY_PREFIX = "Study ";
const char* const SEED_OPTION = "seed-set";

std::string trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool isIdentifier(const std::string& name) {
    // The casts are needed because the cctype functions are undefined for negative char values,
    // which non-ASCII bytes can be.
    if (name.empty() || std::isdigit(static_cast<unsigned char>(name.front()))) return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// A study's name goes into file names (its database, {study} in record-file): no folder
// separators, no "..", nothing a shell or Slurm would read otherwise.
bool isSafeFileName(const std::string& name) {
    if (name.empty() || name.front() == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
    });
}

// Removes one enclosing pair of quotes; the size test keeps a lone quote character from counting
// as both ends. Only options in the file pass through here, while parameter values keep their
// quotes for ParameterValue.
std::string unquoted(const std::string& value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return value.substr(1, value.size() - 2);
    return value;
}

// "NAME" of "PREFIX NAME", or "" when the section is not of that kind.
std::string sectionName(const std::string& section, const std::string& prefix) {
    if (section.rfind(prefix, 0) != 0) return "";
    return trim(section.substr(prefix.size()));
}

// A configuration holding one option value, so the kernel's own typed reads check it.
class OneValueConfiguration : public cConfiguration {
  public:
    OneValueConfiguration(const std::string& name, const std::string& value)
        : name_(name), value_(value) {}
    const char* getConfigValue(const char* optionName) const override {
        return name_ == optionName ? value_.c_str() : nullptr;
    }
    const char* getParameterValue(const char*, const char*) const override { return nullptr; }

  private:
    std::string name_;
    std::string value_;
};

// An empty file name marks an entry from the command line, so the message shows it as typed, for
// example --seed-set=abc.
std::string describe(const ConfigEntry& entry) {
    return entry.file.empty() ? "--" + entry.key + "=" + entry.value : "option '" + entry.key + "'";
}

}  // namespace

// Feeds inih one line at a time, so every handler call knows its line number, and stops the
// library from joining indented lines to the previous value.
class IniConfiguration::Reader {
  public:
    explicit Reader(const std::string& text) : input_(text) {}

    static char* readLine(char* buffer, int size, void* self) {
        return static_cast<Reader*>(self)->next(buffer, static_cast<size_t>(size));
    }

    int lineNumber() const { return lineNumber_; }
    std::optional<int> overlongLine() const { return overlongLine_; }
    size_t maxLineLength() const { return maxLineLength_; }
    // Every "[name]" header seen, also of sections without entries, with its line.
    const std::vector<std::pair<std::string, int>>& sectionNames() const { return sectionNames_; }

  private:
    // Behaves as fgets() does for inih: it fills the buffer with one line and returns it, or
    // returns null at the end of the text.
    char* next(char* buffer, size_t size) {
        std::string line;
        if (!std::getline(input_, line)) return nullptr;
        ++lineNumber_;
        // getline() splits at the line feed only, so a CRLF file leaves a carriage return here,
        // which trim() would not remove.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string content = trim(line);
        noteSectionHeader(content);
        // With a buffer of 200 bytes, 198 characters fit: the line break then lands at index 198
        // and the zero at 199.
        maxLineLength_ = size - 2;  // room for the line break and the terminating zero
        if (content.size() > maxLineLength_) {
            if (!overlongLine_) overlongLine_ = lineNumber_;
            // An empty comment takes the place of the long line, so inih reads on with its line
            // count in step; parse() raises the error afterwards.
            content = ";";
        }
        std::memcpy(buffer, content.c_str(), content.size());
        buffer[content.size()] = '\n';
        buffer[content.size() + 1] = '\0';
        return buffer;
    }

    // Takes the text up to the first ']', so a comment after the header does no harm. In "[Config
    // A]" the bracket is at index 9, and the 8 characters from index 1 give "Config A".
    void noteSectionHeader(const std::string& content) {
        size_t close = content.find(']');
        if (content.empty() || content.front() != '[' || close == std::string::npos) return;
        sectionNames_.emplace_back(trim(content.substr(1, close - 1)), lineNumber_);
    }

    std::istringstream input_;
    int lineNumber_ = 0;
    std::optional<int> overlongLine_;
    size_t maxLineLength_ = 0;
    std::vector<std::pair<std::string, int>> sectionNames_;
};

std::unique_ptr<IniConfiguration> IniConfiguration::load(const std::string& fileName,
                                                         const std::string& configName,
                                                         const Overrides& commandLine) {
    return fromText(InputFile::read(fileName, "cannot read the configuration file"), fileName,
                    configName, commandLine);
}

std::unique_ptr<IniConfiguration> IniConfiguration::fromText(const std::string& text,
                                                             const std::string& fileName,
                                                             const std::string& configName,
                                                             const Overrides& commandLine) {
    std::unique_ptr<IniConfiguration> config(new IniConfiguration());
    config->fileName_ = fileName;
    // fileName_ has to be set by now, since parse() puts it into entries and errors. parse() in
    // turn comes before selectConfig(), which looks the name up among the sections found.
    config->parse(text);
    config->selectConfig(configName);
    config->addCommandLine(commandLine);
    return config;
}

void IniConfiguration::parse(const std::string& text) {
    struct Context {
        IniConfiguration* config;
        Reader* reader;
        std::optional<ConfigFileError> error;
    };
    Reader reader(text);
    Context context{this, &reader, std::nullopt};
    // inih takes a plain C function pointer, so the lambda captures nothing and gets its state
    // through the user pointer.
    auto handler = [](void* user, const char* section, const char* name, const char* value) -> int {
        auto* ctx = static_cast<Context*>(user);
        try {
            ctx->config->addEntry(section,
                                  {name, value, ctx->config->fileName_, ctx->reader->lineNumber()});
            return 1;
        } catch (const ConfigFileError& error) {
            // The exception is stored rather than thrown through inih's C code. Reading may go on
            // after a fault, so only the first one is kept.
            if (!ctx->error) ctx->error = error;
            return 0;
        }
    };
    int syntaxErrorLine = ini_parse_stream(Reader::readLine, &reader, handler, &context);
    if (reader.overlongLine())
        throw ConfigFileError(
            fileName_, *reader.overlongLine(),
            "line too long (at most " + std::to_string(reader.maxLineLength()) + " characters)");
    // The first fault in the file is reported, whichever kind it is.
    if (syntaxErrorLine > 0 && (!context.error || syntaxErrorLine < context.error->getLine()))
        throw ConfigFileError(fileName_, syntaxErrorLine,
                              "syntax error: expected [section], key = value or a comment");
    if (context.error) throw *context.error;
    // Headers without entries never reach the handler, so they are added here and can still be
    // selected. emplace() keeps the first line of a repeated header. readStudies() needs the
    // finished list.
    for (const auto& [name, line] : reader.sectionNames()) declaredSections_.emplace(name, line);
    readStudies();
}

void IniConfiguration::addEntry(const std::string& section, ConfigEntry entry) {
    std::string sectionKey;
    if (section == GENERAL_SECTION) {
        sectionKey = GENERAL_SECTION;
    } else if (!sectionName(section, CONFIG_PREFIX).empty()) {
        sectionKey = CONFIG_PREFIX + sectionName(section, CONFIG_PREFIX);
    } else if (!sectionName(section, STUDY_PREFIX).empty()) {
        // Checked as a whole once the file is read: its values need the study's variables.
        studyEntries_[sectionName(section, STUDY_PREFIX)].push_back(std::move(entry));
        return;
    } else if (section.empty()) {
        throw ConfigFileError(entry.file, entry.line,
                              "key '" + entry.key + "' outside a section: put it under [General]");
    } else {
        throw ConfigFileError(
            entry.file, entry.line,
            "unknown section [" + section + "]: use [General], [Config NAME] or [Study NAME]");
    }
    // A section that appears twice in the file is continued, not replaced. Entries stay in file
    // order, which the "last one wins" lookups depend on.
    addToSection(sections_[sectionKey], std::move(entry));
}

void IniConfiguration::addToSection(Section& target, ConfigEntry entry) {
    // A dot makes the key a parameter assignment: Net.host.speed splits into the pattern Net.host
    // and the parameter speed. A key without a dot must be a registered option.
    size_t lastDot = entry.key.rfind('.');
    if (lastDot == std::string::npos) {
        entry.value = unquoted(entry.value);
        checkOptionValue(entry);
        target.options.push_back(std::move(entry));
        return;
    }
    std::string pattern = entry.key.substr(0, lastDot);
    std::string paramName = entry.key.substr(lastDot + 1);
    if (pattern.empty() || !isIdentifier(paramName))
        throw ConfigFileError(entry.file, entry.line,
                              "bad parameter assignment '" + entry.key +
                                  "': expected <module path pattern>.<parameter name>");
    try {
        // The result is dropped; the call only makes a malformed value fail now, with its file and
        // line. The entry keeps the raw text.
        ParameterValue::fromConfigText(entry.value);
    } catch (const std::invalid_argument& error) {
        throw ConfigFileError(entry.file, entry.line,
                              "parameter assignment '" + entry.key + "': " + error.what());
    }
    target.parameters.push_back({entry, PathPattern(pattern), paramName});
}

// Every study is checked when the file is read, with its first run standing in for the
// others, so a fault in a study shows even in a run that does not use it.
void IniConfiguration::readStudies() {
    for (const auto& [declared, line] : declaredSections_) {
        std::string name = sectionName(declared, STUDY_PREFIX);
        // Skips sections that are not studies, and headers that differ only in blanks but trim to
        // a name already read.
        if (name.empty() || studies_.count(name)) continue;
        if (!isSafeFileName(name))
            throw ConfigFileError(fileName_, line,
                                  "study name '" + name +
                                      "': letters, digits, '_', '-' and '.' only, not a '.' "
                                      "first (the name becomes part of file names)");
        // The index operator supplies an empty entry list for a study that has only its header.
        Study study(name, studyEntries_[name]);
        const ConfigEntry* configEntry = study.getConfigEntry();
        if (configEntry && !study.getConfigName().empty() &&
            !declaredSections_.count(CONFIG_PREFIX + study.getConfigName()))
            throw ConfigFileError(configEntry->file, configEntry->line,
                                  "no section [Config " + study.getConfigName() + "]");
        // Called for its checks alone; the section is built again when a run is selected.
        studySection(study, study.getRun(0));
        studies_.emplace(name, std::move(study));
    }
}

IniConfiguration::Section IniConfiguration::studySection(const Study& study,
                                                         const Study::Run& run) const {
    Section section;
    try {
        for (ConfigEntry& entry : study.entriesFor(run)) addToSection(section, std::move(entry));
    } catch (const ConfigFileError& error) {
        // Keeps the position of the faulty entry and adds the run, because the value may come from
        // that run's variables.
        throw ConfigFileError(error.getFile(), error.getLine(),
                              error.getText() + " (run " + std::to_string(run.number) +
                                  " of study '" + study.getName() + "')");
    }
    // A study that sets no seed gets one from the run number. It sits in the study's section, so
    // it overrides a seed-set from the chosen configuration or [General], but not one from the
    // command line.
    if (!study.setsOption(SEED_OPTION))
        section.options.push_back(
            {SEED_OPTION, std::to_string(Study::derivedSeed(run.number)), fileName_, 0});
    return section;
}

const Study& IniConfiguration::getStudy(const std::string& name) const {
    auto it = studies_.find(name);
    if (it == studies_.end())
        throw ConfigFileError(fileName_, 0, "no section [Study " + name + "]");
    return it->second;
}

void IniConfiguration::selectStudyRun(const std::string& name, long number) {
    // An unknown study throws here, before the current selection has been touched.
    const Study& study = getStudy(name);
    Study::Run run = study.getRun(number);
    // selectConfig() returns at once on an empty name, so without this a study that names no
    // configuration would keep the one selected earlier.
    configName_.clear();
    selectConfig(study.getConfigName());
    studyRun_ = studySection(study, run);
}

void IniConfiguration::checkOptionValue(const ConfigEntry& entry) {
    const cConfigOption* option = cConfigOption::find(entry.key.c_str());
    if (!option)
        throw ConfigFileError(entry.file, entry.line, "unknown option '" + entry.key + "'");
    OneValueConfiguration probe(entry.key, entry.value);
    try {
        switch (option->getType()) {
            case cConfigOption::CFG_BOOL:
                probe.getAsBool(option);
                break;
            case cConfigOption::CFG_INT:
                probe.getAsInt(option);
                break;
            case cConfigOption::CFG_DOUBLE:
                probe.getAsDouble(option);
                break;
            // Any text is accepted; whether a file exists is not checked here.
            case cConfigOption::CFG_STRING:
            case cConfigOption::CFG_FILENAME:
                break;
        }
    } catch (const cRuntimeError& error) {
        throw ConfigFileError(entry.file, entry.line, describe(entry) + ": " + error.what());
    }
}

void IniConfiguration::selectConfig(const std::string& configName) {
    if (configName.empty()) return;
    std::string key = CONFIG_PREFIX + configName;
    if (!declaredSections_.count(key))
        throw ConfigFileError(fileName_, 0, "no section [Config " + configName + "]");
    // Creates the section if its header had no entries; otherwise at() in sectionsByPrecedence()
    // would throw.
    sections_[key];
    configName_ = configName;
}

void IniConfiguration::addCommandLine(const Overrides& commandLine) {
    for (const auto& [name, value] : commandLine) {
        // The empty file name marks the command line for describe() and getFileNameOption(). Keys
        // are not split at dots here, so module parameters cannot be set this way.
        ConfigEntry entry{name, value, "", 0};
        checkOptionValue(entry);
        commandLine_.push_back(std::move(entry));
    }
}

// Strongest section first. A study run does not hide the other sections: whatever it leaves unset
// is still found in the configuration and then in [General].
std::vector<const IniConfiguration::Section*> IniConfiguration::sectionsByPrecedence() const {
    std::vector<const Section*> result;
    if (studyRun_) result.push_back(&*studyRun_);
    if (!configName_.empty()) result.push_back(&sections_.at(CONFIG_PREFIX + configName_));
    auto general = sections_.find(GENERAL_SECTION);
    if (general != sections_.end()) result.push_back(&general->second);
    return result;
}

// Searches each list backwards, so seed-set = 1 followed by seed-set = 5 in one section gives 5.
// Null means that nothing sets the option; the registered default is not consulted.
const ConfigEntry* IniConfiguration::findOptionEntry(const std::string& optionName) const {
    for (auto it = commandLine_.rbegin(); it != commandLine_.rend(); ++it)
        if (it->key == optionName) return &*it;
    for (const Section* section : sectionsByPrecedence())
        for (auto it = section->options.rbegin(); it != section->options.rend(); ++it)
            if (it->key == optionName) return &*it;
    return nullptr;
}

// The section's rank counts first, then the position in it; how specific a pattern is plays no
// part. A broad pattern written below a narrow one therefore wins for the modules both match.
const ConfigEntry* IniConfiguration::findParameterEntry(const std::string& modulePath,
                                                        const std::string& paramName) const {
    for (const Section* section : sectionsByPrecedence())
        for (auto it = section->parameters.rbegin(); it != section->parameters.rend(); ++it)
            if (it->paramName == paramName && it->pattern.matches(modulePath)) return &it->entry;
    return nullptr;
}

std::vector<std::string> IniConfiguration::parameterNamesFor(const std::string& modulePath) const {
    std::vector<std::string> names;
    auto sections = sectionsByPrecedence();
    // Goes from the weakest section to the strongest and lists a name where it first appears, so
    // overriding a [General] parameter does not change its place in the order.
    for (auto it = sections.rbegin(); it != sections.rend(); ++it)
        for (const ParameterEntry& p : (*it)->parameters)
            if (p.pattern.matches(modulePath) &&
                std::find(names.begin(), names.end(), p.paramName) == names.end())
                names.push_back(p.paramName);
    return names;
}

const char* IniConfiguration::getConfigValue(const char* optionName) const {
    const ConfigEntry* entry = findOptionEntry(optionName);
    // The pointer leads into the stored entry, not to a copy; one taken from a study run's section
    // must not be used after another run is selected.
    return entry ? entry->value.c_str() : nullptr;
}

const char* IniConfiguration::getParameterValue(const char* modulePath,
                                                const char* paramName) const {
    const ConfigEntry* entry = findParameterEntry(modulePath, paramName);
    return entry ? entry->value.c_str() : nullptr;
}

std::string IniConfiguration::getFileNameOption(const std::string& optionName) const {
    const ConfigEntry* entry = findOptionEntry(optionName);
    // An unset option and one set to nothing give the same empty result.
    if (!entry || entry->value.empty()) return "";
    std::filesystem::path value(entry->value);
    if (entry->file.empty() || value.is_absolute()) return value.string();
    return (std::filesystem::path(entry->file).parent_path() / value).lexically_normal().string();
}

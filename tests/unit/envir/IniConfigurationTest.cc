// The INI configuration: sections, precedence of entries, option checks, errors with lines.
#include <gtest/gtest.h>

#include "ErrorText.h"
#include "envir/ConfigFileError.h"
#include "envir/EnvirOptions.h"
#include "envir/IniConfiguration.h"
#include "envir/ParameterValue.h"
#include "sim/ExecuteOnStartup.h"

namespace {

// The absolute directory matters: a relative file name option is resolved against it, so
// `net.toml` becomes `/cfg/net.toml`. Nothing is read from disk, since the text comes in through
// `fromText`.
const char* const FILE_NAME = "/cfg/run.ini";

// Each test parses INI text held in memory and queries the resulting object. `load` is for text
// that should be accepted, `errorOf` for text that should be refused, and `param` turns a lookup
// into a string that can be compared and printed. The helpers are static because they keep no
// state between calls.
class IniConfigurationTest : public ::testing::Test {
  protected:
    // Option ids such as `CFGID_SCHEDULER_CLASS` are checked here because the tests pass them
    // straight to the getters. A fatal failure in `SetUp` makes GoogleTest skip the test body, so
    // a missing registration shows up as this assertion and not as a null id used later.
    void SetUp() override {
        ExecuteOnStartup::executeAll();
        ASSERT_NE(CFGID_SCHEDULER_CLASS, nullptr);
    }

    // An empty `config` selects no [Config] section, which leaves [General] and the command line
    // overrides. Errors leave as exceptions, and `errorOf` relies on that.
    static std::unique_ptr<IniConfiguration> load(const std::string& text,
                                                  const std::string& config = "",
                                                  const IniConfiguration::Overrides& cmd = {}) {
        return IniConfiguration::fromText(text, FILE_NAME, config, cmd);
    }

    // The loaded object is thrown away, so what gets tested is an error raised during loading
    // itself, before any value is asked for.
    static std::string errorOf(const std::string& text, const std::string& config = "",
                               const IniConfiguration::Overrides& cmd = {}) {
        return errorTextOf<ConfigFileError>([&] { load(text, config, cmd); });
    }

    static std::string param(const IniConfiguration& config, const char* path, const char* name) {
        const char* value = config.getParameterValue(path, name);
        return value ? value : "<none>";
    }
};

const char* const LAYERED = R"(# comment line
[General]
network = net.toml
seed-set = 3
sim-time-limit = 10           ; inline comment
**.speed = 1
Net.AMobile[*].speed = 2
**.color = "ff0000"
Net.Server1.color = "00ff00"
**.color = "0000ff"

[Config Fast]
seed-set = 4
**.AMobile[0..1].speed = 3
  **.trailLength = 5
)";

// Position decides, not how specific a pattern is. For the color of `Net.Server1` three [General]
// entries match, and the later `**.color` beats the exact `Net.Server1.color`. With Fast selected,
// `AMobile[1]` lies in `[0..1]` and gets 3, while `AMobile[2]` lies outside it and falls back to
// the 2 from [General].
TEST_F(IniConfigurationTest, ParameterEntriesFollowThePrecedenceRule) {
    auto general = load(LAYERED);
    auto fast = load(LAYERED, "Fast");
    struct Case {
        // Borrowed from the two `unique_ptr` variables above, which must outlive the table.
        const IniConfiguration* config;
        const char* path;
        const char* name;
        const char* expected;
    };
    const Case cases[] = {
        // within a section the last matching entry wins
        {general.get(), "Net.AMobile[0]", "speed", "2"},
        {general.get(), "Net.BMobile[0]", "speed", "1"},
        {general.get(), "Net.Server1", "color", "\"0000ff\""},
        // the selected [Config] wins over [General]; its non-matching entries do not count
        {fast.get(), "Net.AMobile[1]", "speed", "3"},
        {fast.get(), "Net.AMobile[2]", "speed", "2"},
        {fast.get(), "Net.AMobile[0]", "trailLength", "5"},
        {general.get(), "Net.AMobile[0]", "trailLength", "<none>"},
        // no entry: no value
        {fast.get(), "Net.AMobile[0]", "txRange", "<none>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(param(*c.config, c.path, c.name), c.expected) << c.path << "." << c.name;
}

TEST_F(IniConfigurationTest, EntriesKeepTheirFileAndLine) {
    auto config = load(LAYERED, "Fast");
    const ConfigEntry* entry = config->findParameterEntry("Net.AMobile[0]", "trailLength");
    // Must be fatal, because the next lines dereference the pointer.
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->file, FILE_NAME);
    EXPECT_EQ(entry->line, 15);
    // An option inherited from [General] reports its own line there, even though another section
    // is selected.
    EXPECT_EQ(config->findOptionEntry("sim-time-limit")->line, 5);
}

TEST_F(IniConfigurationTest, ListsTheParametersAssignedToAModule) {
    auto config = load(LAYERED, "Fast");
    EXPECT_EQ(config->parameterNamesFor("Net.AMobile[0]"),
              (std::vector<std::string>{"speed", "color", "trailLength"}));
    EXPECT_EQ(load(LAYERED)->parameterNamesFor("Net.Server1"),
              (std::vector<std::string>{"speed", "color"}));
}

TEST_F(IniConfigurationTest, OptionsComeFromCommandLineThenConfigThenGeneral) {
    auto general = load(LAYERED);
    auto fast = load(LAYERED, "Fast");
    auto cmd = load(LAYERED, "Fast", {{"seed-set", "9"}});
    EXPECT_STREQ(general->getConfigValue("seed-set"), "3");
    EXPECT_STREQ(fast->getConfigValue("seed-set"), "4");
    EXPECT_STREQ(cmd->getConfigValue("seed-set"), "9");
    EXPECT_STREQ(fast->getConfigValue("sim-time-limit"), "10");
    // `getConfigValue` reports what was set and gives null for an option found in no layer. The
    // typed getter on the next line falls back to the registered default instead.
    EXPECT_EQ(fast->getConfigValue("scheduler-class"), nullptr);
    EXPECT_EQ(fast->getAsString(CFGID_SCHEDULER_CLASS), "cFastScheduler");  // the default
    EXPECT_EQ(cmd->getAsInt(CFGID_SEED_SET), 9);
}

// A value from the command line has no file to be relative to and stays as given. An absolute path
// is kept as well, and an option that is not set gives an empty name.
TEST_F(IniConfigurationTest, FileNamesAreRelativeToTheFileThatNamesThem) {
    EXPECT_EQ(load(LAYERED)->getFileNameOption("network"), "/cfg/net.toml");
    EXPECT_EQ(load(LAYERED, "", {{"network", "other.toml"}})->getFileNameOption("network"),
              "other.toml");
    EXPECT_EQ(load("[General]\nnetwork = /abs/n.toml\n")->getFileNameOption("network"),
              "/abs/n.toml");
    EXPECT_EQ(load("[General]\n")->getFileNameOption("network"), "");
}

TEST_F(IniConfigurationTest, ErrorsNameTheFileTheLineAndTheKey) {
    struct Case {
        const char* text;
        const char* config;
        const char* expected;
    };
    const Case cases[] = {
        {"[General]\nseed-set = 1\nsed-set = 2\n", "", "/cfg/run.ini:3: unknown option 'sed-set'"},
        {"[General]\n\nseed-set = two\n", "", "/cfg/run.ini:3: option 'seed-set': "},
        {"[General]\nsim-time-limit = soon\n", "", "/cfg/run.ini:2: option 'sim-time-limit': "},
        {"network = a.toml\n", "", "/cfg/run.ini:1: key 'network' outside a section"},
        {"[Generall]\nseed-set = 1\n", "", "/cfg/run.ini:2: unknown section [Generall]"},
        {"[General]\n[Config A]\n", "B", "/cfg/run.ini: no section [Config B]"},
        {"[General]\nseed-set 1\n", "", "/cfg/run.ini:2: syntax error"},
        {"[General\nseed-set = 1\n", "", "/cfg/run.ini:1: syntax error"},
        {"[General]\n.speed = 1\n", "", "/cfg/run.ini:2: bad parameter assignment '.speed'"},
        {"[General]\n**.my-speed = 1\n", "", "/cfg/run.ini:2: bad parameter assignment"},
        {"[General]\n**.color = \"abc\n", "",
         "/cfg/run.ini:2: parameter assignment '**.color': unterminated string"},
        {"[General]\n**.color =\n", "",
         "/cfg/run.ini:2: parameter assignment '**.color': empty value"},
    };
    for (const Case& c : cases) {
        std::string error = errorOf(c.text, c.config);
        // `rfind` with position 0 can match at the start only, which makes this a prefix test.
        // Rows may therefore stop before the detailed reason, as the one for `two` does.
        EXPECT_EQ(error.rfind(c.expected, 0), 0u) << "got: " << error;
    }
}

// The entry is 416 characters long: 15 up to and including the opening quote, 400 of `x` and the
// closing quote.
TEST_F(IniConfigurationTest, AnOverlongLineIsAnErrorNotASilentSplit) {
    std::string text = "[General]\n**.modelURL = \"" + std::string(400, 'x') + "\"\n";
    EXPECT_NE(errorOf(text).find("/cfg/run.ini:2: line too long"), std::string::npos);
}

// Were the indented line taken as a continuation, it would become part of the value of `seed-set`
// and the speed would have no entry.
TEST_F(IniConfigurationTest, AnIndentedLineIsAnEntryOfItsOwn) {
    auto config = load("[General]\nseed-set = 1\n   **.speed = 4\n");
    EXPECT_STREQ(config->getConfigValue("seed-set"), "1");
    EXPECT_EQ(param(*config, "Net.a", "speed"), "4");
}

// There is no file or line to name here, so the message begins with the option in its command line
// form.
TEST_F(IniConfigurationTest, CommandLineValuesAreChecked) {
    EXPECT_EQ(errorOf("[General]\n", "", {{"seed-set", "x"}}).rfind("--seed-set=x: ", 0), 0u);
}

// The section has a header and no entries, so it has to be remembered from the header alone.
// Otherwise selecting it would fail like a section that is absent.
TEST_F(IniConfigurationTest, AnEmptyConfigSectionCanBeSelected) {
    auto config = load("[General]\nseed-set = 2\n[Config Empty]\n", "Empty");
    EXPECT_STREQ(config->getConfigValue("seed-set"), "2");
}

TEST(ParameterValueTest, ConfigTextsGiveTheirTypes) {
    using Kind = ParameterValue::Kind;
    struct Case {
        const char* text;
        Kind kind;
        const char* stored;
    };
    // Only quoted text and the exact words `true` and `false` are recognised at this stage. The
    // rest, plain numbers included, stays an unevaluated expression, which is why `12` is not an
    // INT and `TRUE` is not a BOOL. The surrounding quotes are dropped, and a semicolon inside
    // them is kept.
    const Case cases[] = {
        {"\"ff0000\"", Kind::STRING, "ff0000"},
        {"\"\"", Kind::STRING, ""},
        {"\"a b ; c\"", Kind::STRING, "a b ; c"},
        {"true", Kind::BOOL, ""},
        {"false", Kind::BOOL, ""},
        {"12", Kind::EXPRESSION, "12"},
        {"uniform(0, 5)", Kind::EXPRESSION, "uniform(0, 5)"},
        {"TRUE", Kind::EXPRESSION, "TRUE"},
    };
    for (const Case& c : cases) {
        ParameterValue value = ParameterValue::fromConfigText(c.text);
        EXPECT_EQ(value.getKind(), c.kind) << c.text;
        // The BOOL rows have no text to compare; their values are checked after the loop.
        if (c.kind != Kind::BOOL) {
            EXPECT_EQ(value.text(), c.stored) << c.text;
        }
    }
    EXPECT_TRUE(ParameterValue::fromConfigText("true").boolValue());
    EXPECT_FALSE(ParameterValue::fromConfigText("false").boolValue());
    // These are plain `std::invalid_argument` errors without a position. The two `**.color` rows
    // of the INI error test expect the same faults with file and line in front.
    EXPECT_THROW(ParameterValue::fromConfigText(""), std::invalid_argument);
    EXPECT_THROW(ParameterValue::fromConfigText("\"open"), std::invalid_argument);
}

}  // namespace

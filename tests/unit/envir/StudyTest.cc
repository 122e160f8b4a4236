// Studies: expansion into numbered runs, placeholders, derived seeds, precedence of a run's
// entries, and the errors of a bad [Study NAME] section with file and line.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "ErrorText.h"
#include "envir/ConfigFileError.h"
#include "envir/EnvirOptions.h"
#include "envir/IniConfiguration.h"
#include "sim/ExecuteOnStartup.h"

namespace {

// An absolute name that appears in the expected messages; the text itself is passed in memory.
const char* const FILE_NAME = "/cfg/study.ini";

const char* const HEADER = R"([General]
network = net.toml
seed-set = 7
**.speed = 1

[Config Fast]
sim-time-limit = 20
**.trailLength = 3

)";

// Tests append a study section to `HEADER` and either list its runs or select one and read the
// resulting values. Selecting a run changes the configuration object in place, so one object can
// be moved from run to run.
class StudyTest : public ::testing::Test {
  protected:
    void SetUp() override { ExecuteOnStartup::executeAll(); }

    // The config name is left empty on purpose: a study names its own config, which takes effect
    // when a run is selected.
    static std::unique_ptr<IniConfiguration> load(const std::string& study,
                                                  const IniConfiguration::Overrides& cmd = {}) {
        return IniConfiguration::fromText(HEADER + study, FILE_NAME, "", cmd);
    }

    // "number: name=value ... repetition=R", one line per run.
    static std::string runList(const std::string& study) {
        auto config = load(study);
        // Refers into `config`, which has to live as long as the loop. Listing runs needs no run
        // to be selected.
        const Study& s = config->getStudy("S");
        std::string text;
        for (long n = 0; n < s.getRunCount(); ++n) {
            Study::Run run = s.getRun(n);
            text += std::to_string(run.number) + ":";
            for (const auto& [name, value] : run.values) text += " " + name + "=" + value;
            text += " repetition=" + std::to_string(run.repetition) + "\n";
        }
        return text;
    }
};

// The number of runs is the product of the value counts and the repetitions. Run numbers go up
// like nested loops: with two values of `a` and three of `b`, run 4 is 1 * 3 + 1, which gives the
// second `a`, y, and the second `b`, 2.
TEST_F(StudyTest, ExpandsIntoTheRunsOfNestedLoopsWithTheRepetitionInnermost) {
    struct Case {
        const char* name;
        const char* study;
        const char* runs;
    };
    // The place of `repeat` in the section makes no difference. A falling range stops before
    // passing its end: 10, 6, and then 2 would lie below 3. For 0.1..0.3, adding in binary
    // floating point gives slightly more than 0.3, so the row checks both that the last value is
    // not lost and that it prints as 0.3.
    const Case cases[] = {
        {"no variables", "[Study S]\n", "0: repetition=0\n"},
        {"repetitions only", "[Study S]\nrepeat = 3\n",
         "0: repetition=0\n1: repetition=1\n2: repetition=2\n"},
        {"a list, the first variable outermost", "[Study S]\nvary.a = x, y\nvary.b = 1,2,3\n",
         "0: a=x b=1 repetition=0\n1: a=x b=2 repetition=0\n2: a=x b=3 repetition=0\n"
         "3: a=y b=1 repetition=0\n4: a=y b=2 repetition=0\n5: a=y b=3 repetition=0\n"},
        {"repeat before or after the variables", "[Study S]\nrepeat = 2\nvary.a = 1, 2\n",
         "0: a=1 repetition=0\n1: a=1 repetition=1\n2: a=2 repetition=0\n3: a=2 repetition=1\n"},
        {"a range with its last value", "[Study S]\nvary.r = 50..150 step 50\n",
         "0: r=50 repetition=0\n1: r=100 repetition=0\n2: r=150 repetition=0\n"},
        {"fractional steps print as written", "[Study S]\nvary.v = 0.1..0.3 step 0.1\n",
         "0: v=0.1 repetition=0\n1: v=0.2 repetition=0\n2: v=0.3 repetition=0\n"},
        {"a falling range, the end not on a step", "[Study S]\nvary.v = 10..3 step -4\n",
         "0: v=10 repetition=0\n1: v=6 repetition=0\n"},
        {"quoted strings keep their commas", "[Study S]\nvary.c = \"a,b\", \"c\"\n",
         "0: c=\"a,b\" repetition=0\n1: c=\"c\" repetition=0\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(runList(c.study), c.runs) << c.name;
}

// Precedence runs from the study's entries over its config to [General]. `trailLength` is 9
// although Fast says 3, and `BMobile[0]`, which no study entry for `speed` matches, keeps the 1
// from [General].
TEST_F(StudyTest, ARunsEntriesOverrideItsConfigWithThePlaceholdersFilledIn) {
    auto config = load(
        "[Study S]\nconfig = Fast\nvary.top = 5, 10\nrepeat = 2\n"
        "**.AMobile[*].speed = uniform(1, {top})\n"
        "**.color = \"{study}-{run}-{repetition}\"\n"
        "**.trailLength = 9\n");
    // Two values of `top` with two repetitions each: run 3 is 1 * 2 + 1, so `top` is 10 and the
    // repetition is 1.
    config->selectStudyRun("S", 3);
    // The right side is a `std::string`, so contents are compared and not pointers.
    EXPECT_EQ(config->getParameterValue("Net.AMobile[0]", "speed"), std::string("uniform(1, 10)"));
    EXPECT_EQ(config->getParameterValue("Net.BMobile[0]", "speed"), std::string("1"));
    EXPECT_EQ(config->getParameterValue("Net.Server1", "color"), std::string("\"S-3-1\""));
    EXPECT_EQ(config->getParameterValue("Net.Server1", "trailLength"), std::string("9"));
    // the study's config is selected: its option applies
    EXPECT_EQ(config->getAsDouble(CFGID_SIM_TIME_LIMIT), 20.0);
}

// Without a seed of its own a run gets one computed from its number, and that beats the `seed-set
// = 7` in [General]. An entry in the study section beats the derived seed, and the command line
// beats that entry.
TEST_F(StudyTest, EachRunGetsItsOwnSeedUnlessTheStudyOrTheCommandLineSetsOne) {
    const std::string study = "[Study S]\nrepeat = 4\n";
    auto derived = load(study);
    std::set<long> seeds;
    for (long run = 0; run < 4; ++run) {
        // The same object is reused, which also shows that selecting a run replaces the seed of
        // the previous one.
        derived->selectStudyRun("S", run);
        long seed = derived->getAsInt(CFGID_SEED_SET);
        EXPECT_EQ(seed, static_cast<long>(Study::derivedSeed(run)));
        seeds.insert(seed);
    }
    EXPECT_EQ(seeds.size(), 4u) << "repetitions must differ";
    // the same run number always gives the same seed
    derived->selectStudyRun("S", 2);
    EXPECT_EQ(derived->getAsInt(CFGID_SEED_SET), static_cast<long>(Study::derivedSeed(2)));

    auto bySection = load(study + "seed-set = {repetition}\n");
    bySection->selectStudyRun("S", 3);
    // There are no variables, so run 3 of 4 is repetition 3 and the placeholder becomes 3.
    EXPECT_EQ(bySection->getAsInt(CFGID_SEED_SET), 3);
    auto byCommandLine = load(study, {{"seed-set", "11"}});
    byCommandLine->selectStudyRun("S", 3);
    EXPECT_EQ(byCommandLine->getAsInt(CFGID_SEED_SET), 11);
}

// The study section is loaded but no run is selected, so both values come from [General] and no
// seed is derived.
TEST_F(StudyTest, WithoutAStudySelectedItsEntriesDoNotApply) {
    auto config = load("[Study S]\n**.speed = 4\nsim-time-limit = 5\n");
    EXPECT_EQ(config->getParameterValue("Net.A", "speed"), std::string("1"));
    EXPECT_EQ(config->getAsInt(CFGID_SEED_SET), 7);
}

TEST_F(StudyTest, ABadStudyIsAnErrorNamingFileAndLine) {
    // The study starts on line 10 of the file (after HEADER).
    struct Case {
        const char* study;
        const char* error;
    };
    const Case cases[] = {
        {"[Study S]\n**.speed = {nope}\n",
         "/cfg/study.ini:11: '**.speed': undefined {nope} (variables of the study, {study}, "
         "{run} or {repetition})"},
        {"[Study S]\nvary.a = 1,,2\n",
         "/cfg/study.ini:11: 'vary.a': empty value in the list (expected v1, v2, ...)"},
        {"[Study S]\nvary.a = 1, 2,\n",
         "/cfg/study.ini:11: 'vary.a': empty value in the list (expected v1, v2, ...)"},
        {"[Study S]\nvary.a = \"x, y\n",
         "/cfg/study.ini:11: 'vary.a': unterminated \" in the list"},
        {"[Study S]\nvary.a = 1..5\n",
         "/cfg/study.ini:11: 'vary.a': malformed range \"1..5\" (expected FROM..TO step S)"},
        {"[Study S]\nvary.a = 1..x step 1\n", "/cfg/study.ini:11: 'vary.a': \"x\" is not a number"},
        {"[Study S]\nvary.a = 1..5 step 0\n",
         "/cfg/study.ini:11: 'vary.a': the step must not be 0"},
        {"[Study S]\nvary.a = 1..5 step -1\n",
         "/cfg/study.ini:11: 'vary.a': step -1 never goes from 1 to 5"},
        {"[Study S]\nvary.a = 0..1e9 step 1\n",
         "/cfg/study.ini:11: 'vary.a': more than 100000 values"},
        {"[Study S]\nvary.a = 1..1000 step 1\n\nvary.b = 1..1000 step 1\n",
         "/cfg/study.ini:13: study 'S' has more than 100000 runs"},
        {"[Study S]\nvary.a = 1, 2\nvary.a = 3\n",
         "/cfg/study.ini:12: variable 'a' is varied twice"},
        {"[Study S]\nvary.run = 1, 2\n", "/cfg/study.ini:11: variable name 'run' is predefined"},
        {"[Study S]\nvary.2x = 1\n",
         "/cfg/study.ini:11: bad variable name '2x': letters, digits and _, not a digit first"},
        {"[Study S]\nrepeat = 0\n",
         "/cfg/study.ini:11: repeat: \"0\" is not a whole number of at least 1"},
        {"[Study S]\nrepeat = 2.5\n",
         "/cfg/study.ini:11: repeat: \"2.5\" is not a whole number of at least 1"},
        {"[Study S]\nconfig = Slow\n", "/cfg/study.ini:11: no section [Config Slow]"},
        {"[Study S]\nno-such-option = 1\n",
         "/cfg/study.ini:11: unknown option 'no-such-option' (run 0 of study 'S')"},
        {"[Study ../S]\n**.speed = 2\n",
         "/cfg/study.ini:10: study name '../S': letters, digits, '_', '-' and '.' only, not a "
         "'.' first (the name becomes part of file names)"},
        {"[Study .S]\n",
         "/cfg/study.ini:10: study name '.S': letters, digits, '_', '-' and '.' "
         "only, not a '.' first (the name becomes part of file names)"},
        {"[Study Speeds-2.b]\n", ""},
        {"[Study S]\nvary.t = 5, ten\nsim-time-limit = {t}\n", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(errorTextOf<ConfigFileError>([&] { load(c.study); }), c.error) << c.study;
}

TEST_F(StudyTest, AValueThatIsWrongOnlyInOneRunFailsWhenThatRunIsSelected) {
    auto config = load("[Study S]\nvary.t = 5, ten\nsim-time-limit = {t}\n");
    config->selectStudyRun("S", 0);
    std::string error = errorTextOf<ConfigFileError>([&] { config->selectStudyRun("S", 1); });
    EXPECT_NE(error.find("/cfg/study.ini:12: option 'sim-time-limit'"), std::string::npos) << error;
    EXPECT_NE(error.find("(run 1 of study 'S')"), std::string::npos) << error;
}

TEST_F(StudyTest, ARunNumberOutsideTheStudyNamesTheNumberOfRuns) {
    auto config = load("[Study S]\nvary.a = 1, 2, 3\n");
    // -1 is just below the valid range, and 3 is the first number past it, since runs count from
    // 0.
    for (long run : {-1L, 3L, 1000L}) {
        std::string error =
            errorTextOf<std::out_of_range>([&] { config->selectStudyRun("S", run); });
        EXPECT_EQ(error,
                  "run " + std::to_string(run) + " out of range: study 'S' has 3 runs (0..2)");
    }
    // An unknown study is a `ConfigFileError`. As with a missing config, there is a file to name
    // but no line.
    EXPECT_EQ(errorTextOf<ConfigFileError>([&] { config->getStudy("T"); }),
              "/cfg/study.ini: no section [Study T]");
}

}  // namespace

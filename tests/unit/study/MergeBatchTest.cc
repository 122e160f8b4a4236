// Merge batch files: every field of a run read back, and each kind of bad line refused with the
// file and line named.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "results/ResultsError.h"
#include "tools/study/MergeBatch.h"

namespace {

namespace fs = std::filesystem;

// Passes lines of JSON to MergeBatch and checks the StudyDatabase::RunReport values or the
// ResultsError that come back. Tests of whole files go through write, which fills file_ and
// returns the path for MergeBatch::read. Single lines go straight to MergeBatch::parse together
// with a text for their place, such as in:1.
class MergeBatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep tests that run at the same time in separate processes
        // off each other's file.
        file_ = fs::temp_directory_path() /
                ("kv-batch-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".jsonl");
    }
    // Removing a file that does not exist is no error, so tests that never call write can share
    // this.
    void TearDown() override { fs::remove(file_); }

    std::string write(const std::string& text) {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the path is returned. Opening truncates, so a second call replaces the earlier text.
        std::ofstream(file_) << text;
        return file_.string();
    }

    fs::path file_;
};

TEST_F(MergeBatchTest, EveryFieldOfEachRunIsReadInTheFilesOrder) {
    // The first two literals join into one line of JSON. The empty line after it must yield no
    // report, and the numbers 4, 2, 0 would expose any sorting.
    std::string file =
        write(R"({"run": 4, "record": "runs/a b.db", "log": "logs/4.log",)"
              R"( "params": [["top", "6"], ["repetition", "1"]], "exit_code": 0})"
              "\n\n"
              R"({"run": 2, "record": "r2.db", "log": "l2", "exit_code": 139, "final": true})"
              "\n"
              R"({"run": 0, "record": "r0.db", "log": "l0"})"
              "\n");
    std::vector<StudyDatabase::RunReport> reports = MergeBatch::read(file);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].number, 4);
    EXPECT_EQ(reports[0].recordFile, "runs/a b.db");
    EXPECT_EQ(reports[0].logFile, "logs/4.log");
    using Params = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(reports[0].params, (Params{{"top", "6"}, {"repetition", "1"}}));
    EXPECT_EQ(reports[0].exitCode, 0);
    EXPECT_FALSE(reports[0].final);
    EXPECT_EQ(reports[1].number, 2);
    EXPECT_EQ(reports[1].exitCode, 139);
    EXPECT_TRUE(reports[1].final);
    // An absent exit_code stays nullopt, distinct from the 0 of a run that ended well.
    EXPECT_EQ(reports[2].exitCode, std::nullopt);
    EXPECT_TRUE(reports[2].params.empty());
}

TEST_F(MergeBatchTest, ABadLineIsRefusedWithTheFileAndLine) {
    const std::string good = R"({"run": 1, "record": "r.db", "log": "l"})";
    const char* badLines[] = {
        "not json",
        R"({"record": "r.db", "log": "l"})",
        R"({"run": -1, "record": "r.db", "log": "l"})",
        R"({"run": "one", "record": "r.db", "log": "l"})",
        R"({"run": 1, "record": 5, "log": "l"})",
        R"({"run": 1, "record": "r.db", "log": "l", "params": [["top"]]})",
        R"({"run": 1, "record": "r.db", "log": "l", "exit_code": "0"})",
        R"([1, "r.db", "l"])",
        R"({"run": 1, "record": "r.db", "log": "l", "started_after": -1})",
        R"({"run": 1, "record": "r.db", "log": "l", "record_run": -1})",
        R"({"run": 1, "record": "r.db", "log": "l", "record_run": "1"})",
    };
    for (const char* bad : badLines) {
        std::string file = write(good + "\n" + bad + "\n");
        try {
            MergeBatch::read(file);
            ADD_FAILURE() << "accepted: " << bad;
        } catch (const ResultsError& error) {
            EXPECT_NE(std::string(error.what()).find(file + ":2: not a run"), std::string::npos)
                << error.what();
        }
    }
}

TEST_F(MergeBatchTest, ALineNamesTheRunsAttemptInItsRecordByIdOrByTheRunBefore) {
    StudyDatabase::RunReport given = MergeBatch::parse(
        R"({"run": 0, "record": "r.db", "log": "l", "exit_code": 0, "record_run": 0})", "in:1");
    // Id 0 is a real value here and must not be taken for an absent field.
    EXPECT_EQ(given.recordRun, 0);
    EXPECT_EQ(given.startedAfter, std::nullopt);
    StudyDatabase::RunReport after = MergeBatch::parse(
        R"({"run": 3, "record": "r.db", "log": "l", "started_after": 2})", "in:2");
    EXPECT_EQ(after.number, 3);
    EXPECT_EQ(after.startedAfter, 2);
    EXPECT_EQ(after.recordRun, std::nullopt);
}

TEST_F(MergeBatchTest, AMissingFileIsNamed) {
    // Nothing was written, so file_ does not exist. The inner handler checks the message, then
    // rethrows, because EXPECT_THROW has to see the exception itself.
    EXPECT_THROW(
        try { MergeBatch::read(file_.string()); } catch (const ResultsError& error) {
            EXPECT_NE(std::string(error.what()).find(file_.string()), std::string::npos);
            throw;
        },
        ResultsError);
}

}  // namespace

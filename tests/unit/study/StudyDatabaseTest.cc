// The study database: what a merge copies from a run's record, how each run's end is judged,
// and a file of another study refused. Real SQLite files, written by the recorder's writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "results/ResultsError.h"
#include "results/RunDatabase.h"
#include "results/RunSchema.h"
#include "tools/study/StudyDatabase.h"

namespace {

namespace fs = std::filesystem;

class StudyDatabaseTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kv-study-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Appends a run with `samples` positions of one node; endReason "" leaves it unfinished.
    void recordRun(const std::string& file, int samples, const std::string& endReason) {
        RunDatabase db(file);
        RunDatabase::RunInfo info;
        info.network = "net.toml";
        info.config = "Batch";
        info.seed = 7;
        info.startedAt = "2026-01-01T00:00:00.000Z";
        info.recordInterval = 1;
        db.startRun(info);
        db.addNode({0, "Net.AMobile[0]", "A", "mobile", "ff0000"});
        for (int i = 0; i < samples; ++i) db.addPosition(0, i, i, i, std::nullopt, std::nullopt);
        if (endReason.empty())
            db.commit({static_cast<double>(samples), samples, 0.1});
        else
            db.finishRun({static_cast<double>(samples), samples, 0.1}, "2026-01-01T00:00:01.000Z",
                         endReason);
    }

    static StudyDatabase::RunReport report(long number, const std::string& record) {
        StudyDatabase::RunReport r;
        r.number = number;
        r.recordFile = record;
        r.logFile = record + ".log";
        r.params = {{"range", "60"}, {"colour", "red"}, {"repetition", "1"}};
        return r;
    }

    long count(const std::string& sql) {
        SqliteDatabase db(path("study.db"), SqliteDatabase::Mode::READ_ONLY);
        SqliteStatement query = db.prepare(sql);
        return query.step() ? static_cast<long>(query.columnInt(0)) : -1;
    }

    fs::path dir_;
};

TEST_F(StudyDatabaseTest, EveryTableOfTheRunSchemaIsMerged) {
    // A table added to the schema without a place in tableNames() would be lost by merges.
    SqliteDatabase db(path("schema.db"), SqliteDatabase::Mode::READ_WRITE_CREATE);
    RunSchema::apply(db);
    SqliteStatement tables =
        db.prepare("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name");
    std::set<std::string> names;
    while (tables.step()) names.insert(tables.columnText(0));
    std::vector<std::string> merged = RunSchema::tableNames();
    EXPECT_EQ(names, std::set<std::string>(merged.begin(), merged.end()));
    EXPECT_EQ(merged.front(), "run");
}

TEST_F(StudyDatabaseTest, TheRecordsLatestRunIsMergedUnderTheStudyRunNumber) {
    std::string record = path("run-5.db");
    recordRun(record, 3, "");  // an attempt that was killed
    recordRun(record, 4, "limit");
    {
        StudyDatabase study(path("study.db"), "S");
        StudyDatabase::RunReport finished = report(5, record);
        finished.exitCode = 0;
        EXPECT_EQ(study.merge(finished), StudyDatabase::Outcome::MERGED);
        // merged again (a rerun): the rows are replaced, not doubled
        EXPECT_EQ(study.merge(report(5, record)), StudyDatabase::Outcome::MERGED);
    }
    EXPECT_EQ(count("SELECT count(*) FROM run WHERE id = 5 AND end_reason = 'limit'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM run"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM node WHERE run = 5"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM position WHERE run = 5"), 4);
    EXPECT_EQ(count("SELECT count(*) FROM param WHERE run = 5"), 3);
    EXPECT_EQ(count("SELECT value FROM param WHERE name = 'range'"), 60);
    EXPECT_EQ(count("SELECT typeof(value) = 'text' FROM param WHERE name = 'colour'"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM study_run WHERE run = 5 AND status = 'done'"), 1);
    // the record is only read: it still holds both attempts
    SqliteDatabase reread(record, SqliteDatabase::Mode::READ_ONLY);
    SqliteStatement attempts = reread.prepare("SELECT count(*) FROM run");
    ASSERT_TRUE(attempts.step());
    EXPECT_EQ(attempts.columnInt(0), 2);
}

TEST_F(StudyDatabaseTest, EachKindOfEndIsJudgedFromTheExitCodeAndTheRecord) {
    recordRun(path("limit.db"), 2, "limit");
    recordRun(path("error.db"), 2, "error");
    recordRun(path("stopped.db"), 2, "stopped");
    recordRun(path("running.db"), 2, "");
    using Outcome = StudyDatabase::Outcome;
    struct Case {
        const char* record;
        std::optional<int> exitCode;
        bool final;
        Outcome expected;
    };
    const Case cases[] = {
        {"limit.db", 0, false, Outcome::MERGED},
        {"limit.db", 1, false, Outcome::FAILED},  // the exit code wins over the record
        {"error.db", std::nullopt, false, Outcome::FAILED},
        {"stopped.db", std::nullopt, false, Outcome::FAILED},
        {"running.db", std::nullopt, false, Outcome::NOT_FINISHED},
        {"running.db", std::nullopt, true, Outcome::FAILED},
        {"running.db", 0, false, Outcome::FAILED},
        {"missing.db", std::nullopt, false, Outcome::NOT_FINISHED},
        {"missing.db", std::nullopt, true, Outcome::FAILED},
        {"missing.db", 0, false, Outcome::FAILED},
    };
    StudyDatabase study(path("study.db"), "S");
    long number = 0;
    for (const Case& c : cases) {
        auto r = report(number++, path(c.record));
        r.exitCode = c.exitCode;
        r.final = c.final;
        EXPECT_EQ(study.merge(r), c.expected) << c.record << " exit " << c.exitCode.value_or(-1);
    }
    EXPECT_FALSE(fs::exists(path("missing.db"))) << "a missing record must not be created";
    EXPECT_EQ(count("SELECT count(*) FROM run"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM study_run WHERE status = 'failed'"), 7);
}

TEST_F(StudyDatabaseTest, AFileOfAnotherStudyIsRefusedWithBothNames) {
    { StudyDatabase first(path("study.db"), "Speeds"); }
    try {
        StudyDatabase second(path("study.db"), "Ranges");
        FAIL() << "no error";
    } catch (const ResultsError& error) {
        EXPECT_EQ(std::string(error.what()),
                  path("study.db") + " holds study 'Speeds', not 'Ranges'");
    }
}

}  // namespace

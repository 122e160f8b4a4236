// The study database: what a merge copies from a run's record, how each run's end is judged,
// which of a record's runs is merged, and a file of another study refused. Real SQLite files,
// written by the run database the recorder's writer uses.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "results/ResultsError.h"
#include "results/RunDatabase.h"
#include "results/RunSchema.h"
#include "tools/study/StudyDatabase.h"

namespace {

namespace fs = std::filesystem;

class StudyDatabaseTest : public ::testing::Test {
  protected:
    std::string path(const std::string& name) const { return dir_.file(name); }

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

    long count(const std::string& sql, const std::string& file = "study.db") {
        SqliteDatabase db(path(file), SqliteDatabase::Mode::READ_ONLY);
        SqliteStatement query = db.prepare(sql);
        return query.step() ? static_cast<long>(query.columnInt(0)) : -1;
    }

    // Every row of the table (those `where` selects) in a canonical order, as text, without
    // the time of the merge.
    std::vector<std::string> rowsOf(const std::string& file, const std::string& table,
                                    const std::string& where = "") {
        SqliteDatabase db(path(file), SqliteDatabase::Mode::READ_ONLY);
        SqliteStatement names = db.prepare("SELECT name FROM pragma_table_info(?)");
        names.bind(1, table);
        std::string row = "''";
        while (names.step())
            if (names.columnText(0) != "merged_at")
                row += " || '|' || quote(\"" + names.columnText(0) + "\")";
        SqliteStatement query =
            db.prepare("SELECT " + row + " FROM " + table + " " + where + " ORDER BY 1");
        std::vector<std::string> rows;
        while (query.step()) rows.push_back(query.columnText(0));
        return rows;
    }

    TestFolder dir_{"kv-study"};
};

// A run recorded as the recorder does, with a row in every run table: positions and series
// rows appended, link periods opened and closed later (the last one left open), a commit per
// step, and a scalar at the end.
class RecordedRun {
  public:
    RecordedRun(const std::string& file, std::optional<int64_t> id)
        : db_(std::make_unique<RunDatabase>(file)) {
        RunDatabase::RunInfo info;
        info.network = "net.toml";
        info.config = "Batch";
        info.startedAt = "2026-01-01T00:00:00.000Z";
        info.recordInterval = 1;
        info.id = id;
        db_->startRun(info);
        for (int node = 0; node < NODES; ++node)
            db_->addNode({node, "Net.AMobile[" + std::to_string(node) + "]", "A", "mobile", "f00"});
    }

    // One simulated second: every node moves, one link closes, one opens.
    void step() {
        for (int node = 0; node < NODES; ++node)
            db_->addPosition(node, t_, t_ + node, t_ * 2, std::nullopt, std::nullopt);
        if (!openLink_.empty()) db_->closeLinks(openLink_, t_);
        db_->openLinks({{0, 1 + static_cast<int>(t_) % (NODES - 1)}}, t_, openLink_);
        db_->getDatabase()
            .prepare("INSERT INTO series (run, name, t, value) VALUES (?, 'links', ?, ?)")
            .bind(1, db_->getRunId())
            .bind(2, t_)
            .bind(3, t_ / 2)
            .run();
        ++t_;
        db_->commit({t_, static_cast<int64_t>(t_), 0.1});
    }

    // An empty reason: the run stops without an end (killed after its last commit).
    void finish(const std::string& endReason) {
        if (!endReason.empty()) {
            db_->getDatabase()
                .prepare("INSERT INTO scalar (run, module, name, value) VALUES (?, 'Net', 'n', 4)")
                .bind(1, db_->getRunId())
                .run();
            db_->finishRun({t_, static_cast<int64_t>(t_), 0.1}, "2026-01-01T00:00:01.000Z",
                           endReason);
        }
        db_.reset();
    }

    // A whole run of `steps` seconds into the file.
    static void record(const std::string& file, std::optional<int64_t> id, int steps,
                       const std::string& endReason) {
        RecordedRun run(file, id);
        for (int step = 0; step < steps; ++step) run.step();
        run.finish(endReason);
    }

    static constexpr int NODES = 4;

  private:
    std::unique_ptr<RunDatabase> db_;
    double t_ = 0;
    std::vector<int64_t> openLink_;  // the row of the link up now, if any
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

TEST_F(StudyDatabaseTest, OnlyTheRunsAttemptIsMergedWhicheverWayItsRecordHoldsIt) {
    // The reference: a record whose only run has the id 1, merged as run 5 by renumbering.
    constexpr int STEPS = 6;
    RecordedRun::record(path("reference.db"), std::nullopt, STEPS, "limit");
    {
        StudyDatabase reference(path("expected.db"), "S");
        StudyDatabase::RunReport end = report(5, path("reference.db"));
        end.exitCode = 0;
        ASSERT_EQ(reference.merge(end), StudyDatabase::Outcome::MERGED);
    }
    using Outcome = StudyDatabase::Outcome;
    struct Case {
        const char* name;
        bool killedAttemptFirst;  // an attempt of 2 steps (id 1) cut off before this one
        bool recorded;            // this attempt recorded its run
        std::optional<int64_t> givenId;
        std::optional<long> recordRun, startedAfter;
        Outcome expected;
    };
    const Case cases[] = {
        {"the only run, of the study's number: copied whole",
         false,
         true,
         5,
         5,
         {},
         Outcome::MERGED},
        {"given the number after a killed attempt", true, true, 5, 5, {}, Outcome::MERGED},
        {"after a killed attempt, the next free id", true, true, {}, {}, 1, Outcome::MERGED},
        {"the only run, of another id", false, true, 9, 9, {}, Outcome::MERGED},
        {"given the number, never recorded", true, false, {}, 5, {}, Outcome::FAILED},
        {"only the earlier attempt", true, false, {}, {}, 1, Outcome::FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path("study.db"));
        fs::remove(path("run-5.db"));
        std::string record = path("run-5.db");
        if (c.killedAttemptFirst) RecordedRun::record(record, std::nullopt, 2, "");
        if (c.recorded) RecordedRun::record(record, c.givenId, STEPS, "limit");
        {
            StudyDatabase study(path("study.db"), "S");
            // another run merged before, whose rows must stay as they are
            RecordedRun::record(path("run-1.db"), 1, STEPS, "limit");
            StudyDatabase::RunReport other = report(1, path("run-1.db"));
            other.exitCode = 0;
            ASSERT_EQ(study.merge(other), Outcome::MERGED);
            StudyDatabase::RunReport end = report(5, record);
            end.exitCode = 0;
            end.recordRun = c.recordRun;
            end.startedAfter = c.startedAfter;
            EXPECT_EQ(study.merge(end), c.expected);
        }
        fs::remove(path("run-1.db"));
        EXPECT_EQ(count("SELECT count(*) FROM position WHERE run = 1"), STEPS * RecordedRun::NODES);
        if (c.expected == Outcome::FAILED) {
            for (const char* rowsOfRun5 :
                 {"position WHERE run = 5", "link WHERE run = 5", "series WHERE run = 5",
                  "node WHERE run = 5", "run WHERE id = 5", "param WHERE run = 5"})
                EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + rowsOfRun5), 0)
                    << rowsOfRun5;
            EXPECT_EQ(count("SELECT count(*) FROM study_run WHERE run = 5 AND status = 'failed'"),
                      1);
            continue;
        }
        for (const std::string& table : RunSchema::tableNames()) {
            std::string ofRun5 = table == "run" ? "WHERE id = 5" : "WHERE run = 5";
            EXPECT_EQ(rowsOf("study.db", table, ofRun5), rowsOf("expected.db", table)) << table;
        }
        EXPECT_EQ(rowsOf("study.db", "param", "WHERE run = 5"), rowsOf("expected.db", "param"));
    }
}

// The checkpoint process lets the log start again once it has folded it in, so merges that
// follow write over the log's first pages instead of growing it; a reader of an older state
// keeps the log as it is; every merge stays whole either way.
TEST_F(StudyDatabaseTest, MergesStartTheLogAgainOnceAnotherProcessFoldedItIn) {
    constexpr int RUNS = 4;
    constexpr int STEPS = 200;
    for (int run = 0; run < RUNS; ++run)
        RecordedRun::record(path("run-" + std::to_string(run) + ".db"), run, STEPS, "limit");
    auto logSize = [this] { return fs::file_size(path("study.db") + "-wal"); };
    auto merged = [this](StudyDatabase& study, long run) {
        StudyDatabase::RunReport r = report(run, path("run-" + std::to_string(run) + ".db"));
        r.exitCode = 0;
        r.recordRun = run;
        return study.merge(r);
    };
    {
        StudyDatabase study(path("study.db"), "S");
        study.deferCheckpoints();
        SqliteDatabase other(path("study.db"), SqliteDatabase::Mode::READ_WRITE_CREATE);
        ASSERT_TRUE(other.hasTable("study"));
        ASSERT_EQ(merged(study, 0), StudyDatabase::Outcome::MERGED);
        uintmax_t oneRun = logSize();
        {
            SqliteDatabase reader(path("study.db"), SqliteDatabase::Mode::READ_ONLY);
            SqliteStatement older = reader.prepare("SELECT count(*) FROM position");
            ASSERT_TRUE(older.step());  // a read in progress: the state after run 0
            ASSERT_EQ(merged(study, 1), StudyDatabase::Outcome::MERGED);
            EXPECT_FALSE(other.restartLogIfFolded()) << "the reader still needs the log";
        }
        uintmax_t twoRuns = logSize();
        EXPECT_GT(twoRuns, oneRun) << "the second merge went on after the first";
        ASSERT_TRUE(other.restartLogIfFolded());
        for (long run = 2; run < RUNS; ++run) {
            ASSERT_EQ(merged(study, run), StudyDatabase::Outcome::MERGED);
            ASSERT_TRUE(other.restartLogIfFolded());
        }
        EXPECT_LE(logSize(), twoRuns) << "the later merges wrote over the log's first pages";
    }
    EXPECT_FALSE(fs::exists(path("study.db") + "-wal")) << "the last connection folds in the rest";
    EXPECT_EQ(count("SELECT count(DISTINCT run) FROM position"), RUNS);
    EXPECT_EQ(count("SELECT count(*) FROM position"), RUNS * STEPS * RecordedRun::NODES);
    EXPECT_EQ(count("SELECT count(*) FROM study_run WHERE status = 'done'"), RUNS);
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

// The run database with its checkpoints left to another connection: the write-ahead log stays
// bounded however much is written, whether that connection folds the log in or is missing,
// and every row is kept. The links of a sample, written together, get their rows in order, and
// the link scalars are the figures SQL's count, avg and ordered middle give on the same table.
// Real SQLite files; the other connection is a second one to the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "TestFolder.h"
#include "results/RunDatabase.h"
#include "results/SqliteDatabase.h"
#include "results/SqliteStatement.h"

namespace {

namespace fs = std::filesystem;

constexpr int NODES = 128;
constexpr int VALUES_PER_NODE = 4;
constexpr int SAMPLES = 2000;
constexpr int SAMPLES_PER_COMMIT = 5;
// Some 11 MB of rows against a log that restarts at about 4 MiB: well above one log's worth,
// well below what an unbounded log would reach.
constexpr uintmax_t LOG_BOUND_BYTES = 6u << 20;

struct Case {
    const char* name;
    bool otherFoldsIn;
};

class DeferredCheckpoints : public ::testing::TestWithParam<Case> {
  protected:
    uintmax_t logSize() const {
        std::error_code none;
        uintmax_t size = fs::file_size(file_ + "-wal", none);
        return none ? 0 : size;
    }

    TestFolder dir_{"kv-results"};
    std::string file_ = dir_.file("run.db");
};

TEST_P(DeferredCheckpoints, KeepTheLogBoundedAndEveryRow) {
    auto db = std::make_unique<RunDatabase>(file_);
    std::unique_ptr<SqliteDatabase> other;
    int wakeUps = 0;
    db->deferCheckpoints([&] {
        ++wakeUps;
        if (!GetParam().otherFoldsIn) return;
        if (!other)
            other =
                std::make_unique<SqliteDatabase>(file_, SqliteDatabase::Mode::READ_WRITE_CREATE);
        other->checkpointPassive();
    });
    RunDatabase::RunInfo info;
    info.network = "net.toml";
    info.startedAt = "2026-01-01T00:00:00.000Z";
    info.recordInterval = 1;
    db->startRun(info);
    std::vector<int64_t> ids;
    for (int id = 1; id <= NODES; ++id) {
        db->addNode({id, "Net.node[" + std::to_string(id) + "]", "A", "mobile", "ff0000"});
        ids.push_back(id);
    }
    db->prepareSamples(ids);
    db->commit({});
    std::vector<double> values(NODES * VALUES_PER_NODE);
    uintmax_t largestLog = 0;
    for (int s = 1; s <= SAMPLES; ++s) {
        for (size_t v = 0; v < values.size(); ++v) values[v] = s * 1.25 + v * 0.5;
        db->addSample(s, values.data(), VALUES_PER_NODE);
        if (s % SAMPLES_PER_COMMIT == 0) {
            db->commit({static_cast<double>(s), s, 0.1});
            largestLog = std::max(largestLog, logSize());
        }
    }
    db->finishRun({SAMPLES, SAMPLES, 0.1}, "2026-01-01T00:00:01.000Z", "limit");
    EXPECT_LE(largestLog, LOG_BOUND_BYTES);
    EXPECT_GT(wakeUps, 0);
    other.reset();
    db.reset();
    EXPECT_FALSE(fs::exists(file_ + "-wal")) << "the last connection folds in the rest";
    SqliteDatabase reader(file_, SqliteDatabase::Mode::READ_ONLY);
    SqliteStatement count = reader.prepare("SELECT count(*), count(DISTINCT t) FROM position");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.columnInt(0), int64_t{NODES} * SAMPLES);
    EXPECT_EQ(count.columnInt(1), SAMPLES);
}

INSTANTIATE_TEST_SUITE_P(Results, DeferredCheckpoints,
                         ::testing::Values(Case{"another_connection_folds_in", true},
                                           Case{"no_other_connection", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// A run database in a folder of its own, with a started run of two nodes.
class RunDatabaseFile : public ::testing::Test {
  protected:
    void SetUp() override {
        db_ = std::make_unique<RunDatabase>(dir_.file("run.db"));
        RunDatabase::RunInfo info;
        info.network = "net.toml";
        info.startedAt = "2026-01-01T00:00:00.000Z";
        info.recordInterval = 0.1;
        db_->startRun(info);
    }
    void TearDown() override { db_.reset(); }

    // The value of one of the run's scalars, bit for bit as a double (NaN for NULL).
    double scalar(const char* name) {
        SqliteStatement query =
            db_->getDatabase().prepare("SELECT value FROM scalar WHERE run = ? AND name = ?");
        query.bind(1, db_->getRunId()).bind(2, std::string_view(name));
        EXPECT_TRUE(query.step()) << name;
        return query.isNull(0) ? NAN : query.columnDouble(0);
    }

    // What SQL makes of the link table: (count, avg, median) of the ended periods' durations.
    double sqlFigure(const char* sql) {
        SqliteStatement query = db_->getDatabase().prepare(sql);
        query.bind(1, db_->getRunId());
        EXPECT_TRUE(query.step());
        return query.isNull(0) ? NAN : query.columnDouble(0);
    }

    static bool sameBits(double a, double b) {
        if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
        return std::memcmp(&a, &b, sizeof a) == 0;
    }

    TestFolder dir_{"kv-results"};
    std::unique_ptr<RunDatabase> db_;
};

constexpr const char* SQL_MEAN =
    "SELECT avg(down - up) FROM link WHERE run = ?1 AND down IS NOT NULL";
constexpr const char* SQL_MEDIAN =
    "SELECT avg(d) FROM (SELECT down - up AS d FROM link WHERE run = ?1 AND down IS NOT NULL "
    "ORDER BY d LIMIT 2 - (SELECT count(down) FROM link WHERE run = ?1) % 2 "
    "OFFSET ((SELECT count(down) FROM link WHERE run = ?1) - 1) / 2)";

struct LinkPeriods {
    const char* name;
    std::vector<std::pair<double, double>> periods;  // (up, down); down NaN: still up
};

void PrintTo(const LinkPeriods& periods, std::ostream* out) {
    *out << periods.name;
}

class LinkScalars : public RunDatabaseFile, public ::testing::WithParamInterface<LinkPeriods> {};

TEST_P(LinkScalars, AreTheFiguresSqlGivesOnTheLinkTable) {
    int64_t b = 1;
    std::vector<int64_t> rows;
    for (const auto& [up, down] : GetParam().periods) {
        db_->openLinks({{0, b++}}, up, rows);
        if (!std::isnan(down)) db_->closeLinks(rows, down);
    }
    db_->addLinkScalars("Net");
    EXPECT_EQ(scalar("links_up"), static_cast<double>(GetParam().periods.size()));
    EXPECT_TRUE(sameBits(scalar("link_duration.mean"), sqlFigure(SQL_MEAN)))
        << scalar("link_duration.mean") << " against " << sqlFigure(SQL_MEAN);
    EXPECT_TRUE(sameBits(scalar("link_duration.median"), sqlFigure(SQL_MEDIAN)))
        << scalar("link_duration.median") << " against " << sqlFigure(SQL_MEDIAN);
}

// Durations such as 0.3 - 0.1 are not exact in binary: the sums and middles must come out of
// the same arithmetic, in the table's order.
INSTANTIATE_TEST_SUITE_P(
    Results, LinkScalars,
    ::testing::Values(
        LinkPeriods{"no_links", {}}, LinkPeriods{"all_still_up", {{0.1, NAN}, {0.3, NAN}}},
        LinkPeriods{"one_ended", {{0.1, 0.3}, {0.2, NAN}}},
        LinkPeriods{"two_ended_the_middle_of_two", {{0.1, 0.7}, {0.2, 0.3}, {0.5, NAN}}},
        LinkPeriods{"odd_count_unordered_with_repeats",
                    {{0.1, 0.3}, {0.1, 1.7}, {0.2, 0.4}, {0.3, 0.6}, {0.7, 0.9}}},
        LinkPeriods{"even_count_unordered",
                    {{1.1, 9.3}, {0.3, 0.7}, {2.9, 3.0}, {0.1, 12.2}, {4.4, 4.6}, {0.2, 0.5}}}),
    [](const auto& param) { return std::string(param.param.name); });

// More links than one statement takes begin at one sample; each gets its own row, in order,
// and ending some of them at the next sample touches those rows only.
TEST_F(RunDatabaseFile, TheLinksOfOneSampleGetTheirRowsInOrder) {
    constexpr int64_t LINKS = 70;
    std::vector<std::pair<int64_t, int64_t>> pairs;
    for (int64_t b = 1; b <= LINKS; ++b) pairs.emplace_back(0, b);
    std::vector<int64_t> rows;
    db_->openLinks({{5, 6}}, 0.0, rows);
    const int64_t before = rows.front();
    db_->openLinks(pairs, 0.2, rows);
    ASSERT_EQ(rows.size(), pairs.size());
    std::vector<int64_t> ending;
    for (size_t i = 0; i < rows.size(); i += 3) ending.push_back(rows[i]);
    db_->closeLinks(ending, 0.4);
    SqliteStatement query =
        db_->getDatabase().prepare("SELECT rowid, a, b, up, down FROM link ORDER BY rowid");
    ASSERT_TRUE(query.step());
    EXPECT_EQ(query.columnInt(0), before);
    for (size_t i = 0; i < pairs.size(); ++i) {
        ASSERT_TRUE(query.step());
        EXPECT_EQ(query.columnInt(0), rows[i]);
        EXPECT_EQ(query.columnInt(1), pairs[i].first);
        EXPECT_EQ(query.columnInt(2), pairs[i].second);
        EXPECT_EQ(query.columnDouble(3), 0.2);
        EXPECT_EQ(query.isNull(4), i % 3 != 0) << "row " << rows[i];
        if (i % 3 == 0) {
            EXPECT_EQ(query.columnDouble(4), 0.4);
        }
    }
    EXPECT_FALSE(query.step());
}

}  // namespace

// The run database with its checkpoints left to another connection: the write-ahead log stays
// bounded however much is written, whether that connection folds the log in or is missing,
// and every row is kept. Real SQLite files; the other connection is a second one to the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kv-results-" + std::to_string(::getpid()) + "-" + GetParam().name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = (dir_ / "run.db").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    uintmax_t logSize() const {
        std::error_code none;
        uintmax_t size = fs::file_size(file_ + "-wal", none);
        return none ? 0 : size;
    }

    fs::path dir_;
    std::string file_;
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

}  // namespace

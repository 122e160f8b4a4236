// Writes one run into a run database: the run's row, its nodes, position samples and link
// periods, committed in batches so a killed run keeps everything up to its last commit.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/BlockInsert.h"
#include "results/RowCountStatements.h"
#include "results/SqliteDatabase.h"
#include "results/SqliteStatement.h"

class RunDatabase {
  public:
    // What is known of a run when it starts.
    struct RunInfo {
        std::string network;
        std::string config;
        int64_t seed = 0;
        std::string startedAt;  // UTC, ISO 8601
        std::optional<double> latitude, longitude, width, height;
        double recordInterval = 0;
        std::string scheduler;
        // The run's id in the file; unset: the next free one.
        std::optional<int64_t> id;
    };
    struct NodeInfo {
        int64_t id = 0;
        std::string path;
        std::string grp;
        std::string kind;
        std::string color;
    };
    // How far a run got: written with every commit and at the end.
    struct Progress {
        double simTime = 0;
        int64_t events = 0;
        double wallSeconds = 0;
    };

    // Opens (or creates) the file in WAL mode and brings its schema up to date.
    explicit RunDatabase(const std::string& fileName);
    // Commits what is pending; a database error here is dropped, the samples committed before
    // it are kept.
    ~RunDatabase();
    RunDatabase(const RunDatabase&) = delete;
    RunDatabase& operator=(const RunDatabase&) = delete;

    // Appends the run's row and opens the first transaction; returns the run's id. Raises
    // ResultsError when the file already holds a run of the id asked for.
    int64_t startRun(const RunInfo& info);
    void addNode(const NodeInfo& node);
    // Buffered: written in blocks of POSITION_BLOCK rows, and at every commit.
    void addPosition(int64_t node, double t, double x, double y, std::optional<double> lon,
                     std::optional<double> lat);
    // The positions of every node at one sample, in one statement per block of nodes: prepared
    // once for the nodes (by id, in the order of the samples' values).
    void prepareSamples(const std::vector<int64_t>& nodes);
    // `values`: x, y, and lon, lat when `given` is 4, of each node.
    void addSample(double t, const double* values, int given);
    // The same for the connectivity series, by name.
    void prepareSeries(const std::vector<std::string>& names);
    void addSeries(double t, const double* values);
    // A figure of the run (NaN: no value).
    void addScalar(const std::string& module, const std::string& name, double value);
    // The figures of the run's link periods so far: links_up, link_duration.mean and .median.
    void addLinkScalars(const std::string& module);
    // The periods that start at one sample, (a, b) each, in few statements; their rows, in the
    // same order, go into `rows`, for closeLinks().
    void openLinks(const std::vector<std::pair<int64_t, int64_t>>& pairs, double up,
                   std::vector<int64_t>& rows);
    // The periods (by row) that end at one sample.
    void closeLinks(const std::vector<int64_t>& rows, double down);
    // Writes the progress into the run's row, commits, and opens the next transaction.
    void commit(const Progress& progress);
    // Writes the end time, reason and progress, and commits.
    void finishRun(const Progress& progress, const std::string& endedAt,
                   const std::string& endReason);

    // Leaves folding the write-ahead log into the file to another process, which `wake` tells
    // of every commit. When the log has grown long, the commit folds in the little that
    // process has not yet, so the next transaction starts the log again from its beginning
    // (writing over its pages instead of growing the file); also when that process is gone.
    void deferCheckpoints(std::function<void()> wake);

    // Drops what was added since the last commit (a recording that ended unfinished).
    void discardPending();

    int64_t getRunId() const { return runId_; }
    SqliteDatabase& getDatabase() { return db_; }

  private:
    // Rows per multi-row insert: one statement per block costs a fraction of one per row.
    static constexpr size_t POSITION_BLOCK = 128;
    // The log's length at which a commit folds it in: SQLite's own default (4 MiB of pages).
    static constexpr int LOG_RESTART_FRAMES = 1000;
    // The frames the log gains between two wake-ups of the checkpoint process (256 KiB).
    static constexpr int WAKE_UP_FRAMES = 64;
    // How long a commit that folds the log in waits for the checkpoint process's checkpoint.
    static constexpr std::chrono::microseconds FOLD_WAIT_LIMIT{2000};
    static constexpr std::chrono::microseconds FOLD_RETRY_PAUSE{20};
    struct PositionRow {
        int64_t node;
        double t, x, y;
        std::optional<double> lon, lat;
    };

    static double median(std::vector<double>& values);
    void refuseTakenId(int64_t id);
    void writeProgress(const Progress& progress);
    void afterCommit();
    void flushPositions();
    void bindPosition(SqliteStatement& statement, int first, const PositionRow& row) const;

    SqliteDatabase db_;
    int64_t runId_ = 0;
    SqliteStatement insertNode_;
    SqliteStatement insertPosition_;
    SqliteStatement insertPositionBlock_;
    std::vector<PositionRow> pendingPositions_;
    RowCountStatements insertLinks_;
    SqliteStatement closeLink_;
    SqliteStatement updateProgress_;
    SqliteStatement insertScalar_;
    std::optional<BlockInsert> sampleInsert_;
    std::optional<BlockInsert> seriesInsert_;
    std::function<void()> wakeCheckpointer_;
    bool wokenUp_ = false;
    bool foldWaitedFor_ = false;
    int framesAtWakeUp_ = 0;
};

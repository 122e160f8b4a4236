// The study database: the run database's tables holding every merged run under its study run
// number, the study's name, each run's variable values (param) and how each run ended.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results/SqliteDatabase.h"

class StudyDatabase {
  public:
    // What became of a run: merged, recorded as failed, or not finished yet (nothing written).
    enum class Outcome { MERGED, FAILED, NOT_FINISHED };

    // What is known of a run when it is merged.
    struct RunReport {
        long number = 0;
        std::string recordFile;
        std::string logFile;
        std::vector<std::pair<std::string, std::string>> params;
        // The run's exit code when the caller saw it end; unset: judged by its record alone.
        std::optional<int> exitCode;
        // Every run has ended: one without a finished record failed.
        bool final = false;
    };

    // A run copied while it runs. Its attempt is the first run of its record after
    // `earlierAttempt` (the record's latest run when it started, 0 for none); `copiedUpTo` is
    // the record's last row copied so far of each table that only grows.
    struct FollowedRun {
        RunReport report;
        long earlierAttempt = 0;
        std::optional<long> sourceRun;
        std::map<std::string, int64_t> copiedUpTo;
        // The link periods up to there that were still open, copied once they close.
        std::vector<int64_t> openRows;
        // The record, kept open while the run runs: attaching it for each copy then takes no
        // file lock that the recorder would have to wait for.
        std::shared_ptr<SqliteDatabase> recordKept;
        // The bookkeeping row of the latest block of rows copied per table, and its last
        // row, so that a block that follows on directly extends it.
        std::map<std::string, std::pair<int64_t, int64_t>> lastBlock;
    };

    // Opens or creates the file with the run tables and the study's own; raises ResultsError
    // when the file holds another study (naming both) or is not a study database. Rows left by
    // a copy that was cut off (the merge killed while a run ran) are deleted.
    StudyDatabase(const std::string& fileName, const std::string& studyName);

    // Merges the run's record under its study run number, replacing what an earlier attempt
    // left, or records that it failed.
    Outcome merge(const RunReport& report);
    // For several merges in a row: the log of changes is folded into the file once, when the
    // database is closed, not after each run (every run's commit stays durable on its own).
    void deferCheckpoints();
    // With checkpoints left to another process, a writer that never pauses would let the log
    // grow without end: when it is long, a checkpoint of the little the other has not folded
    // in yet lets the next transaction start it again (and cut it back).
    void startLogAgainWhenLong();

    // Copying a run while it runs: start clears what an earlier attempt left of the run;
    // copyNewRows copies, in one transaction, the rows its record gained since the last call;
    // finish merges it like merge() once it has ended, copying only the rest; abandon
    // deletes what was copied (the run was stopped and will be run again).
    void startFollowing(const FollowedRun& run);
    void copyNewRows(FollowedRun& run);
    Outcome finishFollowing(FollowedRun& run, const RunReport& end);
    void abandonFollowing(const FollowedRun& run);

  private:
    // Which rows of a record's table to copy: those after `after` up to `upTo`, and those
    // of `alsoRows`; with `closedOnly`, only the closed link periods among them. Each part
    // (the range, the list) is a condition that SQLite answers by searching the rowid: joined
    // by OR, it would collect and look up every row once more.
    struct RowFilter {
        int64_t after = 0;
        int64_t upTo = INT64_MAX;
        std::vector<int64_t> alsoRows;
        bool closedOnly = false;

        size_t parts() const { return alsoRows.empty() ? 1 : 2; }
        std::string sql(size_t part) const;
        void bind(SqliteStatement& statement, int first, size_t part) const;
    };

    void applySchema();
    void claimForStudy();
    // The outcome judged from the exit code and the record, and the record's run to copy.
    std::pair<Outcome, long> judge(const RunReport& report);
    // The id and end reason of the record file's latest run; unset when it holds none.
    std::optional<std::pair<long, std::string>> latestRun(const std::string& recordFile);
    static std::shared_ptr<SqliteDatabase> keepOpen(const std::string& recordFile);
    void attachSource(const std::string& recordFile);
    void withSource(const std::string& recordFile, const std::function<void()>& work);
    void copyRemaining(FollowedRun& copied, const RunReport& end);
    void detachSource();
    void copyRun(const RunReport& report, long sourceRun);
    void copyTable(const std::string& table, const std::string& runColumn, long number,
                   long sourceRun, const RowFilter& filter);
    std::vector<int64_t> openRowsOf(long sourceRun, const RowFilter& filter);
    std::optional<long> followedAttempt(const FollowedRun& run);
    void copyNewBlock(FollowedRun& run, const std::string& table);
    void noteBlock(FollowedRun& run, const std::string& table, int64_t first, int64_t last);
    void copyRest(FollowedRun& run, const RunReport& end);
    void deleteCopiedRows(long number);
    void deleteAbandonedCopies();
    void clearRun(long number);
    void writeParams(const RunReport& report);
    void writeStatus(const RunReport& report, const char* status);

    SqliteDatabase db_;
    std::string studyName_;
};

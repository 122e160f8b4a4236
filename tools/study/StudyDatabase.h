// The study database: the run database's tables holding every merged run under its study run
// number, the study's name, each run's variable values (param) and how each run ended.
#pragma once

#include <functional>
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
        // Which of the record's runs is this run's attempt: the one of this id (the run was
        // given it), or the latest one when it came after `startedAfter` (the record's latest
        // run before the attempt started). Neither: the record's latest run.
        std::optional<long> recordRun;
        std::optional<long> startedAfter;
    };

    // Opens or creates the file with the run tables and the study's own; raises ResultsError
    // when the file holds another study (naming both) or is not a study database.
    StudyDatabase(const std::string& fileName, const std::string& studyName);

    // Merges the run's record under its study run number, replacing what an earlier attempt
    // left, or records that it failed; one transaction.
    Outcome merge(const RunReport& report);
    // For several merges in a row: the log of changes is folded into the file once, when the
    // database is closed, not after each run (every run's commit stays durable on its own).
    void deferCheckpoints();
    // With checkpoints left to another process, a writer that never pauses would let the log
    // grow without end: when it is long, a checkpoint of the little the other has not folded
    // in yet lets the next transaction start it again (and cut it back).
    void startLogAgainWhenLong();

  private:
    void applySchema();
    void claimForStudy();
    // The outcome judged from the exit code and the record, and the record's run to copy.
    std::pair<Outcome, long> judge(const RunReport& report);
    // The id and end reason ("" while running) of the record's run that is the attempt.
    std::optional<std::pair<long, std::string>> attemptOf(const RunReport& report);
    void attachSource(const std::string& recordFile);
    void detachSource();
    void withSource(const std::string& recordFile, const std::function<void()>& work);
    void copyRun(const RunReport& report, long sourceRun);
    bool holdsOnlyRun(long number);
    void copyTable(const std::string& table, const std::string& runColumn, long number,
                   long sourceRun);
    void transferTable(const std::string& table);
    void clearRun(long number);
    void writeParams(const RunReport& report);
    void writeStatus(const RunReport& report, const char* status);

    SqliteDatabase db_;
    std::string studyName_;
};

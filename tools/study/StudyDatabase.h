// The study database: the run database's tables holding every merged run under its study run
// number, the study's name, each run's variable values (param) and how each run ended.
#pragma once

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

    // Opens or creates the file with the run tables and the study's own; raises ResultsError
    // when the file holds another study (naming both) or is not a study database.
    StudyDatabase(const std::string& fileName, const std::string& studyName);

    // Merges the run's record under its study run number, replacing what an earlier attempt
    // left, or records that it failed.
    Outcome merge(const RunReport& report);
    // For several merges in a row: the log of changes is folded into the file once, when the
    // database is closed, not after each run (every run's commit stays durable on its own).
    void deferCheckpoints();

  private:
    void applySchema();
    void claimForStudy();
    // The id and end reason of the record file's latest run; unset when it holds none.
    std::optional<std::pair<long, std::string>> latestRun(const std::string& recordFile);
    void copyRun(const RunReport& report, long sourceRun);
    void copyTable(const std::string& table, const std::string& runColumn, long number,
                   long sourceRun);
    void clearRun(long number);
    void writeParams(const RunReport& report);
    void writeStatus(const RunReport& report, const char* status);

    SqliteDatabase db_;
    std::string studyName_;
};

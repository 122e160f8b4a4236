// Merging a study's runs while they run: the runner writes a line when it starts a run and one
// when the run has ended; the running runs' new rows are copied at short intervals, so at a
// run's end only the rest of it is left to copy.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tools/study/StudyDatabase.h"

class LiveMerge {
  public:
    using MergedCallback = std::function<void(long run, StudyDatabase::Outcome outcome)>;

    // Reads the runner's lines (MergeBatch's format) from the file descriptor `input`;
    // `merged` is called as each ended run's merge is committed.
    LiveMerge(StudyDatabase& db, int input, MergedCallback merged);

    // Until the input is closed and every ended run is merged; what was copied of runs that
    // started but never ended (the runner stopped them) is deleted again. Raises ResultsError
    // for a line that is not a run, naming its line.
    void run();

  private:
    // How often the running runs' new rows are copied: the longer, the fewer transactions,
    // the shorter, the less is left to copy when a run ends.
    static constexpr std::chrono::milliseconds COPY_INTERVAL{20};
    static constexpr size_t READ_CHUNK = 1 << 16;

    void readInput(std::chrono::milliseconds timeout);
    void handleLine(const std::string& line);
    void mergeEnded();
    void copyRunning();
    std::chrono::milliseconds timeUntilCopy() const;

    StudyDatabase& db_;
    int input_;
    MergedCallback merged_;
    std::string partialLine_;
    long lineNumber_ = 0;
    bool inputOpen_ = true;
    std::map<long, StudyDatabase::FollowedRun> running_;
    // Runs whose record could not be read while they ran: copied whole at their end.
    std::set<long> copyAtEnd_;
    std::vector<StudyDatabase::RunReport> ended_;
    std::chrono::steady_clock::time_point nextCopy_;
};

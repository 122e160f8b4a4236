// Merging a study's runs while the others run: the runner writes a line when a run has ended,
// and the run is merged at once, copied whole from its record.
#pragma once

#include <functional>
#include <string>

#include "tools/study/StudyDatabase.h"

class LiveMerge {
  public:
    using MergedCallback = std::function<void(long run, StudyDatabase::Outcome outcome)>;

    // Reads the runner's lines (MergeBatch's format) from the file descriptor `input`;
    // `merged` is called as each run's merge is committed.
    LiveMerge(StudyDatabase& db, int input, MergedCallback merged);

    // Until the input is closed. Raises ResultsError for a line that is not a run, naming its
    // line.
    void run();

  private:
    static constexpr size_t READ_CHUNK = 1 << 16;

    // False at the end of the input.
    bool readInput();
    void handleLine(const std::string& line);

    StudyDatabase& db_;
    int input_;
    MergedCallback merged_;
    std::string partialLine_;
    long lineNumber_ = 0;
};

// The runner's lines for a merge, one run per line as JSON: a batch file of finished runs, or
// the notices of a merge that follows the runs while they run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/study/StudyDatabase.h"

class MergeBatch {
  public:
    // A line: the run, and for a run that has just started, its record's latest run before it.
    struct Notice {
        StudyDatabase::RunReport report;
        std::optional<long> startedAfter;
    };

    // The runs of the file, in its order; raises ResultsError naming the file and line of the
    // first line that is not a run.
    static std::vector<StudyDatabase::RunReport> read(const std::string& fileName);
    // One line; raises ResultsError starting with `where` (file and line) when it is no run.
    static Notice parse(const std::string& line, const std::string& where);
};

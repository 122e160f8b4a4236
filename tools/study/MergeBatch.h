// The runner's lines for a merge, one run per line as JSON: a batch file of finished runs, or
// the lines of a merge that follows the runner, one per ended run.
#pragma once

#include <string>
#include <vector>

#include "tools/study/StudyDatabase.h"

class MergeBatch {
  public:
    // The runs of the file, in its order; raises ResultsError naming the file and line of the
    // first line that is not a run.
    static std::vector<StudyDatabase::RunReport> read(const std::string& fileName);
    // One line; raises ResultsError starting with `where` (file and line) when it is no run.
    static StudyDatabase::RunReport parse(const std::string& line, const std::string& where);
};

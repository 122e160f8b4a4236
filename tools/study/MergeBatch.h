// A batch of finished runs for one merge: read from a file of JSON lines, one run per line.
#pragma once

#include <string>
#include <vector>

#include "tools/study/StudyDatabase.h"

class MergeBatch {
  public:
    // The runs of the file, in its order; raises ResultsError naming the file and line of the
    // first line that is not a run.
    static std::vector<StudyDatabase::RunReport> read(const std::string& fileName);
};

// A process beside the merge that folds the study database's log of changes into the file
// while the merge writes: the copying and the waits for the disk leave the writer's path, so
// at the end only the last changes are left to fold in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

class Checkpointer {
  public:
    // Starts this program again as `PROGRAM --db FILE --checkpoint-loop` with a pipe as its
    // standard input; raises ResultsError when it cannot start.
    Checkpointer(const std::string& program, const std::string& dbFile);
    // Closes the pipe, so the process folds in the rest and ends, and waits for it.
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // The loop of that process: a checkpoint that never waits for the writer at every
    // interval, until standard input is closed (also when the merge dies); then the last one.
    static int loop(const std::string& dbFile);

  private:
    // Often enough that the log never holds much more than a few runs' worth of pages.
    static constexpr int INTERVAL_MS = 10;

    pid_t pid_ = -1;
    int pipe_ = -1;
};

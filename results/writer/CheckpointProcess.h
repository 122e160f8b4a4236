// A process beside the writer that folds the write-ahead log into the database file while the
// writer goes on: reading the log's pages back and writing them into the file leave the
// writer's path. The writer wakes it after every commit; it never waits for the writer, and
// nothing depends on it: without it the writer folds the log in itself when it is long.
#pragma once

#include <sys/types.h>

#include <string>

class CheckpointProcess {
  public:
    // Forks the process; to be called before this process opens any database (SQLite's
    // files and locks do not survive a fork). Nothing happens when the fork fails.
    explicit CheckpointProcess(std::string dbFile);
    // finish().
    ~CheckpointProcess();
    CheckpointProcess(const CheckpointProcess&) = delete;
    CheckpointProcess& operator=(const CheckpointProcess&) = delete;

    // Tells the process of a commit; never blocks.
    void wake();
    // Ends the process after its last checkpoint and waits for it, so the writer closes the
    // database as its last connection (which folds in the rest and removes the log); a
    // process that has not ended within EXIT_WAIT_MS is killed.
    void finish();

  private:
    // The process's loop: a checkpoint after every wake-up, until the writer closes its end
    // (or dies).
    [[noreturn]] static void loop(const std::string& dbFile, int wakeUps);

    // How long the end waits for the process before it kills it: its last checkpoint takes
    // a millisecond or so, and a killed one leaves only the rest to the writer.
    static constexpr int EXIT_WAIT_MS = 1000;

    pid_t pid_ = -1;
    int wakeUps_ = -1;
    int alive_ = -1;  // ends (reads as closed) when the process has exited
};

// The checkpoint process: started by posix_spawn (no shell), watched through its standard
// input, which ends when the merge closes it or dies.
#include "tools/study/Checkpointer.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "results/ResultsError.h"
#include "results/SqliteDatabase.h"

extern char** environ;

namespace {
const char* const LOOP_OPTION = "--checkpoint-loop";
const char* const STUDY_TABLE = "study";
}  // namespace

Checkpointer::Checkpointer(const std::string& program, const std::string& dbFile) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw ResultsError(std::string("checkpoint process: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0], STDIN_FILENO);
    std::vector<std::string> args = {program, "--db", dbFile, LOOP_OPTION};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int failed = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[0]);
    if (failed != 0) {
        ::close(ends[1]);
        throw ResultsError(program +
                           ": cannot start the checkpoint process: " + std::strerror(failed));
    }
    pipe_ = ends[1];
}

Checkpointer::~Checkpointer() {
    ::close(pipe_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

int Checkpointer::loop(const std::string& dbFile) {
    SqliteDatabase db(dbFile, SqliteDatabase::Mode::READ_WRITE_CREATE);
    db.exec("PRAGMA synchronous = NORMAL");
    // Reading the schema opens the log, which a checkpoint alone would not.
    db.hasTable(STUDY_TABLE);
    pollfd input{STDIN_FILENO, POLLIN, 0};
    char byte;
    while (true) {
        int ready = ::poll(&input, 1, INTERVAL_MS);
        if (ready > 0 && ::read(STDIN_FILENO, &byte, 1) <= 0) break;
        db.restartLogIfFolded();
    }
    // As the last connection to close, this one folds in the rest and removes the log.
    return 0;
}

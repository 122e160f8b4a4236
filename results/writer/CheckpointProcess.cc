// The checkpoint process beside the writer, forked and woken through a pipe.
#include "results/writer/CheckpointProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "results/ResultsError.h"
#include "results/SqliteDatabase.h"

namespace {
// Wake-ups read at once: those that came during a checkpoint need only one more.
constexpr size_t WAKE_UPS_AT_ONCE = 256;
constexpr int FAILED = 1;

// The process holds nothing of the writer's: not the recording's pipe (a dying writer must
// still fail the recorder's writes at once) nor its answers.
void detachFromRecorder() {
    int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nothing < 0) ::_exit(FAILED);
    ::dup2(nothing, STDIN_FILENO);
    ::dup2(nothing, STDOUT_FILENO);
    ::close(nothing);
}

// Blocks until a wake-up; false when the writer's end is closed.
bool awaitWakeUp(int wakeUps) {
    char bytes[WAKE_UPS_AT_ONCE];
    while (true) {
        ssize_t got = ::read(wakeUps, bytes, sizeof bytes);
        if (got > 0) return true;
        if (got == 0 || errno != EINTR) return false;
    }
}
}  // namespace

CheckpointProcess::CheckpointProcess(std::string dbFile) {
    int wakeUps[2];
    int alive[2];
    if (::pipe2(wakeUps, O_CLOEXEC) != 0) return;
    if (::pipe2(alive, O_CLOEXEC) != 0) {
        ::close(wakeUps[0]);
        ::close(wakeUps[1]);
        return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        // Its end of `alive` stays open until it exits.
        ::close(wakeUps[1]);
        ::close(alive[0]);
        loop(dbFile, wakeUps[0]);
    }
    ::close(wakeUps[0]);
    ::close(alive[1]);
    if (pid_ < 0) {
        ::close(wakeUps[1]);
        ::close(alive[0]);
        return;
    }
    wakeUps_ = wakeUps[1];
    alive_ = alive[0];
    ::fcntl(wakeUps_, F_SETFL, O_NONBLOCK);
}

CheckpointProcess::~CheckpointProcess() {
    finish();
}

void CheckpointProcess::wake() {
    if (wakeUps_ < 0) return;
    char byte = 0;
    // A full pipe already holds a wake-up; a process that is gone is no one's concern.
    ssize_t written = ::write(wakeUps_, &byte, 1);
    (void)written;
}

void CheckpointProcess::finish() {
    if (wakeUps_ >= 0) ::close(wakeUps_);
    wakeUps_ = -1;
    if (pid_ <= 0) return;
    // A process that does not end (stopped, or stuck in the file system) would keep the
    // writer, and the recording program waiting for it, from ending: it is killed.
    pollfd exited{alive_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&exited, 1, EXIT_WAIT_MS);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) ::kill(pid_, SIGKILL);
    ::close(alive_);
    alive_ = -1;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void CheckpointProcess::loop(const std::string& dbFile, int wakeUps) {
    detachFromRecorder();
    int code = 0;
    try {
        // Opened at the first wake-up: the writer has created the file and made it WAL.
        if (awaitWakeUp(wakeUps)) {
            SqliteDatabase db(dbFile, SqliteDatabase::Mode::READ_WRITE_CREATE);
            // As the writer's commits, the checkpoints hand the pages to the operating system
            // without waiting for the disk.
            db.exec("PRAGMA synchronous = OFF");
            do {
                db.checkpointPassive();
            } while (awaitWakeUp(wakeUps));
        }
    } catch (const ResultsError&) {
        code = FAILED;
    }
    ::_exit(code);
}

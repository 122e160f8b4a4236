// The checkpoint process beside the writer, forked and woken through a pipe.
#include "results/writer/CheckpointProcess.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ends[1]);
        loop(dbFile, ends[0]);
    }
    ::close(ends[0]);
    if (pid_ < 0) {
        ::close(ends[1]);
        return;
    }
    wakeUps_ = ends[1];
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
    if (pid_ > 0) {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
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

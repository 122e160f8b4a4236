// kelvane-record-writer: the process that writes a recording into its run database, so the
// simulation goes on while SQLite works. Started by the recorder, never by hand:
//   kelvane-record-writer RUN.db    (messages on standard input, answers on standard output)
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "results/SqliteDatabase.h"
#include "results/writer/CheckpointProcess.h"
#include "results/writer/RunWriter.h"

namespace {
constexpr int EXIT_USAGE = 2;
constexpr unsigned FIRST_EXTRA_FD = 3;
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvane-record-writer RUN.db (started by the recorder)\n");
        return EXIT_USAGE;
    }
    // A Ctrl-C reaches the whole process group; the writer ends when its input does, after
    // the recorder has sent the run's end.
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    // Nothing of the recording program but the two ends of the recording is held open.
    ::close_range(FIRST_EXTRA_FD, ~0U, 0);
    SqliteDatabase::useSingleThread();
    CheckpointProcess checkpoints(argv[1]);
    return RunWriter(argv[1], STDIN_FILENO, STDOUT_FILENO, checkpoints).run();
}

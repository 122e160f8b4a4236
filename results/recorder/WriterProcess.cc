// Starting, feeding and ending the recorder's writer process.
#include "results/recorder/WriterProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "sim/cRuntimeError.h"

// Runs a child program that takes the recording on its standard input and answers in lines on its
// standard output. The constructor makes both pipes and spawns the child; send() then feeds it,
// awaitReady() reads its first answer, and finish() closes the input and collects the outcome.
// Failures after the start pass through closeAndWait(), which reaps the child and resets pid_, so
// isRunning() turns false before the error is raised.
extern char** environ;

namespace {
constexpr std::string_view OK_ANSWER = "ok";
constexpr std::string_view ERROR_PREFIX = "error ";
constexpr size_t ANSWER_CHUNK = 4096;
// The pipe's capacity: a few seconds of a large network's samples, so the simulation rarely
// waits for the writer, and memory stays bounded when it does. The system may allow less.
constexpr int PIPE_BYTES = 1 << 20;

void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}
}  // namespace

std::string WriterProcess::programPath() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / PROGRAM).string();
}

WriterProcess::WriterProcess(const std::string& databaseFile) {
    std::string program = programPath();
    int data[2];
    int answers[2];
    // Close-on-exec keeps these descriptors out of the child, which gets only the dup2 copies. If
    // it inherited data[1], it would hold its own input open and see no end of file.
    if (::pipe2(data, O_CLOEXEC) != 0)
        throw cRuntimeError("cannot start %s: %s", PROGRAM, std::strerror(errno));
    if (::pipe2(answers, O_CLOEXEC) != 0) {
        // Saved because the closes below may change errno.
        int error = errno;
        ::close(data[0]);
        ::close(data[1]);
        throw cRuntimeError("cannot start %s: %s", PROGRAM, std::strerror(error));
    }
    ::fcntl(data[1], F_SETPIPE_SZ, PIPE_BYTES);
    // A writer that stopped makes a write fail with EPIPE instead of ending this process.
    std::signal(SIGPIPE, SIG_IGN);
    // Set before spawn(), whose failure path closes them through closeAndWait(): the destructor
    // does not run when the constructor throws.
    input_ = data[1];
    answers_ = answers[0];
    spawn(program, databaseFile, data[0], answers[1]);
}

void WriterProcess::spawn(const std::string& program, const std::string& databaseFile, int input,
                          int output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    std::string path = program;
    std::string argument = databaseFile;
    char* argv[] = {path.data(), argument.data(), nullptr};
    // posix_spawn returns the error number itself, so result, not errno, goes to strerror below.
    int result = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    // The child has its own copies by now. Keeping output open here would leave readAnswer()
    // without an end of file after the child exits.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input);
    ::close(output);
    if (result != 0) {
        pid_ = -1;
        closeAndWait();
        throw cRuntimeError("cannot start the recording writer '%s': %s", program.c_str(),
                            std::strerror(result));
    }
}

WriterProcess::~WriterProcess() {
    closeAndWait();
}

// Closing the pipes comes before the wait: a child still reading its input ends only when it sees
// the end of file.
void WriterProcess::closeAndWait() {
    closeIfOpen(input_);
    closeIfOpen(answers_);
    if (pid_ > 0) {
        while (::waitpid(pid_, &exitStatus_, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

void WriterProcess::send(std::string_view bytes) {
    if (!isRunning()) throw cRuntimeError("the recording writer %s has stopped", PROGRAM);
    while (!bytes.empty()) {
        ssize_t sent = ::write(input_, bytes.data(), bytes.size());
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) fail();
        // A write may take only part: of 65536 bytes with 40000 taken, 25536 stay for the next
        // round.
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
}

std::string WriterProcess::readAnswer() {
    std::string answer;
    char chunk[ANSWER_CHUNK];
    while (answer.find('\n') == std::string::npos) {
        ssize_t got = ::read(answers_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.append(chunk, static_cast<size_t>(got));
    }
    // Without a newline, find() gives npos and the whole text is returned, empty if nothing came.
    return answer.substr(0, answer.find('\n'));
}

void WriterProcess::awaitReady() {
    std::string answer = readAnswer();
    if (answer != OK_ANSWER) fail(answer);
}

void WriterProcess::fail() {
    fail(readAnswer());
}

// The writer's own error line when it sent one, else how it ended.
void WriterProcess::fail(const std::string& answer) {
    // Comes first because exitText() needs the exitStatus_ that the wait fills in.
    closeAndWait();
    if (answer.starts_with(ERROR_PREFIX))
        throw cRuntimeError("%s", answer.substr(ERROR_PREFIX.size()).c_str());
    throw cRuntimeError("the recording writer %s stopped (%s)", PROGRAM, exitText().c_str());
}

std::string WriterProcess::exitText() const {
    if (WIFEXITED(exitStatus_)) return "exit status " + std::to_string(WEXITSTATUS(exitStatus_));
    if (WIFSIGNALED(exitStatus_)) return std::string("signal ") + strsignal(WTERMSIG(exitStatus_));
    return "status " + std::to_string(exitStatus_);
}

void WriterProcess::finish() {
    closeIfOpen(input_);
    // Read before closeAndWait() closes answers_, or a late error line would be lost; a child that
    // exits silently gives an empty answer.
    std::string answer = readAnswer();
    closeAndWait();
    if (answer.starts_with(ERROR_PREFIX))
        throw cRuntimeError("%s", answer.substr(ERROR_PREFIX.size()).c_str());
    if (!WIFEXITED(exitStatus_) || WEXITSTATUS(exitStatus_) != 0)
        throw cRuntimeError("the recording writer %s stopped (%s)", PROGRAM, exitText().c_str());
}

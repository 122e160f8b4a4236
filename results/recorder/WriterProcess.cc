// Starting, feeding and ending the recorder's writer process.
#include "results/recorder/WriterProcess.h"

#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "sim/cRuntimeError.h"

extern char** environ;

namespace {
constexpr std::string_view OK_ANSWER = "ok";
constexpr std::string_view ERROR_PREFIX = "error ";
constexpr size_t ANSWER_CHUNK = 4096;
}  // namespace

std::string WriterProcess::programPath() {
    std::error_code error;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    return (self.parent_path() / PROGRAM).string();
}

WriterProcess::WriterProcess(const std::string& databaseFile) {
    std::string program = programPath();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw cRuntimeError("cannot start %s: %s", PROGRAM, std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    std::string argument = databaseFile;
    char* argv[] = {program.data(), argument.data(), nullptr};
    int result = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (result != 0) {
        ::close(ends[0]);
        pid_ = -1;
        throw cRuntimeError("cannot start the recording writer '%s': %s", program.c_str(),
                            std::strerror(result));
    }
    socket_ = ends[0];
}

WriterProcess::~WriterProcess() {
    closeAndWait();
}

void WriterProcess::closeAndWait() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (pid_ > 0) {
        while (::waitpid(pid_, &exitStatus_, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
}

void WriterProcess::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) fail();
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
}

std::string WriterProcess::readAnswer() {
    std::string answer;
    char chunk[ANSWER_CHUNK];
    while (answer.find('\n') == std::string::npos) {
        ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        answer.append(chunk, static_cast<size_t>(got));
    }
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
    closeAndWait();
    if (answer.starts_with(ERROR_PREFIX))
        throw cRuntimeError("%s", answer.substr(ERROR_PREFIX.size()).c_str());
    throw cRuntimeError("the recording writer %s stopped (exit status %d)", PROGRAM,
                        WIFEXITED(exitStatus_) ? WEXITSTATUS(exitStatus_) : -1);
}

void WriterProcess::finish() {
    ::shutdown(socket_, SHUT_WR);
    std::string answer = readAnswer();
    closeAndWait();
    if (answer.starts_with(ERROR_PREFIX))
        throw cRuntimeError("%s", answer.substr(ERROR_PREFIX.size()).c_str());
    if (!WIFEXITED(exitStatus_) || WEXITSTATUS(exitStatus_) != 0)
        throw cRuntimeError("the recording writer %s stopped (exit status %d)", PROGRAM,
                            WIFEXITED(exitStatus_) ? WEXITSTATUS(exitStatus_) : -1);
}

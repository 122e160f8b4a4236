// The merge that follows the running runs: a loop that waits for the runner's lines at most
// until the next copy is due, merges the runs that ended first, then copies the others' rows.
#include "tools/study/LiveMerge.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>

#include "results/ResultsError.h"
#include "tools/study/MergeBatch.h"

namespace {
const char* const INPUT_NAME = "standard input";
}  // namespace

LiveMerge::LiveMerge(StudyDatabase& db, int input, MergedCallback merged)
    : db_(db),
      input_(input),
      merged_(std::move(merged)),
      nextCopy_(std::chrono::steady_clock::now()) {}

void LiveMerge::run() {
    while (inputOpen_ || !ended_.empty()) {
        readInput(ended_.empty() ? timeUntilCopy() : std::chrono::milliseconds(0));
        mergeEnded();
        if (timeUntilCopy().count() == 0) copyRunning();
    }
    for (auto& [number, followed] : running_) db_.abandonFollowing(followed);
    running_.clear();
}

// Without running runs there is nothing to copy: wait for the next line.
std::chrono::milliseconds LiveMerge::timeUntilCopy() const {
    if (running_.empty()) return std::chrono::milliseconds(-1);
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        nextCopy_ - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

void LiveMerge::readInput(std::chrono::milliseconds timeout) {
    if (!inputOpen_) return;
    pollfd watched{input_, POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(timeout.count()));
    if (ready < 0 && errno != EINTR)
        throw ResultsError(std::string(INPUT_NAME) + ": " + std::strerror(errno));
    if (ready <= 0) return;
    char buffer[READ_CHUNK];
    ssize_t got = ::read(input_, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) return;
    if (got < 0) throw ResultsError(std::string(INPUT_NAME) + ": " + std::strerror(errno));
    if (got == 0) {
        inputOpen_ = false;
        if (!partialLine_.empty()) handleLine(std::exchange(partialLine_, ""));
        return;
    }
    partialLine_.append(buffer, static_cast<size_t>(got));
    for (size_t end; (end = partialLine_.find('\n')) != std::string::npos;) {
        std::string line = partialLine_.substr(0, end);
        partialLine_.erase(0, end + 1);
        handleLine(line);
    }
}

void LiveMerge::handleLine(const std::string& line) {
    ++lineNumber_;
    if (line.empty()) return;
    MergeBatch::Notice notice =
        MergeBatch::parse(line, std::string(INPUT_NAME) + ":" + std::to_string(lineNumber_));
    if (!notice.startedAfter) {
        ended_.push_back(std::move(notice.report));
        return;
    }
    StudyDatabase::FollowedRun followed;
    followed.report = std::move(notice.report);
    followed.earlierAttempt = *notice.startedAfter;
    db_.startFollowing(followed);
    long number = followed.report.number;
    copyAtEnd_.erase(number);
    running_[number] = std::move(followed);
}

void LiveMerge::mergeEnded() {
    for (const StudyDatabase::RunReport& end : ended_) {
        auto followed = running_.find(end.number);
        StudyDatabase::Outcome outcome = followed == running_.end()
                                             ? db_.merge(end)
                                             : db_.finishFollowing(followed->second, end);
        if (followed != running_.end()) running_.erase(followed);
        merged_(end.number, outcome);
    }
    ended_.clear();
}

// A record that cannot be read while it is written (locked too long, damaged) stops only the
// copying as it runs: what was copied of it is deleted, and its end is merged in one piece.
void LiveMerge::copyRunning() {
    for (auto& [number, followed] : running_) {
        if (copyAtEnd_.count(number) > 0) continue;
        try {
            db_.copyNewRows(followed);
        } catch (const ResultsError& error) {
            std::cerr << "run " << number << ": copied when it ends: " << error.what() << std::endl;
            db_.abandonFollowing(followed);
            StudyDatabase::FollowedRun fresh;
            fresh.report = followed.report;
            fresh.earlierAttempt = followed.earlierAttempt;
            followed = std::move(fresh);
            copyAtEnd_.insert(number);
        }
    }
    db_.startLogAgainWhenLong();
    nextCopy_ = std::chrono::steady_clock::now() + COPY_INTERVAL;
}

// The merge that follows the runner: a loop that reads the runner's lines and merges each
// ended run as its line comes.
#include "tools/study/LiveMerge.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "results/ResultsError.h"
#include "tools/study/MergeBatch.h"

namespace {
const char* const INPUT_NAME = "standard input";
}  // namespace

LiveMerge::LiveMerge(StudyDatabase& db, int input, MergedCallback merged)
    : db_(db), input_(input), merged_(std::move(merged)) {}

void LiveMerge::run() {
    while (readInput()) {
    }
}

bool LiveMerge::readInput() {
    char buffer[READ_CHUNK];
    ssize_t got = ::read(input_, buffer, sizeof buffer);
    // A signal cut the read short before any bytes came, so true makes run() read again.
    if (got < 0 && errno == EINTR) return true;
    if (got < 0) throw ResultsError(std::string(INPUT_NAME) + ": " + std::strerror(errno));
    if (got == 0) {
        // A last line without a newline is still handled, as no later read can complete it.
        if (!partialLine_.empty()) handleLine(std::exchange(partialLine_, ""));
        return false;
    }
    partialLine_.append(buffer, static_cast<size_t>(got));
    // A read may end anywhere in a line: from "a\nb\nc", a and b are handled and c waits in
    // partialLine_ for the next read.
    for (size_t end; (end = partialLine_.find('\n')) != std::string::npos;) {
        std::string line = partialLine_.substr(0, end);
        partialLine_.erase(0, end + 1);
        handleLine(line);
    }
    return true;
}

void LiveMerge::handleLine(const std::string& line) {
    // Counted before the test for an empty line, so the number in an error matches the input's own
    // lines.
    ++lineNumber_;
    if (line.empty()) return;
    StudyDatabase::RunReport report =
        MergeBatch::parse(line, std::string(INPUT_NAME) + ":" + std::to_string(lineNumber_));
    // The callback runs only after merge() returns, for each outcome including NOT_FINISHED; if
    // merge() throws, it is not called.
    merged_(report.number, db_.merge(report));
    db_.startLogAgainWhenLong();
}

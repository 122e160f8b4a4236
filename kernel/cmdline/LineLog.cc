// The log stream as prefixed lines.
#include "cmdline/LineLog.h"

#include <cstdio>

namespace {
// Breaks written text at its line breaks and appends it to the caller's string. A line gets its
// prefix when its first character arrives, so text split over several writes shares one prefix.
constexpr int STAMP_SIZE = 48;
}  // namespace

void LineLog::write(std::string_view text, double simTime, const std::string& path) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view piece = text.substr(0, end);
        // An empty piece starts no line: "a\n\nb" gives the lines "a" and "b", and the blank one
        // disappears.
        if (!piece.empty()) {
            if (!midLine_) startLine(simTime, path);
            out_ += piece;
        }
        if (end == std::string_view::npos) return;
        endLine();
        text.remove_prefix(end + 1);
    }
}

void LineLog::endLine() {
    if (!midLine_) return;
    out_ += '\n';
    midLine_ = false;
}

void LineLog::startLine(double simTime, const std::string& path) {
    char stamp[STAMP_SIZE];
    std::snprintf(stamp, sizeof stamp, "[%9.3f] ", simTime);
    out_ += stamp;
    if (!path.empty()) {
        out_ += path;
        out_ += ": ";
    }
    midLine_ = true;
}

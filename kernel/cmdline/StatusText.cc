// The command-line interface's status line text.
#include "cmdline/StatusText.h"

#include <cmath>
#include <cstdio>

namespace {

// Turns one set of figures into the text of the status line and keeps no state between calls.
// format() writes the fixed part first, then appends progress() when the run has a time limit and
// the delay when the next event is noticeably overdue. Each snprintf cuts its part at TEXT_SIZE -
// 1 characters.
constexpr int TEXT_SIZE = 200;
constexpr double SECONDS_PER_MINUTE = 60;
constexpr double SECONDS_PER_HOUR = 3600;
constexpr double PERCENT = 100;
// Speeds from here on are shown without decimals, below ONE_DECIMAL_FROM with two.
constexpr double NO_DECIMALS_FROM = 100;
constexpr double ONE_DECIMAL_FROM = 1;
// A real-time run behind by less than this is on time for the eye.
constexpr double BEHIND_SHOWN_SECONDS = 0.1;

// Seconds as the shortest text that keeps their meaning ("12.4", "600").
std::string seconds(double value) {
    char text[TEXT_SIZE];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

}  // namespace

std::string StatusText::format(const Figures& f) {
    char text[TEXT_SIZE];
    std::snprintf(text, sizeof text, "t=%ss  events=%lld  events/s=%.0f  wall=%.1fs  %s",
                  seconds(f.simTime).c_str(), static_cast<long long>(f.events), f.eventsPerSecond,
                  f.wallSeconds, f.state.c_str());
    std::string line = text;
    if (f.timeLimit > 0) line += progress(f);
    if (f.secondsBehind >= BEHIND_SHOWN_SECONDS) line += "  behind=" + duration(f.secondsBehind);
    return line;
}

std::string StatusText::progress(const Figures& f) {
    // Capped at 1, so a time past the limit still reads 100%. At t=150 of 600 the share is 0.25,
    // shown as 25%.
    double share = std::fmin(f.simTime / f.timeLimit, 1.0);
    std::string left = "-";
    // Simulated time still to go, divided by the recent speed: 450 s at 2 simulated seconds per
    // wall second leaves 225 s, shown as "3m45s". With no speed measured there is nothing to
    // divide by, and "-" stays.
    if (f.simPerWall > 0) left = duration(std::fmax(f.timeLimit - f.simTime, 0) / f.simPerWall);
    char text[TEXT_SIZE];
    std::snprintf(text, sizeof text, "  %s/%ss %.0f%%  %s real time  left %s",
                  seconds(f.simTime).c_str(), seconds(f.timeLimit).c_str(), share * PERCENT,
                  speed(f.simPerWall).c_str(), left.c_str());
    return text;
}

std::string StatusText::duration(double s) {
    char text[TEXT_SIZE];
    if (s < SECONDS_PER_MINUTE) {
        std::snprintf(text, sizeof text, "%.1fs", s);
    } else if (s < SECONDS_PER_HOUR) {
        // Both parts are rounded down, so the seconds cannot read 60: 119.9 gives "1m59s".
        double minutes = std::floor(s / SECONDS_PER_MINUTE);
        std::snprintf(text, sizeof text, "%.0fm%02.0fs", minutes,
                      std::floor(s - minutes * SECONDS_PER_MINUTE));
    } else {
        double hours = std::floor(s / SECONDS_PER_HOUR);
        std::snprintf(text, sizeof text, "%.0fh%02.0fm", hours,
                      std::floor((s - hours * SECONDS_PER_HOUR) / SECONDS_PER_MINUTE));
    }
    return text;
}

std::string StatusText::speed(double simPerWall) {
    char text[TEXT_SIZE];
    if (simPerWall >= NO_DECIMALS_FROM)
        std::snprintf(text, sizeof text, "%.0fx", simPerWall);
    else if (simPerWall >= ONE_DECIMAL_FROM)
        std::snprintf(text, sizeof text, "%.1fx", simPerWall);
    else
        std::snprintf(text, sizeof text, "%.2fx", simPerWall);
    return text;
}

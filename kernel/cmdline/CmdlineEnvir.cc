// The command-line user interface, its options and its registration under "cmdline".
#include "cmdline/CmdlineEnvir.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "envir/UserInterfaceRegistry.h"
#include "sim/Registration.h"
#include "sim/cConfiguration.h"

// Referencing this symbol links the command-line interface into a program.
extern "C" {
int cmdenv_lib = 0;
}

REGISTER_USER_INTERFACE(CmdlineEnvir, "cmdline", false)

REGISTER_GLOBAL_CONFIG_OPTION(CFGID_CMDLINE_LOG, "cmdline-log", CFG_BOOL, "true",
                              "Command-line interface: write the log stream to standard output.")
REGISTER_GLOBAL_CONFIG_OPTION(CFGID_CMDLINE_STATUS, "cmdline-status", CFG_BOOL, "true",
                              "Command-line interface: show a live status line on standard "
                              "error when it is a terminal.")

namespace {

using std::chrono::duration;
using namespace std::chrono_literals;

// How often the clock is read between events, whatever the event rate.
constexpr auto CLOCK_CHECK_PERIOD = 50ms;
constexpr long MAX_EVENTS_BETWEEN_CLOCK_CHECKS = 1L << 16;
// How often buffered log text is pushed out while events run back to back.
constexpr auto LOG_FLUSH_PERIOD = 200ms;
constexpr auto STATUS_PERIOD = 1s;

const char* const ERASE_LINE = "\r\033[K";

}  // namespace

int CmdlineEnvir::run() {
    cConfiguration& config = *getConfig();
    disableLogging(!config.getAsBool(CFGID_CMDLINE_LOG));
    statusEnabled_ = config.getAsBool(CFGID_CMDLINE_STATUS) && isatty(STDERR_FILENO);
    stdoutIsTerminal_ = isatty(STDOUT_FILENO);
    runStart_ = lastClockCheck_ = lastFlush_ = lastStatus_ = Clock::now();
    if (setupRun()) {
        runUntilStop();
        flushLog();
        finishStatus();
    }
    endRun();
    flushLog();
    return getLastErrorExitCode();
}

bool CmdlineEnvir::idle() {
    refresh(Clock::now());
    flushLog();
    return isStopRequested();
}

void CmdlineEnvir::logText(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    logEndsMidLine_ = text.back() != '\n';
    logPending_ = true;
}

void CmdlineEnvir::displayError(const std::string& line) {
    flushLog();
    clearStatus();
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Summary lines go where the status line's summary goes: standard error, after the log.
void CmdlineEnvir::summaryLine(const std::string& line) {
    displayError(line);
}

// Adapts the number of events between two clock reads to the event rate, so the clock is read
// about every CLOCK_CHECK_PERIOD at any speed.
void CmdlineEnvir::checkClock() {
    Clock::time_point now = Clock::now();
    double elapsed = duration<double>(now - lastClockCheck_).count();
    double wanted = duration<double>(CLOCK_CHECK_PERIOD).count();
    // Grows at most twofold per check: a burst of fast events must not stretch the interval
    // over slow events that may follow.
    double growthLimit = 2.0 * static_cast<double>(clockCheckInterval_);
    double interval =
        elapsed > 0 ? std::min(growthLimit, clockCheckInterval_ * wanted / elapsed) : growthLimit;
    clockCheckInterval_ =
        std::clamp(static_cast<long>(interval), 1L, MAX_EVENTS_BETWEEN_CLOCK_CHECKS);
    eventsUntilClockCheck_ = clockCheckInterval_;
    lastClockCheck_ = now;
    refresh(now);
}

void CmdlineEnvir::refresh(Clock::time_point now) {
    if (now - lastFlush_ >= LOG_FLUSH_PERIOD) flushLog();
    if (statusEnabled_ && now - lastStatus_ >= STATUS_PERIOD) showStatus(now);
}

void CmdlineEnvir::flushLog() {
    lastFlush_ = Clock::now();
    if (!logPending_) return;
    logPending_ = false;
    // On a shared terminal the status line makes way for the log text, then comes back.
    bool redraw = statusShown_ && stdoutIsTerminal_;
    if (redraw) clearStatus();
    std::fflush(stdout);
    if (redraw && !logInMidLine()) drawStatus();
}

void CmdlineEnvir::showStatus(Clock::time_point now) {
    statusText_ = statusText(now);
    if (logInMidLine()) return;  // it would overwrite the line in progress
    std::fflush(stdout);
    drawStatus();
}

void CmdlineEnvir::drawStatus() {
    std::fprintf(stderr, "%s%s", ERASE_LINE, statusText_.c_str());
    statusShown_ = true;
}

bool CmdlineEnvir::logInMidLine() const {
    return stdoutIsTerminal_ && logEndsMidLine_ && !isDisabled();
}

void CmdlineEnvir::clearStatus() {
    if (!statusShown_) return;
    std::fputs(ERASE_LINE, stderr);
    statusShown_ = false;
}

// The last status stays on the terminal as the run's summary.
void CmdlineEnvir::finishStatus() {
    if (!statusEnabled_) return;
    if (logInMidLine()) std::fputs("\n", stderr);
    std::fprintf(stderr, "%s%s\n", ERASE_LINE, statusText(Clock::now()).c_str());
    statusShown_ = false;
}

std::string CmdlineEnvir::statusText(Clock::time_point now) {
    cSimulation* simulation = getSimulation();
    int64_t events = simulation ? simulation->getEventNumber() : eventsAtLastStatus_;
    double sinceLast = duration<double>(now - lastStatus_).count();
    if (sinceLast > 0 && events >= eventsAtLastStatus_)
        lastEventRate_ = static_cast<double>(events - eventsAtLastStatus_) / sinceLast;
    eventsAtLastStatus_ = events;
    lastStatus_ = now;
    std::string simTime = simulation ? simulation->getSimTime().str() : "-";
    char text[160];
    std::snprintf(text, sizeof text, "t=%ss  events=%lld  events/s=%.0f  wall=%.1fs",
                  simTime.c_str(), static_cast<long long>(events), lastEventRate_,
                  duration<double>(now - runStart_).count());
    return text;
}

// The command-line user interface, its options and its registration under "cmdline".
#include "cmdline/CmdlineEnvir.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cmdline/StatusText.h"
#include "envir/UserInterfaceRegistry.h"
#include "sim/Registration.h"
#include "sim/cConfigOption.h"
#include "sim/cConfiguration.h"
#include "sim/cModule.h"
#include "sim/cScheduler.h"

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
REGISTER_GLOBAL_CONFIG_OPTION(CFGID_CMDLINE_LOG_FORMAT, "cmdline-log-format", CFG_STRING, "",
                              "Command-line interface: how the log stream is written to standard "
                              "output: raw (exactly as the model writes it) or lines (each "
                              "event's text on a line of its own, after the simulation time and "
                              "the module's path). Empty: lines on a terminal, raw otherwise.")

namespace {

using std::chrono::duration;
using namespace std::chrono_literals;

// How often the clock is read between events, whatever the event rate.
constexpr auto CLOCK_CHECK_PERIOD = 50ms;
constexpr long MAX_EVENTS_BETWEEN_CLOCK_CHECKS = 1L << 16;
// How often buffered log text is pushed out while events run back to back.
constexpr auto LOG_FLUSH_PERIOD = 200ms;
// Log text waiting for a terminal goes out before it grows past this, whatever the clock.
constexpr size_t MAX_PENDING_BYTES = 1 << 20;
// The status line is redrawn at most ten times a second; its rates cover a longer stretch.
constexpr auto STATUS_PERIOD = 100ms;
constexpr auto RATE_PERIOD = 1s;
constexpr const char* FORMAT_RAW = "raw";
constexpr const char* FORMAT_LINES = "lines";
constexpr const char* STATE_RUNNING = "running";

const char* const ERASE_LINE = "\r\033[K";

}  // namespace

int CmdlineEnvir::run() {
    cConfiguration& config = *getConfig();
    disableLogging(!config.getAsBool(CFGID_CMDLINE_LOG));
    statusEnabled_ = config.getAsBool(CFGID_CMDLINE_STATUS) && isatty(STDERR_FILENO);
    stdoutIsTerminal_ = isatty(STDOUT_FILENO);
    chooseLogFormat();
    runStart_ = lastClockCheck_ = lastFlush_ = lastStatus_ = lastRate_ = Clock::now();
    if (setupRun()) {
        RunOutcome outcome = runUntilStop();
        if (lineLog_) endLogLine();
        flushLog();
        finishStatus(outcome);
    }
    endRun();
    flushLog();
    return getLastErrorExitCode();
}

void CmdlineEnvir::chooseLogFormat() {
    std::string format = getConfig()->getAsString(CFGID_CMDLINE_LOG_FORMAT);
    if (format.empty()) format = stdoutIsTerminal_ ? FORMAT_LINES : FORMAT_RAW;
    if (format != FORMAT_RAW && format != FORMAT_LINES)
        optionError(CFGID_CMDLINE_LOG_FORMAT->getName(),
                    "must be raw or lines, not \"" + format + "\"");
    if (format == FORMAT_LINES) lineLog_ = std::make_unique<LineLog>(pending_);
}

void CmdlineEnvir::endLogLine() {
    lineLog_->endLine();
    if (!stdoutIsTerminal_) writeOut();
}

void CmdlineEnvir::writeOut() {
    std::fwrite(pending_.data(), 1, pending_.size(), stdout);
    pending_.clear();
}

// Where to watch the run goes to the person at the terminal, apart from the log stream.
void CmdlineEnvir::announce(const std::string& line) {
    if (!statusEnabled_) return;
    if (lineLog_) endLogLine();
    flushLog();
    clearStatus();
    if (logInMidLine()) std::fputs("\n", stderr);
    std::fprintf(stderr, "%s\n", line.c_str());
}

bool CmdlineEnvir::idle() {
    refresh(Clock::now());
    flushLog();
    return isStopRequested();
}

void CmdlineEnvir::logText(std::string_view text) {
    logPending_ = true;
    if (lineLog_) {
        cSimulation* simulation = getSimulation();
        cModule* context = simulation ? simulation->getContextModule() : nullptr;
        lineLog_->write(text, simulation ? simulation->getSimTime().dbl() : 0,
                        context ? context->getFullPath() : std::string());
    } else {
        logEndsMidLine_ = text.back() != '\n';
        if (!stdoutIsTerminal_) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            return;
        }
        pending_ += text;
    }
    if (!stdoutIsTerminal_)
        writeOut();
    else if (pending_.size() >= MAX_PENDING_BYTES)
        flushLog();
}

void CmdlineEnvir::displayError(const std::string& line) {
    if (lineLog_) endLogLine();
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
    writeOut();
    std::fflush(stdout);
    if (redraw && !logInMidLine()) drawStatus();
}

void CmdlineEnvir::showStatus(Clock::time_point now) {
    statusText_ = statusText(now, STATE_RUNNING);
    if (logInMidLine()) return;  // it would overwrite the line in progress
    if (logPending_) flushLog();
    drawStatus();
}

// A status longer than the terminal is wide would wrap, and the wrapped part could not be
// erased: it is cut to the width.
void CmdlineEnvir::drawStatus() {
    winsize size{};
    size_t width = statusText_.size();
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1)
        width = std::min(width, static_cast<size_t>(size.ws_col - 1));
    std::fprintf(stderr, "%s%.*s", ERASE_LINE, static_cast<int>(width), statusText_.c_str());
    statusShown_ = true;
}

bool CmdlineEnvir::logInMidLine() const {
    bool midLine = lineLog_ ? lineLog_->isMidLine() : logEndsMidLine_;
    return stdoutIsTerminal_ && midLine && !isDisabled();
}

void CmdlineEnvir::clearStatus() {
    if (!statusShown_) return;
    std::fputs(ERASE_LINE, stderr);
    statusShown_ = false;
}

// The last status stays on the terminal as the run's summary, with how the run ended.
void CmdlineEnvir::finishStatus(RunOutcome outcome) {
    if (!statusEnabled_) return;
    const char* ending = "ended";
    switch (outcome) {
        case RunOutcome::TIME_LIMIT:
            ending = "ended: time limit";
            break;
        case RunOutcome::TERMINATED:
            ending = "ended: interrupted";
            break;
        case RunOutcome::NO_MORE_EVENTS:
            ending = "ended: no more events";
            break;
        case RunOutcome::ERROR:
            ending = "ended: error";
            break;
        default:
            break;
    }
    if (logInMidLine()) std::fputs("\n", stderr);
    // The summary's rates are the whole run's.
    lastRate_ = runStart_;
    eventsAtLastRate_ = 0;
    simTimeAtLastRate_ = 0;
    std::fprintf(stderr, "%s%s\n", ERASE_LINE, statusText(Clock::now(), ending).c_str());
    statusShown_ = false;
}

// Events and simulated seconds per wall second over the last RATE_PERIOD or so.
void CmdlineEnvir::measureRates(Clock::time_point now) {
    cSimulation* simulation = getSimulation();
    if (!simulation) return;
    double elapsed = duration<double>(now - lastRate_).count();
    if (elapsed < duration<double>(RATE_PERIOD).count() && lastRate_ != runStart_) return;
    if (elapsed <= 0) return;
    int64_t events = simulation->getEventNumber();
    double simTime = simulation->getSimTime().dbl();
    eventRate_ = static_cast<double>(events - eventsAtLastRate_) / elapsed;
    simPerWall_ = (simTime - simTimeAtLastRate_) / elapsed;
    eventsAtLastRate_ = events;
    simTimeAtLastRate_ = simTime;
    lastRate_ = now;
}

std::string CmdlineEnvir::statusText(Clock::time_point now, const char* state) {
    measureRates(now);
    lastStatus_ = now;
    cSimulation* simulation = getSimulation();
    StatusText::Figures figures;
    if (simulation) {
        figures.simTime = simulation->getSimTime().dbl();
        figures.timeLimit = simulation->getTimeLimit().dbl();
        figures.events = simulation->getEventNumber();
        if (simulation->getScheduler())
            figures.secondsBehind = simulation->getScheduler()->secondsBehind();
    }
    figures.eventsPerSecond = eventRate_;
    figures.simPerWall = simPerWall_;
    figures.wallSeconds = duration<double>(now - runStart_).count();
    figures.state = state;
    return StatusText::format(figures);
}

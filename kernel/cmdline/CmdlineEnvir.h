// The command-line user interface: runs the configured network and writes the log stream to
// standard output, exactly as the model writes it (raw) or as lines with the simulation time
// and the module's path (lines, the default on a terminal). On a terminal it tells where to
// watch the run and keeps a live status line (simulation time, events, events per second, wall
// time, run state, and a time-limited run's progress) on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "cmdline/LineLog.h"
#include "envir/EnvirBase.h"

class CmdlineEnvir : public EnvirBase {
  public:
    int run() override;
    // Flushes the log and refreshes the status line; true when a stop was requested.
    bool idle() override;
    void summaryLine(const std::string& line) override;
    // Counts down to the next look at the clock, so the common case is one decrement; in the
    // lines format the last event's line ends here.
    void beforeEvent() override {
        if (lineLog_ && lineLog_->isMidLine()) endLogLine();
        if (--eventsUntilClockCheck_ <= 0) checkClock();
    }
    void announce(const std::string& line) override;

  protected:
    void logText(std::string_view text) override;
    void displayError(const std::string& line) override;

  private:
    using Clock = std::chrono::steady_clock;

    void chooseLogFormat();
    void endLogLine();
    void writeOut();
    void checkClock();
    void refresh(Clock::time_point now);
    void flushLog();
    void showStatus(Clock::time_point now);
    void drawStatus();
    bool logInMidLine() const;
    void clearStatus();
    void finishStatus(RunOutcome outcome);
    void measureRates(Clock::time_point now);
    std::string statusText(Clock::time_point now, const char* state);

    bool statusEnabled_ = false;
    bool stdoutIsTerminal_ = false;
    bool statusShown_ = false;
    bool logEndsMidLine_ = false;
    bool logPending_ = false;  // written to stdout's buffer, not flushed yet
    // Log text not handed to standard output yet. On a terminal it waits for the next flush,
    // which clears the status line first; elsewhere it goes out at once.
    std::string pending_;
    std::unique_ptr<LineLog> lineLog_;  // the lines format; null for the raw stream
    std::string statusText_;
    long eventsUntilClockCheck_ = 1;
    long clockCheckInterval_ = 1;
    Clock::time_point runStart_;
    Clock::time_point lastClockCheck_;
    Clock::time_point lastFlush_;
    Clock::time_point lastStatus_;
    // The rates are measured over a longer stretch than the status is redrawn.
    Clock::time_point lastRate_;
    int64_t eventsAtLastRate_ = 0;
    double simTimeAtLastRate_ = 0;
    double eventRate_ = 0;
    double simPerWall_ = 0;
};

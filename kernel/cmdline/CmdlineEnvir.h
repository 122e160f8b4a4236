// The command-line user interface: runs the configured network, writes the log stream to
// standard output exactly as the model writes it, and on a terminal shows a live status line
// (simulation time, events, events per second, wall time) on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "envir/EnvirBase.h"

class CmdlineEnvir : public EnvirBase {
  public:
    int run() override;
    // Flushes the log and refreshes the status line; true when a stop was requested.
    bool idle() override;
    void summaryLine(const std::string& line) override;
    // Counts down to the next look at the clock, so the common case is one decrement.
    void beforeEvent() override {
        if (--eventsUntilClockCheck_ <= 0) checkClock();
    }

  protected:
    void logText(std::string_view text) override;
    void displayError(const std::string& line) override;

  private:
    using Clock = std::chrono::steady_clock;

    void checkClock();
    void refresh(Clock::time_point now);
    void flushLog();
    void showStatus(Clock::time_point now);
    void drawStatus();
    bool logInMidLine() const;
    void clearStatus();
    void finishStatus();
    std::string statusText(Clock::time_point now);

    bool statusEnabled_ = false;
    bool stdoutIsTerminal_ = false;
    bool statusShown_ = false;
    bool logEndsMidLine_ = false;
    bool logPending_ = false;  // written to stdout's buffer, not flushed yet
    std::string statusText_;
    long eventsUntilClockCheck_ = 1;
    long clockCheckInterval_ = 1;
    Clock::time_point runStart_;
    Clock::time_point lastClockCheck_;
    Clock::time_point lastFlush_;
    Clock::time_point lastStatus_;
    int64_t eventsAtLastStatus_ = 0;
    double lastEventRate_ = 0;
};

// The environment as the kernel and the model see it: the log stream, the idle poll, the stop
// request, display and bubble notifications, and the configuration.
#pragma once

#include <csignal>
#include <ostream>
#include <string>

class cModule;
class cConfiguration;

class cEnvir {
  public:
    virtual ~cEnvir();

    // Log stream: `*env << "text"`. Nothing is formatted while logging is disabled.
    bool isDisabled() const { return disabled_; }
    template <typename T>
    cEnvir& operator<<(const T& value) {
        if (!disabled_) logStream() << value;
        return *this;
    }
    cEnvir& operator<<(std::ostream& (*manip)(std::ostream&)) {
        if (!disabled_) logStream() << manip;
        return *this;
    }
    // Where log text goes; the model writes its texts exactly as they should appear.
    virtual std::ostream& logStream() = 0;

    // Called by a waiting scheduler between its wait slices: true means stop the run.
    virtual bool idle() = 0;
    // Called by the event loop before every event; must be cheap (the graphical interface
    // uses it to keep its window responsive while events come back to back).
    virtual void beforeEvent() {}

    virtual void displayStringChanged(cModule* module) { (void)module; }
    virtual void bubble(cModule* module, const char* text) {
        (void)module;
        (void)text;
    }

    virtual cConfiguration* getConfig() = 0;

    // One line of a run's end-of-run summary (what a run measured, not the model's log): an
    // interface shows it with its own summary. Ignored unless the interface shows it.
    virtual void summaryLine(const std::string& line) { (void)line; }

    // How the run stands, as viewers of the model are told: "running", "paused" or "stopped".
    virtual const char* getRunStatus() const { return "running"; }
    // A line for the people watching the run, apart from the log stream: where to look at it
    // (an address, a file). The interface shows it as it sees fit.
    virtual void announce(const std::string& line) { (void)line; }

    // A stop request (signal handler, window) that the event loop honours between any two
    // events. Async-signal-safe.
    void requestStop() { stopRequested_ = 1; }
    void clearStopRequest() { stopRequested_ = 0; }
    bool isStopRequested() const { return stopRequested_ != 0; }

  protected:
    void setDisabled(bool disabled) { disabled_ = disabled; }

  private:
    bool disabled_ = false;
    volatile std::sig_atomic_t stopRequested_ = 0;
};

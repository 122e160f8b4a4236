// The environment both user interfaces share: configuration access, the log plumbing, the stop
// request and signals, and the life of a run (build, step, run, pause, resume, end, rebuild).
//
// A user interface derives from EnvirBase, implements run() (its main loop) and logText() (where
// log text goes), and registers itself by name with REGISTER_USER_INTERFACE
// (UserInterfaceRegistry.h). evMain loads the configuration, hands it over with
// setConfiguration() and calls run(); run()'s result is the process exit code.
//
// The life of a run, as a user interface drives it:
//
//     setupRun()        new simulation (time scale, seeds), scheduler from `scheduler-class`,
//                       network built, scheduler's startRun(), every module's initialize().
//                       State READY; when set-up fails, the error is reported, whatever was
//                       built is torn down (endRun(), destructors) and the state stays
//                       NO_NETWORK.
//     runUntilStop()    events until a stop request, the time limit, the scheduler giving no
//                       event, or an error. A stop request without a signal (a window's pause
//                       button calls requestStop()) leaves the run PAUSED; SIGINT/SIGTERM and
//                       everything else leave it FINISHED.
//     stepOneEvent()    exactly one event (cSimulation::doOneEvent); the run is PAUSED after it.
//     (resume)          runUntilStop() or stepOneEvent() on a PAUSED run first clears the stop
//                       request and calls the scheduler's executionResumed().
//     endRun()          the run-end listeners told how the run ended (cSimulation), then
//                       the scheduler's endRun() while every module still exists, then the
//                       module destructors; state NO_NETWORK. Idempotent.
//     setupRun() again  a fresh run of the same network in the same process (same seeds, so
//                       the same run again).
//
// Every error is caught here, formatted as one line ("Error in module (ClassName) full.path:
// TEXT" when a module's code was running, else "Error: TEXT"), handed to displayError() and kept
// in getLastError(); getLastErrorExitCode() says 2 for a bad configuration or network file, 1
// for any other error.
//
// Hooks for a user interface (all called on the event thread):
//   logText(text)               every chunk of log text, exactly as the model wrote it
//   idle()                      the waiting scheduler's poll; true means stop (default: a stop
//                               was requested); a graphical interface processes its window here
//   beforeEvent()               before every event; must be cheap
//   displayStringChanged(m)     a module's display string changed (from cEnvir)
//   bubble(m, text)             a module shows a bubble (from cEnvir)
//   displayError(line)          an error line (default: standard error)
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include "envir/IniConfiguration.h"
#include "envir/LogStreamBuf.h"
#include "envir/RunRecording.h"
#include "sim/cEnvir.h"
#include "sim/cSimulation.h"

class EnvirBase : public cEnvir {
  public:
    enum class RunState {
        NO_NETWORK,  // nothing built (before the first setupRun(), after endRun())
        READY,       // built and initialised, no event yet
        PAUSED,      // stopped between two events; can go on
        FINISHED,    // ended by a signal, the time limit, no more events or an error
    };
    enum class RunOutcome {
        EVENT_DONE,      // stepOneEvent() delivered one event
        PAUSED,          // a stop request without a signal
        TERMINATED,      // SIGINT or SIGTERM
        TIME_LIMIT,      // the next event lies beyond `sim-time-limit`
        NO_MORE_EVENTS,  // the scheduler returned no event
        ERROR,           // an error was raised (see getLastError())
        NOT_RUNNABLE,    // called without a READY or PAUSED run
    };

    // Installs the SIGINT/SIGTERM handlers (sigaction, no SA_RESTART, so a waiting scheduler
    // wakes up at once). Only one EnvirBase may exist at a time.
    EnvirBase();
    // Ends a run still in place (its log texts then go nowhere and its errors to standard error:
    // a user interface calls endRun() itself while it can show them) and restores the previous
    // signal handlers.
    ~EnvirBase() override;
    EnvirBase(const EnvirBase&) = delete;
    EnvirBase& operator=(const EnvirBase&) = delete;

    void setConfiguration(std::unique_ptr<IniConfiguration> config);
    IniConfiguration& getIniConfiguration() { return *config_; }
    cConfiguration* getConfig() override { return config_.get(); }

    // The user interface's main: runs the configured network, returns the process exit code.
    virtual int run() = 0;
    // Whether this interface can start on this machine; a graphical one hides it with a check
    // that its display really answers, so the default falls back to the command line.
    static bool canStart() { return true; }

    // --- the life of a run (see the top of this file)
    bool setupRun();
    RunOutcome runUntilStop();
    RunOutcome stepOneEvent();
    void endRun();
    RunState getRunState() const { return state_; }
    // While a built run is paused or finished: lets the scheduler serve its inputs for up to
    // `usec` microseconds and delivers what it hands over at the current time (a window's
    // paused run still answers its viewers). True when something was delivered.
    bool servePaused(long usec);
    // The simulation of the current run, or null in NO_NETWORK.
    cSimulation* getSimulation() const { return simulation_.get(); }

    // True once SIGINT or SIGTERM arrived (a second one ends the process at once).
    static bool isTerminationRequested();

    const std::string& getLastError() const { return lastError_; }
    int getLastErrorExitCode() const { return lastErrorExitCode_; }

    // --- cEnvir
    std::ostream& logStream() override { return logStream_; }
    bool idle() override { return isStopRequested(); }
    const char* getRunStatus() const override;

  protected:
    // Receives every chunk of log text, exactly as written (no line breaks added or removed).
    virtual void logText(std::string_view text) = 0;
    // Shows an error line (no trailing line break). Default: the line and "\n" on standard error.
    virtual void displayError(const std::string& line);
    // Switches logging off: isDisabled() becomes true and nothing is formatted.
    void disableLogging(bool disabled) { setDisabled(disabled); }
    // Ends a paused run where it stands (state FINISHED) and keeps the network for its
    // viewers; endRun() is still to come.
    void finishRun();
    // A bad option value: a ConfigFileError naming the file and line that set it (or the
    // command-line argument), so the run ends with exit code 2.
    [[noreturn]] void optionError(const char* optionName, const std::string& text) const;

  private:
    void buildRun();
    void setUpTime();
    void setUpRandomNumbers();
    void setUpScheduler();
    std::optional<RunRecording::Settings> recordingSettings() const;
    cRunEndListener::RunEnd runEndReason() const;
    RunOutcome continueRun(bool singleEvent);
    RunOutcome outcomeOf(cSimulation::RunResult result);
    void reportError(const std::string& line, int exitCode);
    std::string errorLine(const std::exception& error) const;
    void installSignalHandlers();
    void restoreSignalHandlers();
    static void onSignal(int signal);

    std::unique_ptr<IniConfiguration> config_;
    std::unique_ptr<cSimulation> simulation_;
    std::mt19937 parameterRng_;  // draws of parameter expressions, apart from the modules' RNGs
    RunState state_ = RunState::NO_NETWORK;
    LogStreamBuf logBuffer_;
    std::ostream logStream_;
    std::string lastError_;
    int lastErrorExitCode_ = 0;
    bool reachedEnd_ = false;  // the run ended at its time limit or ran out of events
    bool destroying_ = false;  // the derived interface no longer exists
    bool running_ = false;     // inside a run of events (not a single step)

    static EnvirBase* signalTarget_;
};

// The run lifecycle shared by the user interfaces, signal handling and error reporting.
#include "envir/EnvirBase.h"

#include <cstdint>
#include <iostream>

#include "envir/ConfigFileError.h"
#include "envir/EnvirOptions.h"
#include "envir/ExpressionEvaluator.h"
#include "envir/NetworkBuilder.h"
#include "envir/NetworkDescription.h"
#include "envir/RunRecording.h"
#include "envir/TraceVariables.h"
#include "sim/SimTime.h"
#include "sim/cConfigOption.h"
#include "sim/cModule.h"
#include "sim/cObjectFactory.h"
#include "sim/cOptionValueError.h"
#include "sim/cRuntimeError.h"
#include "sim/cScheduler.h"
#include "sim/checkandcast.h"
#include "trace/TraceError.h"

namespace {

// Carries a run from its configuration to its teardown. setupRun() removes the previous run and
// has buildRun() create the new one; continueRun() then executes it, in one go or event by event,
// and endRun() notifies the listeners and deletes everything. state_ links these steps and decides
// whether a run can continue. Exceptions are caught at these entry points and become a displayed
// line, and the first one's text and exit code are kept. A signal leaves a process-wide flag and a
// stop request, which outcomeOf() turns into the outcome.
volatile std::sig_atomic_t terminationRequested = 0;
struct sigaction previousInterruptAction;
struct sigaction previousTerminateAction;

// Keeps the parameter draws apart from RNG 0, which is seeded with the seed itself.
constexpr uint32_t PARAMETER_RNG_TAG = 0x70617261;  // "para"

}  // namespace

EnvirBase* EnvirBase::signalTarget_ = nullptr;

EnvirBase::EnvirBase()
    : logBuffer_([this](std::string_view text) {
          if (!destroying_) logText(text);
      }),
      logStream_(&logBuffer_) {
    installSignalHandlers();
}

// The derived interface is gone by now: log texts of a run torn down here go nowhere.
EnvirBase::~EnvirBase() {
    destroying_ = true;
    setDisabled(true);
    // Errors in this teardown are shown by EnvirBase::displayError(), because a virtual call made
    // in a destructor no longer reaches the derived class.
    endRun();
    restoreSignalHandlers();
}

void EnvirBase::setConfiguration(std::unique_ptr<IniConfiguration> config) {
    config_ = std::move(config);
}

// --- signals

void EnvirBase::installSignalHandlers() {
    // Set before the handlers go in, so a signal that arrives at once already finds its target.
    signalTarget_ = this;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a scheduler waiting in the kernel wakes up at once
    sigaction(SIGINT, &action, &previousInterruptAction);
    sigaction(SIGTERM, &action, &previousTerminateAction);
}

void EnvirBase::restoreSignalHandlers() {
    sigaction(SIGINT, &previousInterruptAction, nullptr);
    sigaction(SIGTERM, &previousTerminateAction, nullptr);
    if (signalTarget_ == this) signalTarget_ = nullptr;
}

// The first signal asks for a clean end between two events; a second one, when the run does
// not end, takes the default action so the user is never stuck.
void EnvirBase::onSignal(int signal) {
    if (terminationRequested) {
        // The raised signal is blocked while its own handler runs, so the default action, which
        // ends the process, takes effect when this handler returns.
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    // Nothing resets this flag: once it is set, setupRun() and continueRun() leave the stop
    // request standing instead of clearing it.
    terminationRequested = 1;
    if (signalTarget_) signalTarget_->requestStop();
}

bool EnvirBase::isTerminationRequested() {
    return terminationRequested != 0;
}

// --- the life of a run

bool EnvirBase::setupRun() {
    endRun();
    // A stop asked of an earlier run must not stop this one, but a termination signal still
    // counts.
    if (!isTerminationRequested()) clearStopRequest();
    lastError_.clear();
    lastErrorExitCode_ = 0;
    reachedEnd_ = false;
    try {
        buildRun();
        state_ = RunState::READY;
        return true;
    } catch (const ConfigFileError& error) {
        reportError(std::string("Error: ") + error.what(), 2);
    } catch (const TraceError& error) {
        // A trace is an input file like the configuration, wherever it is found faulty.
        reportError(std::string("Error: ") + error.what(), 2);
    } catch (const std::exception& error) {
        reportError(errorLine(error), 1);
    }
    int exitCode = lastErrorExitCode_;
    std::string firstError = lastError_;
    // Takes down whatever buildRun() had finished. The exit code is still set at this point, so
    // runEndReason() tells the listeners ERROR.
    endRun();
    lastError_ = firstError;
    lastErrorExitCode_ = exitCode;
    return false;
}

void EnvirBase::buildRun() {
    if (!config_) throw cRuntimeError("EnvirBase: no configuration was set");
    // The time scale comes first because SimTime(limit) below already depends on it.
    setUpTime();
    simulation_ = std::make_unique<cSimulation>(this);
    cSimulation::setActiveSimulation(simulation_.get());
    setUpRandomNumbers();
    double limit = config_->getAsDouble(CFGID_SIM_TIME_LIMIT);
    if (limit < 0) optionError("sim-time-limit", "must not be negative");
    try {
        // A limit that SimTime refuses is raised again as an error of the option, so the message
        // names the place where the value was set.
        simulation_->setTimeLimit(SimTime(limit));
    } catch (const cRuntimeError& error) {
        optionError("sim-time-limit", error.what());
    }
    std::string networkFile = config_->getFileNameOption("network");
    if (networkFile.empty())
        throw ConfigFileError(config_->getFileName(), 0,
                              "no network description: the option 'network' is not set");
    // The files are read and checked before anything of the run exists.
    NetworkDescription description = NetworkDescription::load(networkFile);
    std::optional<RunRecording::Settings> recording = recordingSettings();
    setUpScheduler();
    ExpressionEvaluator evaluator(parameterRng_);
    NetworkBuilder builder(*simulation_, *config_, evaluator);
    std::string traceFile = config_->getFileNameOption("trace-file");
    if (!traceFile.empty()) builder.setExtraVariables(TraceVariables::of(traceFile));
    builder.build(description);
    // Added after the network, so every model module keeps its id and its place in the tree.
    cModule* recorder = recording ? RunRecording::addRecorder(*simulation_, *recording) : nullptr;
    // A refused option value becomes a ConfigFileError and so ends with exit code 2. Other
    // exceptions pass through to setupRun(), which reports general ones with code 1.
    try {
        simulation_->callStartRun();
    } catch (const cOptionValueError& error) {
        optionError(error.optionName().c_str(), error.reason());
    }
    simulation_->callInitialize();
    if (recorder) recorder->callInitialize();
}

// The recording the options ask for, checked before anything of the run exists.
std::optional<RunRecording::Settings> EnvirBase::recordingSettings() const {
    std::string file = config_->getFileNameOption("record-file");
    if (file.empty()) return std::nullopt;
    std::string fileError = RunRecording::checkFile(file);
    if (!fileError.empty()) optionError("record-file", fileError);
    double interval = config_->getAsDouble(CFGID_RECORD_INTERVAL);
    std::string intervalError = RunRecording::checkInterval(interval);
    if (!intervalError.empty()) optionError("record-interval", intervalError);
    const ConfigEntry* network = config_->findOptionEntry("network");
    return RunRecording::Settings{file, interval, network ? network->value : "",
                                  config_->getConfigName(), config_->getAsInt(CFGID_SEED_SET)};
}

void EnvirBase::setUpTime() {
    long exponent = config_->getAsInt(CFGID_SIMTIME_SCALE);
    // Checked while still a long, before the cast to int could change a value that is out of
    // range.
    if (exponent < SimTime::MIN_SCALE_EXP || exponent > SimTime::MAX_SCALE_EXP)
        optionError("simtime-scale", "must lie in " + std::to_string(SimTime::MIN_SCALE_EXP) +
                                         ".." + std::to_string(SimTime::MAX_SCALE_EXP));
    SimTime::resetScale();
    SimTime::setScaleExp(static_cast<int>(exponent));
}

void EnvirBase::setUpRandomNumbers() {
    long seed = config_->getAsInt(CFGID_SEED_SET);
    // The cast below would wrap without notice: 4294967296 would become seed 0 and repeat the run
    // of that seed.
    if (seed < 0 || seed > static_cast<long>(UINT32_MAX))
        optionError("seed-set", "must lie in 0.." + std::to_string(UINT32_MAX));
    auto seed32 = static_cast<uint32_t>(seed);
    simulation_->seedRNGs(seed32);
    std::seed_seq parameterSeed{seed32, PARAMETER_RNG_TAG};
    parameterRng_.seed(parameterSeed);
}

void EnvirBase::setUpScheduler() {
    std::string className = config_->getAsString(CFGID_SCHEDULER_CLASS);
    try {
        // The unique_ptr owns the object until the cast has succeeded, so an object of a class
        // that is no cScheduler is deleted when the cast throws. After release() the simulation is
        // handed the bare pointer.
        std::unique_ptr<cObject> object(cObjectFactory::createOne(className.c_str()));
        auto* scheduler = check_and_cast<cScheduler*>(object.get());
        object.release();
        simulation_->setScheduler(scheduler);
    } catch (const cRuntimeError& error) {
        optionError("scheduler-class", error.what());
    }
}

// Ends by throwing in each case, and callers rely on it not returning. The message points to the
// file and line of the entry, to the command line, or to the configuration file as a whole when no
// entry set the option. For example, a seed-set of -1 from the command line reads "--seed-set=-1:
// must lie in 0..4294967295".
void EnvirBase::optionError(const char* optionName, const std::string& text) const {
    const ConfigEntry* entry = config_->findOptionEntry(optionName);
    if (!entry)
        throw ConfigFileError(config_->getFileName(), 0, std::string(optionName) + ": " + text);
    if (entry->file.empty())
        throw ConfigFileError("", 0, "--" + entry->key + "=" + entry->value + ": " + text);
    throw ConfigFileError(entry->file, entry->line, text);
}

EnvirBase::RunOutcome EnvirBase::runUntilStop() {
    return continueRun(false);
}

EnvirBase::RunOutcome EnvirBase::stepOneEvent() {
    return continueRun(true);
}

EnvirBase::RunOutcome EnvirBase::continueRun(bool singleEvent) {
    if (state_ != RunState::READY && state_ != RunState::PAUSED) return RunOutcome::NOT_RUNNABLE;
    cSimulation::setActiveSimulation(simulation_.get());
    try {
        // A READY run has executed nothing yet, so just a paused one has an old stop request to
        // drop and a scheduler to tell that execution goes on.
        if (state_ == RunState::PAUSED) {
            if (!isTerminationRequested()) clearStopRequest();
            simulation_->getScheduler()->executionResumed();
        }
        // Set before executing, because a successful single step returns without passing through
        // outcomeOf() and must leave the run ready for the next step.
        state_ = RunState::PAUSED;
        if (singleEvent) {
            cSimulation::RunResult result = cSimulation::RunResult::SCHEDULER_STOP;
            if (simulation_->doOneEvent(&result)) return RunOutcome::EVENT_DONE;
            return outcomeOf(result);
        }
        running_ = true;
        cSimulation::RunResult result = simulation_->run();
        running_ = false;
        return outcomeOf(result);
    } catch (const std::exception& error) {
        // An exception skips the reset after run(), so it is repeated here; otherwise
        // getRunStatus() would go on saying "running".
        running_ = false;
        reportError(errorLine(error), 1);
        state_ = RunState::FINISHED;
        return RunOutcome::ERROR;
    }
}

bool EnvirBase::servePaused(long usec) {
    if (!simulation_ || state_ == RunState::NO_NETWORK) return false;
    cSimulation::setActiveSimulation(simulation_.get());
    try {
        cMessage* msg = simulation_->getScheduler()->servePaused(usec);
        if (!msg) return false;
        simulation_->deliverNow(msg);
    } catch (const std::exception& error) {
        reportError(errorLine(error), 1);
        state_ = RunState::FINISHED;
    }
    // With a context module left over, errorLine() would blame it for a later error from
    // elsewhere. An error above also ends in true, with the run FINISHED.
    simulation_->setContextModule(nullptr);
    return true;
}

void EnvirBase::finishRun() {
    // Changes the state alone: the network stays in place until endRun(). reachedEnd_ is left as
    // it is, so a run ended early counts as STOPPED, not LIMIT.
    if (state_ == RunState::READY || state_ == RunState::PAUSED) state_ = RunState::FINISHED;
}

const char* EnvirBase::getRunStatus() const {
    if (running_) return "running";
    if (state_ == RunState::READY || state_ == RunState::PAUSED) return "paused";
    return "stopped";
}

// A waiting scheduler gives no event when the idle poll asked it to stop, so a stop request
// decides the outcome before the loop's own reason.
EnvirBase::RunOutcome EnvirBase::outcomeOf(cSimulation::RunResult result) {
    // Tested before the plain stop request because onSignal() sets both; the other way round, a
    // signal would merely pause the run.
    if (isTerminationRequested()) {
        state_ = RunState::FINISHED;
        return RunOutcome::TERMINATED;
    }
    if (isStopRequested()) {
        state_ = RunState::PAUSED;
        return RunOutcome::PAUSED;
    }
    state_ = RunState::FINISHED;
    reachedEnd_ = true;
    return result == cSimulation::RunResult::TIME_LIMIT ? RunOutcome::TIME_LIMIT
                                                        : RunOutcome::NO_MORE_EVENTS;
}

cRunEndListener::RunEnd EnvirBase::runEndReason() const {
    // An error outranks a limit reached earlier: servePaused() can still fail after the run has
    // come to its end.
    if (lastErrorExitCode_ != 0) return cRunEndListener::RunEnd::ERROR;
    return reachedEnd_ ? cRunEndListener::RunEnd::LIMIT : cRunEndListener::RunEnd::STOPPED;
}

void EnvirBase::endRun() {
    // Without a simulation there is nothing to take down, so repeated calls do no harm; setupRun()
    // and the destructor call this without asking first.
    if (!simulation_) {
        state_ = RunState::NO_NETWORK;
        return;
    }
    cSimulation::setActiveSimulation(simulation_.get());
    simulation_->setContextModule(nullptr);
    // Listeners are notified while the modules still exist. This step and callEndRun() each have
    // their own try block, so a failure in one is reported and the teardown goes on.
    try {
        simulation_->notifyRunEnded(runEndReason());
    } catch (const std::exception& error) {
        reportError(errorLine(error), 1);
    }
    simulation_->setContextModule(nullptr);
    try {
        simulation_->callEndRun();
    } catch (const std::exception& error) {
        reportError(errorLine(error), 1);
    }
    // Deleted before the reset, so simulation_ is still set while the modules go; reset() empties
    // the pointer before it destroys the object.
    simulation_->deleteNetwork();
    simulation_.reset();
    cSimulation::setActiveSimulation(nullptr);
    state_ = RunState::NO_NETWORK;
}

// --- errors

std::string EnvirBase::errorLine(const std::exception& error) const {
    // Must run before reportError(), which clears the context module this line takes the class
    // name and path from.
    cModule* context = simulation_ ? simulation_->getContextModule() : nullptr;
    if (!context) return std::string("Error: ") + error.what();
    return std::string("Error in module (") + context->getClassName() + ") " +
           context->getFullPath() + ": " + error.what();
}

void EnvirBase::reportError(const std::string& line, int exitCode) {
    // Later errors are displayed but not stored, so the exit code belongs to the first one, which
    // is often the cause of the rest.
    if (lastError_.empty()) {
        lastError_ = line;
        lastErrorExitCode_ = exitCode;
    }
    if (simulation_) simulation_->setContextModule(nullptr);
    displayError(line);
}

void EnvirBase::displayError(const std::string& line) {
    // Log text still in the buffer goes out first, so on a shared terminal the error appears after
    // the output that led to it.
    std::cout.flush();
    std::cerr << line << "\n";
    std::cerr.flush();
}

// The graphical user interface and its registration under the name "gui".
#include "gui/TkEnvir.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "envir/UserInterfaceRegistry.h"
#include "gui/NetworkView.h"
#include "gui/TkWindow.h"
#include "sim/cMessage.h"
#include "sim/cModule.h"

// Referenced by the executable so that the linker keeps this library, and with it the
// registration below.
extern "C" {
int tkenv_lib = 0;
}

REGISTER_USER_INTERFACE(TkEnvir, "gui", true)

namespace {
constexpr const char* kWindowTitle = "Kelvane";
// Set to a file name, the window writes its state there as JSON at every refresh (tests).
constexpr const char* kTestDumpVariable = "KV_GUI_DUMP";
// While no run goes on, the window is waited on in slices of this length, so that SIGINT and
// SIGTERM are honoured soon.
constexpr int kIdleWaitMs = 100;
// While a run stands still, its port is served in slices of this many microseconds between
// looks at the window.
constexpr long kStillServeUsec = 10000;
}  // namespace

TkEnvir::TkEnvir() = default;

bool TkEnvir::canStart() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XCloseDisplay(display);
    return true;
}

// The network goes before the window, so nothing draws into a closed window.
TkEnvir::~TkEnvir() {
    endRun();
    network_.reset();
    window_.reset();
}

int TkEnvir::run() {
    if (!openWindow()) return 1;
    // A network that cannot be set up at all ends the program, as on the command line.
    if (!startRun()) return getLastErrorExitCode();
    while (!quit_) {
        if (mode_ == Mode::RUNNING) {
            takeOutcome(runUntilStop());
        } else if (getSimulation()) {
            serveWhileStill();
        } else {
            window_->waitForEvent(kIdleWaitMs);
            if (!window_->isOpen() || isTerminationRequested()) quit_ = true;
        }
        handleRequest();
    }
    network_->detach();
    endRun();
    return exitCode_;
}

bool TkEnvir::openWindow() {
    try {
        window_ = std::make_unique<TkWindow>(kWindowTitle);
    } catch (const std::exception& error) {
        EnvirBase::displayError(std::string("Error: ") + error.what());
        return false;
    }
    network_ = std::make_unique<NetworkView>(*window_);
    window_->setControlHandler([this](const std::string& action) { onControl(action); });
    window_->call({TkWindow::word("kv::log::setCap"), TkWindow::integer(kLogPaneChars)});
    if (const char* dumpFile = std::getenv(kTestDumpVariable); dumpFile && *dumpFile) {
        window_->call({TkWindow::word("kv::test::enable"), window_->text(dumpFile)});
        testDump_ = true;
    }
    window_->processPendingEvents();
    return true;
}

bool TkEnvir::startRun() {
    request_ = Request::NONE;
    if (!setupRun()) {
        mode_ = Mode::FINISHED;
        exitCode_ = getLastErrorExitCode();
        refreshWindow();
        return false;
    }
    exitCode_ = 0;
    cModule* top = getSimulation()->getSystemModule();
    window_->call({TkWindow::word("kv::setTitle"),
                   window_->text(std::string(kWindowTitle) + ": " + top->getFullName())});
    network_->show(top);
    mode_ = Mode::RUNNING;
    refreshWindow();
    window_->processPendingEvents();
    return true;
}

void TkEnvir::takeOutcome(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::EVENT_DONE:
        case RunOutcome::PAUSED:
            mode_ = Mode::PAUSED;
            break;
        case RunOutcome::TERMINATED:
            quit_ = true;
            mode_ = Mode::FINISHED;
            break;
        case RunOutcome::ERROR:
            exitCode_ = getLastErrorExitCode();
            mode_ = Mode::FINISHED;
            break;
        case RunOutcome::TIME_LIMIT:
        case RunOutcome::NO_MORE_EVENTS:
        case RunOutcome::NOT_RUNNABLE:
            mode_ = Mode::FINISHED;
            break;
    }
    refreshWindow();
}

void TkEnvir::handleRequest() {
    Request request = request_;
    request_ = Request::NONE;
    if (quit_ || request == Request::NONE) return;
    switch (request) {
        case Request::RUN:
            if (mode_ == Mode::PAUSED) mode_ = Mode::RUNNING;
            break;
        case Request::STEP:
            if (mode_ == Mode::PAUSED) step();
            break;
        case Request::STOP:
            stop();
            break;
        case Request::RESTART:
            restart();
            break;
        case Request::PAUSE:
        case Request::NONE:
            break;
    }
    refreshWindow();
}

void TkEnvir::step() {
    mode_ = Mode::STEPPING;
    refreshWindow();
    takeOutcome(stepOneEvent());
}

// A paused or finished run whose network still stands keeps answering its viewers from the
// frozen state: the scheduler serves its port in short slices between the window's events.
void TkEnvir::serveWhileStill() {
    window_->processPendingEvents();
    if (servePaused(kStillServeUsec)) refreshWindow();
    if (!window_->isOpen() || isTerminationRequested()) quit_ = true;
}

// The run ends where it stands; the network and its port stay for the viewers until Restart
// or the window closes.
void TkEnvir::stop() {
    finishRun();
    mode_ = Mode::FINISHED;
}

void TkEnvir::restart() {
    network_->detach();
    endRun();
    mode_ = Mode::FINISHED;
    window_->call({TkWindow::word("kv::log::clear")});
    startRun();
}

// Runs inside the event loop (from the idle poll or before an event): it only records the
// request and interrupts the run; the main loop acts on it once the run has returned.
void TkEnvir::onControl(const std::string& action) {
    if (action == "quit") {
        quit_ = true;
        requestStop();
    } else if (action == "run") {
        request_ = Request::RUN;
    } else if (action == "pause") {
        if (mode_ == Mode::RUNNING) request_ = Request::PAUSE;
        requestStop();
    } else if (action == "step") {
        request_ = Request::STEP;
    } else if (action == "stop") {
        request_ = Request::STOP;
        requestStop();
    } else if (action == "restart") {
        request_ = Request::RESTART;
        requestStop();
    }
}

bool TkEnvir::idle() {
    if (pacer_.dueWhileWaiting(RefreshPacer::nowMs())) {
        serviceWindow();
    } else {
        window_->processPendingEvents();
    }
    if (!window_->isOpen()) onControl("quit");
    return isStopRequested();
}

void TkEnvir::beforeEvent() {
    cSimulation* sim = getSimulation();
    const cMessage* next = sim->getFES().peekFirst();
    SimTime now = sim->getSimTime();
    if (pacer_.dueBeforeEvent(RefreshPacer::nowMs(), now, next ? next->getArrivalTime() : now))
        serviceWindow();
}

// The refresh and the redraw it causes are timed together, so the pacer knows how large a gap
// between two events a refresh needs.
void TkEnvir::serviceWindow() {
    auto start = std::chrono::steady_clock::now();
    refreshWindow();
    window_->processPendingEvents();
    std::chrono::duration<double, std::milli> cost = std::chrono::steady_clock::now() - start;
    pacer_.refreshed(RefreshPacer::nowMs(), cost.count());
    if (!window_->isOpen()) onControl("quit");
}

void TkEnvir::refreshWindow() {
    network_->flush();
    if (!log_.empty()) window_->call({TkWindow::word("kv::log::add"), window_->text(log_.take())});
    updateStatus();
    if (testDump_) window_->call({TkWindow::word("kv::test::dump")});
}

// After a run has ended, the status keeps its last time and event count, like the picture.
void TkEnvir::updateStatus() {
    if (cSimulation* sim = getSimulation()) {
        shownTime_ = sim->getSimTime().dbl();
        shownEvents_ = static_cast<long>(sim->getEventNumber());
    }
    window_->call({TkWindow::word("kv::setStatus"), TkWindow::number(shownTime_),
                   TkWindow::integer(shownEvents_), window_->text(nextEventText()),
                   TkWindow::word(modeName())});
}

std::string TkEnvir::nextEventText() const {
    cSimulation* sim = getSimulation();
    const cMessage* next = sim ? sim->getFES().peekFirst() : nullptr;
    if (!next) return "none";
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", next->getArrivalTime().dbl());
    const cModule* module = next->getArrivalModule();
    std::string text = std::string("\"") + next->getName() + "\"";
    if (module) text += " for " + module->getFullPath();
    return text + " at " + time + " s";
}

const char* TkEnvir::modeName() const {
    switch (mode_) {
        case Mode::RUNNING:
            return "running";
        case Mode::PAUSED:
            return "paused";
        case Mode::STEPPING:
            return "stepping";
        case Mode::FINISHED:
            break;
    }
    return "finished";
}

void TkEnvir::displayStringChanged(cModule* module) {
    if (network_) network_->markChanged(module);
}

void TkEnvir::bubble(cModule* module, const char* text) {
    if (network_) network_->addBubble(module, text);
}

void TkEnvir::logText(std::string_view text) {
    log_.append(text);
}

void TkEnvir::displayError(const std::string& line) {
    EnvirBase::displayError(line);
    log_.append(line);
    log_.append("\n");
}

// The graphical user interface: the network drawn live in a Tk window, with bubbles, the run
// controls (run, pause, step, stop, restart), the status line and the log pane.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "envir/EnvirBase.h"
#include "gui/LogBuffer.h"
#include "gui/RefreshPacer.h"

class NetworkView;
class TkWindow;

class TkEnvir : public EnvirBase {
  public:
    // Characters the log pane keeps; older text is dropped.
    static constexpr size_t kLogPaneChars = 100000;

    TkEnvir();
    ~TkEnvir() override;

    int run() override;
    // True when the X display named by DISPLAY accepts a connection.
    static bool canStart();

    bool idle() override;
    void beforeEvent() override;
    void displayStringChanged(cModule* module) override;
    void bubble(cModule* module, const char* text) override;

  protected:
    void logText(std::string_view text) override;
    void displayError(const std::string& line) override;

  private:
    // What the run does between two user requests.
    enum class Mode { RUNNING, PAUSED, STEPPING, FINISHED };
    enum class Request { NONE, RUN, PAUSE, STEP, STOP, RESTART };

    bool openWindow();
    bool startRun();
    void takeOutcome(RunOutcome outcome);
    void handleRequest();
    void step();
    void restart();
    void stop();
    void serveWhileStill();
    void onControl(const std::string& action);

    // Hands everything that changed to the window, then lets it handle its events.
    void serviceWindow();
    void refreshWindow();
    void updateStatus();
    std::string nextEventText() const;
    const char* modeName() const;

    std::unique_ptr<TkWindow> window_;
    std::unique_ptr<NetworkView> network_;
    LogBuffer log_{kLogPaneChars};
    RefreshPacer pacer_;
    Mode mode_ = Mode::FINISHED;
    Request request_ = Request::NONE;
    bool quit_ = false;
    bool testDump_ = false;
    int exitCode_ = 0;
    double shownTime_ = 0;
    long shownEvents_ = 0;
};

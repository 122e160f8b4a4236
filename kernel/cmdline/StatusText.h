// The command-line interface's status line: simulation time, events, events per second, wall
// time and the run state, and for a run with a time limit its progress and the time left.
#pragma once

#include <cstdint>
#include <string>

class StatusText {
  public:
    struct Figures {
        double simTime = 0;    // seconds
        double timeLimit = 0;  // seconds; 0: no limit
        int64_t events = 0;
        double eventsPerSecond = 0;
        double simPerWall = 0;  // simulated seconds per wall second, recently
        double wallSeconds = 0;
        std::string state;         // "running", or how the run ended
        double secondsBehind = 0;  // how long the next event is overdue in a real-time run
    };

    static std::string format(const Figures& figures);
    // "45.2s", "9m48s", "1h02m": a duration to read at a glance.
    static std::string duration(double seconds);
    // "0.25x", "1.0x", "2150x"
    static std::string speed(double simPerWall);

  private:
    static std::string progress(const Figures& figures);
};

// The recording of a run, as the environment arranges it: the record file is checked before
// the run starts, and the recorder module is added beside the network as a top-level module.
// The recorder is found by its registered type name, so the environment does not link it;
// a program that records links it in.
#pragma once

#include <cstdint>
#include <string>

class cModule;
class cSimulation;

class RunRecording {
  public:
    static constexpr const char* RECORDER_TYPE = "RunRecorder";
    static constexpr const char* RECORDER_NAME = "recorder";

    struct Settings {
        std::string file;
        double interval = 0;
        std::string network;
        std::string config;
        int64_t seed = 0;
    };

    // Empty when the file can be recorded into: its folder exists or was created, it can be
    // opened for writing, and it is empty or an SQLite database. Else the reason.
    static std::string checkFile(const std::string& file);
    // Empty when the interval is a positive time at the current time scale, else the reason.
    static std::string checkInterval(double interval);
    // Creates the recorder through its factory and registers it with the simulation (which
    // deletes it with the network); raises cRuntimeError when no such module type is linked.
    static cModule* addRecorder(cSimulation& simulation, const Settings& settings);
};

// The recorder: a module the environment adds beside the network when `record-file` is set.
// Every `record-interval` of simulated time it records the position of every node, the
// connectivity graph's link changes and its statistics, and commits about every simulated
// second. The rows go to a writer process (WriterProcess) that does the database work beside
// the simulation. It draws no random numbers and sends no messages, so the model runs as
// without it.
//
// Parameters (set by the environment): file, interval, network, config, seed. The option
// `record-run-id` gives the run's id in the file.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "model/ChannelController.h"
#include "results/RecordEncoder.h"
#include "results/RunDatabase.h"
#include "results/recorder/ConnectivityRecorder.h"
#include "results/recorder/WriterProcess.h"
#include "sim/cRunEndListener.h"
#include "sim/kelvane.h"

class RunRecorder : public cSimpleModule, public cRunEndListener {
  public:
    RunRecorder() : cSimpleModule(0) {}
    ~RunRecorder() override;

    void runEnded(RunEnd how) override;

  protected:
    void initialize() override;
    void handleMessage(cMessage* msg) override;

  private:
    // A recorded node: its id in the database and where its position comes from.
    struct Node {
        int64_t id;
        IMobileNode* source;
    };
    using Link = std::pair<int64_t, int64_t>;  // node ids, first < second

    void startWriter();
    // The run's id that the options ask for, if any.
    std::optional<int64_t> runIdAskedFor();
    void send();
    void sendIfFull();
    void readPlayground(RunDatabase::RunInfo& info);
    void findNodes();
    void sample();
    void recordPositions(double t);
    void recordLinks(double t);
    RunDatabase::Progress progress() const;
    std::optional<double> lonOf(double x) const;
    std::optional<double> latOf(double y) const;

    std::unique_ptr<WriterProcess> writer;
    RecordEncoder encoder;
    std::unique_ptr<ConnectivityRecorder> connectivity;
    cMessage* sampleTimer = nullptr;
    SimTime interval;
    double lastCommit = 0;
    bool hasPlayground = false;
    double playgroundLat = 0;
    double playgroundLon = 0;
    std::chrono::steady_clock::time_point wallStart;
    std::vector<Node> nodes;
    // Scratch buffers kept between samples for their capacity.
    std::vector<ChannelController::NodeSample> samples;
    std::vector<ChannelController::NodePair> pairs;
    std::vector<double> values;
    std::vector<Link> current;
    std::vector<Link> open;
    std::vector<Link> stillOpen;
};

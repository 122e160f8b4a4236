// Cost of one sample of the connectivity statistics by network size: the controller's grid
// search for the links, then the metrics, on nodes that walk between samples at the demo's
// density (88 nodes on 1200 m x 900 m, range 100 m). Prints microseconds per sample and per
// link, the growth per doubling of the network, and what a recorded sample of the 88-node
// network costs the recorder beyond the link search: the metrics and their rows, encoded for the
// recorder's writer process.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "model/ChannelController.h"
#include "results/RecordEncoder.h"
#include "results/recorder/ConnectivityRecorder.h"
#include "stats/ConnectivityStats.h"

namespace {

constexpr int SIZES[] = {88, 1000, 10000};
constexpr double DEMO_AREA = 1200.0 * 900.0;
constexpr double DEMO_NODES = 88;
constexpr double RANGE = 100;
constexpr double STEP = 3;  // metres a node walks between samples
constexpr int GROUPS = 4;
constexpr double MIN_SECONDS = 1.0;
constexpr int MIN_SAMPLES = 20;
constexpr int RECORDED_NODES = 88;
// The recorder commits about once per simulated second: five samples at 0.2 s.
constexpr int SAMPLES_PER_COMMIT = 5;

struct Figures {
    int nodes;
    double links;
    double pairsMicros;
    double metricsMicros;
};

struct Network {
    explicit Network(int n) : rng(static_cast<unsigned>(n)) {
        side = std::sqrt(DEMO_AREA * n / DEMO_NODES);
        std::uniform_real_distribution<double> at(0, side);
        for (int k = 0; k < n; ++k) nodes.push_back({at(rng), at(rng), RANGE});
        // The demo's roles: per group a static node and mobile members; four servers apart.
        graph.nodeCount = n;
        graph.groupOf.assign(static_cast<size_t>(n), ConnectivityGraph::NO_GROUP);
        graph.staticNodeOf.resize(GROUPS);
        for (int g = 0; g < GROUPS; ++g) graph.staticNodeOf[static_cast<size_t>(g)] = g;
        for (int k = 2 * GROUPS; k < n; ++k) graph.groupOf[static_cast<size_t>(k)] = k % GROUPS;
    }

    void walk() {
        std::uniform_real_distribution<double> turn(0, 2 * M_PI);
        for (auto& node : nodes) {
            double heading = turn(rng);
            node.x = std::clamp(node.x + STEP * std::cos(heading), 0.0, side);
            node.y = std::clamp(node.y + STEP * std::sin(heading), 0.0, side);
        }
    }

    std::mt19937 rng;
    double side = 0;
    std::vector<ChannelController::NodeSample> nodes;
    ConnectivityGraph graph;
};

double microsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

Figures measure(int n) {
    Network net(n);
    double pairs = 0, metrics = 0, links = 0, sink = 0;
    int samples = 0;
    auto began = std::chrono::steady_clock::now();
    while (samples < MIN_SAMPLES || microsSince(began) < MIN_SECONDS * 1e6) {
        net.walk();
        auto t0 = std::chrono::steady_clock::now();
        ChannelController::findConnectedPairs(net.nodes, net.graph.links);
        pairs += microsSince(t0);
        auto t1 = std::chrono::steady_clock::now();
        std::vector<double> values = ConnectivityStats::compute(net.graph);
        metrics += microsSince(t1);
        sink += values[0];
        links += static_cast<double>(net.graph.links.size());
        ++samples;
    }
    if (sink < 0) std::printf("impossible\n");
    return {n, links / samples, pairs / samples, metrics / samples};
}

// A node as the recorder sees it; roles come from names, which benchmark nodes do not have,
// so every node is an ungrouped one and reach is not measured.
struct StillNode : IMobileNode {
    double getX() override { return 0; }
    double getY() override { return 0; }
    double getTxRange() override { return RANGE; }
    std::string getColor() override { return ""; }
};

// Microseconds per recorded sample: the metrics of the graph and their rows, encoded for the
// recorder's writer as the recorder has them (the writer's SQLite work runs in a process of its
// own, beside the simulation).
double measureRecorded() {
    Network net(RECORDED_NODES);
    std::vector<StillNode> still(static_cast<size_t>(RECORDED_NODES));
    std::vector<IMobileNode*> nodes;
    for (auto& node : still) nodes.push_back(&node);
    RecordEncoder encoder;
    ConnectivityRecorder recorder(encoder, nodes, "GoogleEarthNet");
    double micros = 0;
    int samples = 0;
    auto began = std::chrono::steady_clock::now();
    while (samples < MIN_SAMPLES || microsSince(began) < MIN_SECONDS * 1e6) {
        net.walk();
        ChannelController::findConnectedPairs(net.nodes, net.graph.links);
        auto t0 = std::chrono::steady_clock::now();
        recorder.sample(0.2 * samples, net.graph.links);
        micros += microsSince(t0);
        // The recorder hands its bytes to the writer at every commit.
        if (++samples % SAMPLES_PER_COMMIT == 0) encoder.clear();
    }
    return micros / samples;
}

}  // namespace

int main() {
    std::vector<Figures> all;
    std::printf("%7s %9s %12s %12s %12s %14s\n", "nodes", "links", "links us", "metrics us",
                "sample us", "ns per link");
    for (int n : SIZES) {
        Figures f = measure(n);
        all.push_back(f);
        double total = f.pairsMicros + f.metricsMicros;
        std::printf("%7d %9.0f %12.2f %12.2f %12.2f %14.1f\n", f.nodes, f.links, f.pairsMicros,
                    f.metricsMicros, total, 1000 * total / std::max(1.0, f.links));
    }
    std::printf("\ntime factor per doubling of n (2.0 = linear):\n");
    for (size_t k = 1; k < all.size(); ++k) {
        double doublings = std::log2(static_cast<double>(all[k].nodes) / all[k - 1].nodes);
        auto factor = [&](double now, double before) {
            return std::pow(now / before, 1 / doublings);
        };
        std::printf("  %5d -> %5d: sample %.2f, metrics %.2f\n", all[k - 1].nodes, all[k].nodes,
                    factor(all[k].pairsMicros + all[k].metricsMicros,
                           all[k - 1].pairsMicros + all[k - 1].metricsMicros),
                    factor(all[k].metricsMicros, all[k - 1].metricsMicros));
    }
    std::printf("\nrecorded sample, %d nodes: %.2f us (metrics and series rows)\n", RECORDED_NODES,
                measureRecorded());
    return 0;
}

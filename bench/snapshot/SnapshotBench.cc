// Snapshot benchmark: builds networks of 28 to 10,000 walking nodes at the demo's density, with
// full 50-point trails and range disks, and times the snapshot reply the server assembles.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fixtures/model/ModelNetwork.h"

namespace {

// The demo: 88 nodes on 1200 m x 900 m.
constexpr double DEMO_NODES = 88;
constexpr double DEMO_WIDTH = 1200;
constexpr double DEMO_HEIGHT = 900;
constexpr long TRAIL_LENGTH = 50;
constexpr double TIME_STEP = 0.2;
constexpr double MIN_SECONDS_PER_FIGURE = 0.3;
constexpr int MIN_REPETITIONS = 5;

// Builds the reply the server sends for a snapshot request and, as after sending it, hands
// its memory back; returns its size.
class SnapshotServer : public KmlHttpServer {
  public:
    size_t snapshot() {
        std::string reply = getReplyFor("/snapshot.kml");
        size_t size = reply.size();
        recycleReplyBuffer(std::move(reply));
        return size;
    }
};

struct Figures {
    int nodes;
    double coldMs;   // every node has stepped since the previous snapshot
    double warmMs;   // snapshots back to back
    double firstMs;  // the first snapshot of the run, which takes the buffers' memory
    double graphMs;  // the connectivity graph alone
    double gridPairsMs;
    double pairwiseMs;
    double kilobytes;
    size_t links;
};

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs `work` until enough time has passed; `between` runs untimed before each repetition.
template <typename Work, typename Between>
double averageMs(Work work, Between between) {
    double total = 0;
    int reps = 0;
    while (reps < MIN_REPETITIONS || total < MIN_SECONDS_PER_FIGURE * 1000) {
        between();
        auto start = Clock::now();
        work();
        total += msSince(start);
        ++reps;
    }
    return total / reps;
}

Figures measure(int n) {
    double scale = std::sqrt(n / DEMO_NODES);
    PlaygroundParams playground;
    playground.latitude = 47.3769;
    playground.longitude = 8.5417;
    playground.width = DEMO_WIDTH * scale;
    playground.height = DEMO_HEIGHT * scale;
    ModelNetwork net(1, playground, "", NetworkParts{false, true});
    auto* server = new SnapshotServer();
    server->setNameAndIndex("kmlServer", 0, -1);
    net.network->insertSubmodule(server);
    net.sim().registerModule(server);
    std::srand(7);
    for (int k = 0; k < n; ++k) {
        NodeParams p;
        p.startX = playground.width * std::rand() / RAND_MAX;
        p.startY = playground.height * std::rand() / RAND_MAX;
        p.timeStep = TIME_STEP;
        p.trailLength = TRAIL_LENGTH;
        p.showTxRange = true;
        p.speed = 14;
        p.txRange = 100;
        p.color = "";
        net.addNode("Node", p, k, n);
    }
    net.start();
    double now = TRAIL_LENGTH * TIME_STEP;
    net.runUntil(now);

    Figures f{};
    f.nodes = n;
    // The first snapshots take the memory of the documents and of the reply, which later ones
    // reuse: they are timed apart, so that the cold and warm figures are those of a running
    // server.
    auto start = Clock::now();
    size_t replySize = server->snapshot();
    f.firstMs = msSince(start);
    server->snapshot();
    f.coldMs =
        averageMs([&] { replySize = server->snapshot(); }, [&] { net.runUntil(now += TIME_STEP); });
    f.kilobytes = replySize / 1024.0;
    f.warmMs = averageMs([&] { replySize = server->snapshot(); }, [] {});
    std::string graph;
    f.graphMs = averageMs([&] { graph = ModelNetwork::controllerFragment(); }, [] {});

    std::vector<ChannelController::NodeSample> samples;
    for (cModule* m : net.network->getSubmodules())
        if (IMobileNode* node = ModelNetwork::mobile(m))
            samples.push_back({node->getX(), node->getY(), node->getTxRange()});
    std::vector<ChannelController::NodePair> pairs;
    f.gridPairsMs =
        averageMs([&] { ChannelController::findConnectedPairs(samples, pairs); }, [] {});
    f.pairwiseMs =
        averageMs([&] { ChannelController::findConnectedPairsPairwise(samples, pairs); }, [] {});
    f.links = pairs.size();
    return f;
}

}  // namespace

// Without arguments: 28, 88, 1,000 and 10,000 nodes; otherwise the node counts given.
int main(int argc, char** argv) {
    std::vector<int> counts = {28, 88, 1000, 10000};
    if (argc > 1) {
        counts.clear();
        for (int k = 1; k < argc; ++k) counts.push_back(std::atoi(argv[k]));
    }
    std::vector<Figures> all;
    std::printf("%7s %10s %10s %10s %10s %12s %10s %7s %10s\n", "nodes", "cold ms", "warm ms",
                "graph ms", "grid ms", "pairwise ms", "KB", "links", "first ms");
    for (int n : counts) {
        Figures f = measure(n);
        all.push_back(f);
        std::printf("%7d %10.3f %10.3f %10.3f %10.3f %12.3f %10.1f %7zu %10.3f\n", f.nodes,
                    f.coldMs, f.warmMs, f.graphMs, f.gridPairsMs, f.pairwiseMs, f.kilobytes,
                    f.links, f.firstMs);
    }
    std::printf("\ntime factor per doubling of n (2.0 = linear):\n");
    for (size_t k = 1; k < all.size(); ++k) {
        double doublings = std::log2(double(all[k].nodes) / all[k - 1].nodes);
        std::printf("  %5d -> %5d: cold %.2f, warm %.2f, graph %.2f\n", all[k - 1].nodes,
                    all[k].nodes, std::pow(all[k].coldMs / all[k - 1].coldMs, 1 / doublings),
                    std::pow(all[k].warmMs / all[k - 1].warmMs, 1 / doublings),
                    std::pow(all[k].graphMs / all[k - 1].graphMs, 1 / doublings));
    }
    return 0;
}

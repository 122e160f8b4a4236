// Benchmark peer of the batch benchmark (bench/batch): the demo's scenario on ns-3's default
// simulator. 88 nodes on a 1200 m x 900 m playground step every 0.2 s by the demo's walk rule
// (a random turn, a straight step, reflection at the borders), each step checks the range
// against every other node, and every position is written to a CSV file. Prints simulated
// seconds per wall second and events per second.
#include <ns3/core-module.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int MOBILE_NODES = 80;
constexpr int STATIC_NODES = 8;
constexpr double WIDTH = 1200.0;
constexpr double HEIGHT = 900.0;
constexpr double STEP = 0.2;
constexpr double MIN_SPEED = 8.0;
constexpr double MAX_SPEED = 20.0;
constexpr double MOBILE_RANGE = 100.0;
constexpr double STATIC_RANGE = 150.0;
constexpr double TURN_RANGE_PER_SECOND = 120.0;
constexpr double PI = 3.141592653589793;
constexpr double DEFAULT_SECONDS = 600.0;

struct Node {
    double x, y, heading, speed, range;
};

std::vector<Node> nodes;
std::mt19937 rng(1);
std::uniform_real_distribution<double> unit(0.0, 1.0);
FILE* csv = nullptr;
long long events = 0;
long long inRange = 0;

void move(Node& n) {
    n.heading += (unit(rng) - 0.5) * TURN_RANGE_PER_SECOND * STEP;
    n.heading = std::fmod(n.heading + 360.0, 360.0);
    n.x += STEP * std::sin(n.heading * PI / 180.0) * n.speed;
    n.y += STEP * -std::cos(n.heading * PI / 180.0) * n.speed;
    if (n.x < 0) {
        n.x = 0;
        n.heading = 360.0 - n.heading;
    }
    if (n.x > WIDTH) {
        n.x = WIDTH;
        n.heading = 360.0 - n.heading;
    }
    if (n.y < 0) {
        n.y = 0;
        n.heading = 180.0 - n.heading;
    }
    if (n.y > HEIGHT) {
        n.y = HEIGHT;
        n.heading = 180.0 - n.heading;
    }
}

void step(size_t k) {
    ++events;
    Node& n = nodes[k];
    move(n);
    for (size_t j = 0; j < nodes.size(); ++j) {
        if (j == k) continue;
        double dx = n.x - nodes[j].x;
        double dy = n.y - nodes[j].y;
        if (dx * dx + dy * dy < n.range * n.range) ++inRange;
    }
    std::fprintf(csv, "%zu,%.6f,%.6f,%.6f\n", k, ns3::Simulator::Now().GetSeconds(), n.x, n.y);
    ns3::Simulator::Schedule(ns3::Seconds(STEP), &step, k);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ns3_batchwalk CSV [simulated seconds > 0]\n");
        return 2;
    }
    double seconds = argc > 2 ? std::atof(argv[2]) : DEFAULT_SECONDS;
    csv = std::fopen(argv[1], "w");
    if (!csv || !(seconds > 0)) {
        std::fprintf(stderr, "ns3_batchwalk: cannot write %s, or bad seconds\n", argv[1]);
        return 2;
    }
    std::fprintf(csv, "node,t,x,y\n");
    for (int i = 0; i < MOBILE_NODES + STATIC_NODES; ++i) {
        bool mobile = i < MOBILE_NODES;
        nodes.push_back({unit(rng) * WIDTH, unit(rng) * HEIGHT, unit(rng) * 360.0,
                         mobile ? MIN_SPEED + unit(rng) * (MAX_SPEED - MIN_SPEED) : 0.0,
                         mobile ? MOBILE_RANGE : STATIC_RANGE});
        ns3::Simulator::Schedule(ns3::Seconds(0), &step, static_cast<size_t>(i));
    }
    auto start = std::chrono::steady_clock::now();
    ns3::Simulator::Stop(ns3::Seconds(seconds + STEP / 2));
    ns3::Simulator::Run();
    std::fclose(csv);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("nodes: %zu\nsimulated seconds: %.0f\nevents: %lld\nin range: %lld\n", nodes.size(),
                seconds, events, inRange);
    std::printf("wall seconds: %.3f\n", wall);
    std::printf("simulated seconds per wall second: %.0f\n", seconds / wall);
    std::printf("events per second: %.0f\n", static_cast<double>(events) / wall);
    ns3::Simulator::Destroy();
    return 0;
}

// Replaying traces: where each node is between and around its samples, the same whether a file
// is in time order or grouped by node, and memory that stays small however long the file.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "TraceFile.h"
#include "trace/TraceStream.h"

namespace {

struct Expected {
    const char* node;
    double time;
    double x;
    double y;
};

// Plays the stream forward the way the nodes do and checks each position on the way.
void expectPositions(TraceStream& stream, const std::vector<Expected>& expected,
                     const std::string& what) {
    for (const Expected& e : expected) {
        int index = stream.getSummary().indexOf(e.node);
        ASSERT_GE(index, 0) << e.node;
        stream.advanceTo(e.time);
        TraceTrack::Position position;
        ASSERT_TRUE(stream.getTrack(index).positionAt(e.time, position)) << what;
        EXPECT_NEAR(position.x, e.x, 1e-9) << what << " node " << e.node << " t=" << e.time;
        EXPECT_NEAR(position.y, e.y, 1e-9) << what << " node " << e.node << " t=" << e.time;
        stream.getTrack(index).dropBefore(e.time);
    }
}

}  // namespace

// ns-2 movement: a node heads for each destination at its speed from where it is when told,
// stops there, and turns when told again on the way.
TEST(TraceStream, FollowsNs2MovementInEitherLayout) {
    const char* timeOrdered =
        "$node_(0) set X_ 10\n$node_(0) set Y_ 20\n"
        "$node_(1) set X_ 0\n$node_(1) set Y_ 0\n"
        "$ns_ at 1 \"$node_(0) setdest 110 20 10\"\n"
        "$ns_ at 2 \"$node_(1) setdest 0 30 3\"\n"
        "$ns_ at 6 \"$node_(0) setdest 60 40 5\"\n"
        "$ns_ at 8 \"$node_(1) setdest 0 0 0\"\n";
    const char* grouped =
        "$node_(0) set X_ 10\n$node_(0) set Y_ 20\n"
        "$ns_ at 1 \"$node_(0) setdest 110 20 10\"\n"
        "$ns_ at 6 \"$node_(0) setdest 60 40 5\"\n"
        "$node_(1) set X_ 0\n$node_(1) set Y_ 0\n"
        "$ns_ at 2 \"$node_(1) setdest 0 30 3\"\n"
        "$ns_ at 8 \"$node_(1) setdest 0 0 0\"\n";
    const std::vector<Expected> expected = {
        {"0", 0, 10, 20},    {"1", 0, 0, 0},     {"0", 1, 10, 20},  {"1", 2, 0, 0},
        {"0", 3.5, 35, 20},  {"1", 5, 0, 9},     {"0", 6, 60, 20},  {"1", 7.5, 0, 16.5},
        {"0", 8, 60, 30},    {"1", 8, 0, 18},    {"0", 10, 60, 40}, {"1", 12, 0, 18},
        {"0", 1000, 60, 40}, {"1", 1000, 0, 18},
    };
    for (const char* text : {timeOrdered, grouped}) {
        TraceFile file(text, ".ns2");
        TraceStream stream(file.path());
        expectPositions(stream, expected, text);
    }
}

// The same SUMO step sampled between timesteps, and a vehicle that appears late.
TEST(TraceStream, MovesLinearlyBetweenFcdSamples) {
    TraceFile file(
        "<fcd-export>\n"
        "<timestep time=\"0.00\"><vehicle id=\"a\" x=\"0\" y=\"0\"/></timestep>\n"
        "<timestep time=\"1.00\"><vehicle id=\"a\" x=\"2\" y=\"4\"/>"
        "<vehicle id=\"b\" x=\"9\" y=\"9\"/></timestep>\n"
        "<timestep time=\"2.00\"><vehicle id=\"a\" x=\"2\" y=\"8\"/>"
        "<vehicle id=\"b\" x=\"10\" y=\"9\"/></timestep>\n"
        "</fcd-export>\n",
        ".xml");
    TraceStream stream(file.path());
    expectPositions(stream,
                    {{"a", 0.25, 0.5, 1},
                     {"a", 1, 2, 4},
                     {"b", 1.5, 9.5, 9},
                     {"a", 1.75, 2, 7},
                     {"b", 3, 10, 9}},
                    "fcd");
    EXPECT_EQ(stream.getSummary().getNodes()[1].firstTime, 1);
}

// A long file in time order is read only a little ahead of the replay: each node's track keeps
// the sample before the replay's time and the few after it.
TEST(TraceStream, HoldsOnlyTheSamplesAroundTheReplayTime) {
    constexpr int NODES = 30;
    constexpr int STEPS = 2000;
    std::ostringstream text;
    text << "<fcd-export>\n";
    for (int step = 0; step < STEPS; ++step) {
        text << "<timestep time=\"" << step << ".00\">\n";
        for (int node = 0; node < NODES; ++node)
            if (step >= node * 10 && step < STEPS - node * 10)
                text << "<vehicle id=\"v" << node << "\" x=\"" << step + node << "\" y=\"" << node
                     << "\"/>\n";
        text << "</timestep>\n";
    }
    text << "</fcd-export>\n";
    TraceFile file(text.str(), ".xml");
    TraceStream stream(file.path());
    ASSERT_EQ(stream.getSummary().getNodes().size(), static_cast<size_t>(NODES));
    size_t mostHeld = 0;
    for (double time = 0; time < STEPS; time += 0.5) {
        stream.advanceTo(time);
        size_t held = 0;
        for (int node = 0; node < NODES; ++node) {
            TraceTrack& track = stream.getTrack(node);
            const TraceNodeSummary& summary = stream.getSummary().getNodes()[node];
            TraceTrack::Position position;
            if (time >= summary.firstTime && time <= summary.lastTime) {
                ASSERT_TRUE(track.positionAt(time, position));
                EXPECT_DOUBLE_EQ(position.x, time + node);
            }
            track.dropBefore(time);
            held += track.size();
        }
        mostHeld = std::max(mostHeld, held);
    }
    EXPECT_LE(mostHeld, static_cast<size_t>(3 * NODES));
}

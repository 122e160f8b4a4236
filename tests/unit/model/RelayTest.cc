// Tests of the data relay: who sends what to whom, the step rates it causes, the log texts and
// bubbles, and the errors for missing targets.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "model/MobileNode.h"
#include "tests/fixtures/model/ModelNetwork.h"

namespace {

// Builds small networks on the ModelNetwork fixture, runs them to a chosen simulation time and
// judges the relay by what it leaves behind: trail points, log text, bubbles, the nodes' send
// counters or an error text. FullNetwork holds every sender and receiver, and its map from name to
// module ties the expectation tables to the running nodes. The error cases build only the few
// nodes they need. Nodes are added before start(), and results are read once the run has reached
// its time.
const char* const STATIC_NODES[] = {"AMobileStaticNode", "BMobileStaticNode", "CMobileStaticNode",
                                    "DMobileStaticNode"};
const char* const SERVERS[] = {"Server1", "Server2", "Server3", "Server4"};

// Keyed by the sender's full name. A sender has one text, so the table also fixes its one target.
const std::map<std::string, std::string> RELAY_TEXTS = {
    {"Server1", "Sending Data from Server1 to AMobileStaticNode"},
    {"Server2", "Sending Data from Server2 to BMobileStaticNode"},
    {"Server3", "Sending Data from Server3 to CMobileStaticNode"},
    {"Server4", "Sending Data from Server4 to DMobileStaticNode"},
    {"AMobileStaticNode", "Sending Data from AMobileStaticNode to Clusterhead"},
    {"BMobileStaticNode", "Sending Data from BMobileStaticNode to Clusterhead"},
    {"CMobileStaticNode", "Sending Data from CMobileStaticNode to Clusterhead"},
    {"DMobileStaticNode", "Sending Data from DMobileStaticNode to Clusterhead"},
};

NodeParams tracked() {
    NodeParams p;
    p.trailLength = 1000;  // one trail point per step: the trail counts the steps
    return p;
}

// Counts the spaces inside the first coordinates element after "trail_", one for each trail point.
// Starting the search at "trail_" keeps other coordinates in the fragment out of the count, so the
// node must have a trail.
int stepsOf(cModule* node) {
    std::string fragment = ModelNetwork::fragmentOf(node);
    size_t from = fragment.find("<coordinates>", fragment.find("trail_"));
    size_t to = fragment.find("</coordinates>", from);
    return static_cast<int>(std::count(fragment.begin() + static_cast<long>(from),
                                       fragment.begin() + static_cast<long>(to), ' '));
}

int occurrences(const std::string& text, const std::string& piece) {
    int n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Two nodes per group, the four static nodes and the four servers.
struct FullNetwork : ModelNetwork {
    // The static nodes are added before the servers, and the log test relies on it: at equal times
    // their timers fire first, so the log opens with a static node's text.
    FullNetwork() {
        for (const char* group : {"AMobile", "BMobile", "CMobile", "DMobile"})
            for (int i = 0; i < 2; ++i)
                nodes[std::string(group) + std::to_string(i)] = addNode(group, tracked(), i, 2);
        for (const char* name : STATIC_NODES) nodes[name] = addNode(name, tracked());
        for (const char* name : SERVERS) nodes[name] = addNode(name, tracked());
    }
    std::map<std::string, cModule*> nodes;
};

}  // namespace

TEST(Relay, StepRatesPerIntervalWithACommonTimeStep) {
    FullNetwork net;
    net.start();
    // A node makes one step of its own per interval and one more for each message it receives. A
    // static node gets one from its server: 1 + 1 = 2, and it sends on both. AMobile0 hears the
    // static nodes of groups A and D: 1 + 2 + 2 = 5. BMobile0 and CMobile0 hear one static node
    // each: 1 + 2 = 3. DMobile0 hears none.
    const std::map<std::string, int> perInterval = {
        {"AMobile0", 5},          {"AMobile1", 1},
        {"BMobile0", 3},          {"BMobile1", 1},
        {"CMobile0", 3},          {"CMobile1", 1},
        {"DMobile0", 1},          {"DMobile1", 1},
        {"AMobileStaticNode", 2}, {"BMobileStaticNode", 2},
        {"CMobileStaticNode", 2}, {"DMobileStaticNode", 2},
        {"Server1", 1},           {"Server2", 1},
        {"Server3", 1},           {"Server4", 1}};
    for (int intervals = 1; intervals <= 3; ++intervals) {
        // Stops halfway between two steps, so rounding of the step times cannot matter: 0.05
        // covers the step at 0, 0.15 those at 0 and 0.1.
        net.runUntil(0.1 * intervals - 0.05);
        for (const auto& [name, steps] : perInterval)
            EXPECT_EQ(stepsOf(net.nodes[name]), steps * intervals) << name << " " << intervals;
    }
}

// Each send is logged once and counted once, by its sender only.
TEST(Relay, EachSendLogsItsTextOnceAndTheTextsRunTogether) {
    FullNetwork net;
    net.start();
    net.runUntil(0.25);  // steps at 0, 0.1 and 0.2
    std::string log = net.env().logText();
    size_t total = 0;
    for (const auto& [sender, text] : RELAY_TEXTS) {
        // Three steps make three sends for a server. A static node also sends on each of the three
        // messages from its server, which makes six.
        int sends = sender.rfind("Server", 0) == 0 ? 3 : 6;
        EXPECT_EQ(occurrences(log, text), sends) << sender;
        EXPECT_EQ(dynamic_cast<MobileNode*>(net.nodes[sender])->getRelayMessagesSent(), sends)
            << sender;
        total += static_cast<size_t>(sends) * text.size();
    }
    for (const char* member : {"AMobile0", "BMobile1", "DMobile0"})
        EXPECT_EQ(dynamic_cast<MobileNode*>(net.nodes[member])->getRelayMessagesSent(), 0)
            << member;
    // Server texts have 46 characters and static node texts 50, so the log must hold 4 * 3 * 46 +
    // 4 * 6 * 50 = 1752.
    EXPECT_EQ(log.size(), total);  // nothing in between, no line breaks
    EXPECT_EQ(log.find('\n'), std::string::npos);
    // Equal times come out in the order of scheduling: the static nodes' timers first.
    EXPECT_EQ(log.rfind("Sending Data from AMobileStaticNode to Clusterhead", 0), 0u);
}

TEST(Relay, BubblesShowTheSameTextsOverTheSenders) {
    FullNetwork net;
    net.start();
    net.runUntil(0);
    std::map<std::string, int> bubbles;
    for (const auto& [module, text] : net.env().bubbles) {
        // at() throws for a module without a row, so a bubble over a node that should not send
        // fails the test too.
        EXPECT_EQ(RELAY_TEXTS.at(module->getFullName()), text);
        ++bubbles[module->getFullName()];
    }
    EXPECT_EQ(bubbles.size(), 8u);
    EXPECT_EQ(bubbles["Server4"], 1);
    EXPECT_EQ(bubbles["DMobileStaticNode"], 2);
}

TEST(Relay, MissingTargetsEndTheRunWithTheRowsErrorText) {
    struct Case {
        std::vector<std::string> present;
        const char* error;
    };
    // The sender under test comes first in each row, and its target is absent.
    const Case cases[] = {
        {{"Server1"}, "server not found"},
        {{"Server2"}, "server not found"},
        {{"Server3"}, "server not found"},
        {{"Server4"}, "Node not found"},
        {{"AMobileStaticNode"}, "Node not found"},
        {{"BMobileStaticNode"}, "Node not found"},
        {{"CMobileStaticNode"}, "Node not found"},
        // Its target is group A's node 0, so a group D does not help it.
        {{"DMobileStaticNode", "DMobile"}, "Node not found"},
    };
    for (const Case& c : cases) {
        ModelNetwork net;
        for (const std::string& name : c.present) {
            if (name == "DMobile")
                net.addNode("DMobile", {}, 0, 1);
            else
                net.addNode(name.c_str());
        }
        net.start();
        EXPECT_EQ(net.runError(0), c.error) << c.present[0];
        // The error comes from the very first step, before time moves on.
        EXPECT_EQ(net.sim().getSimTime(), SimTime(0.0));
    }
}

TEST(Relay, ATargetWithoutAnInputGateIsAnError) {
    ModelNetwork net;
    net.addNode("Server1");
    // Made with createModule() instead of addNode(), so its parameters have to be set by hand
    // here. Server1 finds this target by name and fails only when it sends.
    cModule* target = net.createModule("MobileNode", "AMobileStaticNode", net.network);
    NodeParams p;
    for (const char* name : {"startX", "startY", "timeStep", "modelScale", "speed", "txRange"})
        TestNetwork::setDouble(target, name, 1);
    TestNetwork::setLong(target, "trailLength", 0);
    TestNetwork::setString(target, "modelURL", "");
    TestNetwork::setBool(target, "showTxRange", false);
    TestNetwork::setString(target, "color", "");
    net.start();
    EXPECT_NE(net.runError(0), "");
}

TEST(Relay, ANetworkWithoutRelayNodesSendsNothing) {
    ModelNetwork net;
    cModule* a0 = net.addNode("AMobile", tracked(), 0, 1);
    net.addNode("Lone", tracked());
    net.start();
    net.runUntil(0.35);
    EXPECT_EQ(net.env().logText(), "");
    EXPECT_TRUE(net.env().bubbles.empty());
    // Steps at 0, 0.1, 0.2 and 0.3, with no message to add more.
    EXPECT_EQ(stepsOf(a0), 4);
}

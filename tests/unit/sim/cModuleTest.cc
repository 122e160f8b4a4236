// Network building: names, vectors, paths, ids, submodules, gates, lookups by path, notes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ErrorText.h"
#include "TestNetwork.h"
#include "sim/kelvane.h"

namespace {

// Builds a small network and checks what its modules report: names and paths, ids, lookups, gates,
// error texts and what is left after a deletion. SetUp() runs before each test, so each starts
// from the same six modules, and the order of creation there fixes the ids that the tests expect.
// Error cases go through errorOf(), which turns a failing call into text that can be compared
// whole. The lookup tests near the end rename or delete modules and repeat the same lookups, so
// that a remembered path that has gone stale shows up.
std::string errorOf(const std::function<void()>& f) {
    return errorTextOf(f);
}

// Net { hub { inner }, node[n] with n from the top-level parameter "count" }
class cModuleTest : public ::testing::Test {
  protected:
    // The order of creation matters: top, hub, inner, then node[0] to node[2]. Other tests expect
    // hub to have id 2 and inner id 3, so adding or moving a module here shifts their numbers.
    void SetUp() override {
        top = net.createSystemModule("cModule", "Net");
        TestNetwork::setLong(top, "count", 3);
        hub = net.createModule("cModule", "hub", top);
        inner = net.createModule("cModule", "inner", hub);
        // The parameter converts itself to int here, so it must be set before this line. The loop
        // then creates node[0] to node[2], each told the full vector size.
        int count = top->par("count");
        for (int i = 0; i < count; ++i)
            nodes.push_back(net.createModule("cModule", "node", top, i, count));
    }
    TestNetwork net;
    // These pointers own nothing. They dangle once a test deletes the module or calls
    // net.finish().
    cModule* top = nullptr;
    cModule* hub = nullptr;
    cModule* inner = nullptr;
    std::vector<cModule*> nodes;
};

TEST_F(cModuleTest, NamesIndicesAndPaths) {
    EXPECT_EQ(top->getFullName(), "Net");
    EXPECT_EQ(top->getFullPath(), "Net");
    EXPECT_EQ(inner->getFullPath(), "Net.hub.inner");
    // An ASSERT, because nodes[2] below would read past the end of a shorter vector.
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_STREQ(nodes[2]->getName(), "node");
    EXPECT_EQ(nodes[2]->getFullName(), "node[2]");
    EXPECT_EQ(nodes[2]->getFullPath(), "Net.node[2]");
    EXPECT_EQ(nodes[2]->getIndex(), 2);
    EXPECT_EQ(nodes[2]->getVectorSize(), 3);
    EXPECT_TRUE(nodes[2]->isVector());
    EXPECT_FALSE(hub->isVector());
    // A module outside a vector also reports index 0, so isVector(), not getIndex(), tells hub
    // from node[0].
    EXPECT_EQ(hub->getIndex(), 0);
    EXPECT_EQ(nodes[1]->getParentModule(), top);
    EXPECT_EQ(top->getParentModule(), nullptr);
    EXPECT_STREQ(top->getClassName(), "cModule");
}

TEST_F(cModuleTest, IdsAreUniquePositiveAndInRegistrationOrder) {
    // Listed in the order of creation, so element i must have id i + 1: top has 1, hub 2 and
    // node[2] 6.
    std::vector<cModule*> all = {top, hub, inner, nodes[0], nodes[1], nodes[2]};
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]->getId(), static_cast<int>(i) + 1);
        EXPECT_EQ(net.sim().getModule(all[i]->getId()), all[i]);
    }
    // Ids 1 to 6 are taken. 0, -1 and 7 lie just outside and give null, not an error.
    EXPECT_EQ(net.sim().getModule(0), nullptr);
    EXPECT_EQ(net.sim().getModule(-1), nullptr);
    EXPECT_EQ(net.sim().getModule(7), nullptr);
    EXPECT_EQ(net.sim().getLastModuleId(), 6);
    // Never registered, so it has id 0, which no module of the network has.
    cModule loose;
    EXPECT_EQ(loose.getId(), 0);
}

TEST_F(cModuleTest, SubmodulesByNameAndIndex) {
    // Only direct submodules count: hub and the three nodes. inner belongs to hub.
    EXPECT_EQ(top->getSubmodules().size(), 4u);
    EXPECT_EQ(top->getSubmodule("hub"), hub);
    EXPECT_EQ(top->getSubmodule("node", 1), nodes[1]);
    EXPECT_EQ(top->getSubmodule("node"), nullptr);  // a vector needs its index
    // The rule also holds the other way round: no index, not even 0, matches a module outside a
    // vector.
    EXPECT_EQ(top->getSubmodule("hub", 0), nullptr);
    EXPECT_EQ(top->getSubmodule("node", 3), nullptr);
    EXPECT_EQ(top->getSubmodule("nope"), nullptr);
}

TEST_F(cModuleTest, ModulesByPath) {
    struct Case {
        const char* path;
        cModule* expected;
    };
    // Each part of a path must match in full, starting with the name of the system module, and a
    // malformed path gives null like one that names nothing. The index is read as a number, so
    // [01] finds node[1], while [1234567890] is well formed but far beyond the last index, 2.
    const Case cases[] = {
        {"Net", top},
        {"Net.hub", hub},
        {"Net.hub.inner", inner},
        {"Net.node[0]", nodes[0]},
        {"Net.node[2]", nodes[2]},
        {"Net.node", nullptr},
        {"Net.node[3]", nullptr},
        {"Net.node[-1]", nullptr},
        {"Net.node[x]", nullptr},
        {"Net.node[1", nullptr},
        {"Net.hub[0]", nullptr},
        {"Net.", nullptr},
        {".Net", nullptr},
        {"Net..hub", nullptr},
        {"Other", nullptr},
        {"Other.hub", nullptr},
        {"hub", nullptr},
        {"", nullptr},
        {"Net.hub.inner.deeper", nullptr},
        // Names that share a start with a sibling's, and an index written with a leading zero.
        {"Net.hu", nullptr},
        {"Net.hubs", nullptr},
        {"Ne.hub", nullptr},
        {"Net.node[01]", nodes[1]},
        {"Net.node[]", nullptr},
        {"Net.node[1]x", nullptr},
        {"Net.node[1234567890]", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(net.sim().getModuleByPath(c.path), c.expected) << c.path;
    EXPECT_EQ(net.sim().getModuleByPath(nullptr), nullptr);
}

TEST_F(cModuleTest, GatesByNameAndId) {
    // Gate ids count from 0 within their module, in the order of addGate(), while module ids start
    // at 1.
    cGate* in = hub->addGate("in");
    cGate* ctl = hub->addGate("control");
    EXPECT_EQ(in->getId(), 0);
    EXPECT_EQ(ctl->getId(), 1);
    EXPECT_EQ(hub->gate("in"), in);
    EXPECT_EQ(hub->gate(1), ctl);
    // A lookup by id gives null when nothing matches, but a lookup by name throws, as nodes[1]
    // shows below. hasGate() asks by name without an error.
    EXPECT_EQ(hub->gate(2), nullptr);
    EXPECT_EQ(hub->gate(-1), nullptr);
    EXPECT_TRUE(hub->hasGate("control"));
    EXPECT_FALSE(hub->hasGate("out"));
    EXPECT_EQ(hub->getNumGates(), 2);
    EXPECT_EQ(in->getOwnerModule(), hub);
    EXPECT_EQ(in->getFullPath(), "Net.hub.in");
    EXPECT_EQ(errorOf([&] { nodes[1]->gate("in"); }), "Module 'Net.node[1]' has no gate 'in'");
    EXPECT_EQ(errorOf([&] { hub->addGate("in"); }), "Module 'Net.hub' already has a gate 'in'");
}

TEST_F(cModuleTest, BuildingErrors) {
    EXPECT_EQ(errorOf([&] { top->insertSubmodule(hub); }),
              "Module 'Net.hub' is already a submodule of 'Net'");
    EXPECT_EQ(errorOf([&] { net.sim().registerModule(hub); }),
              "cSimulation: module 'Net.hub' is already registered (id 2)");
    cModule loose;
    // A size of 3 allows the indices 0 to 2, so an index equal to the size is the first one
    // refused.
    EXPECT_EQ(errorOf([&] { loose.setNameAndIndex("v", 3, 3); }),
              "Module 'v': index 3 is out of range for a vector of size 3");
}

TEST_F(cModuleTest, DisplayStringChangesAndBubblesReachTheEnvironment) {
    cDisplayString& ds = nodes[0]->getDisplayString();
    // Numbers are stored as text: 120L reads back as "120", and str() joins the arguments of one
    // tag with a comma.
    ds.setTagArg("p", 0, 120L);
    ds.setTagArg("p", 1, -40L);
    EXPECT_STREQ(ds.getTagArg("p", 0), "120");
    EXPECT_STREQ(ds.getTagArg("p", 1), "-40");
    EXPECT_EQ(ds.str(), "p=120,-40");
    // Each setTagArg() call is reported by itself, so two changes to the same tag of one module
    // make two entries.
    ASSERT_EQ(net.env().displayChanges.size(), 2u);
    EXPECT_EQ(net.env().displayChanges[0], nodes[0]);
    nodes[1]->bubble("DATA1");
    ASSERT_EQ(net.env().bubbles.size(), 1u);
    EXPECT_EQ(net.env().bubbles[0].first, nodes[1]);
    EXPECT_EQ(net.env().bubbles[0].second, "DATA1");
}

TEST_F(cModuleTest, ErrorThrowsExactlyTheFormattedText) {
    EXPECT_EQ(errorOf([&] { hub->error("value %d is too big for %s", 42, "x"); }),
              "value 42 is too big for x");
}

TEST_F(cModuleTest, DeletingANetworkUnregistersEveryModule) {
    // Read before finish(), because inner no longer exists afterwards.
    int innerId = inner->getId();
    net.finish();
    EXPECT_EQ(net.sim().getModule(innerId), nullptr);
    EXPECT_EQ(net.sim().getSystemModule(), nullptr);
    EXPECT_EQ(net.sim().getModuleByPath("Net"), nullptr);
    EXPECT_EQ(net.sim().getLastModuleId(), 0);
}

// Paths found are remembered: each change of the network is seen by the next lookup.
TEST_F(cModuleTest, LookupsByPathFollowTheNetworkAsItChanges) {
    // These first lookups matter: they give the simulation paths to remember. Without them the
    // checks below could pass even if stale paths were never dropped.
    ASSERT_EQ(net.sim().getModuleByPath("Net.hub.inner"), inner);
    ASSERT_EQ(net.sim().getModuleByPath("Net.node[1]"), nodes[1]);
    inner->setName("core");
    EXPECT_EQ(net.sim().getModuleByPath("Net.hub.inner"), nullptr);
    EXPECT_EQ(net.sim().getModuleByPath("Net.hub.core"), inner);
    // Renaming a parent changes the paths of everything below it, though inner keeps its own name
    // "core".
    hub->setName("centre");
    EXPECT_EQ(net.sim().getModuleByPath("Net.hub.core"), nullptr);
    EXPECT_EQ(net.sim().getModuleByPath("Net.centre.core"), inner);
    delete nodes[1];
    EXPECT_EQ(net.sim().getModuleByPath("Net.node[1]"), nullptr);
    cModule* again = net.createModule("cModule", "node", top, 1, 3);
    EXPECT_EQ(net.sim().getModuleByPath("Net.node[1]"), again);
    // Deletes inner along with hub, so the paths of both must stop resolving.
    delete hub;
    EXPECT_EQ(net.sim().getModuleByPath("Net.centre.core"), nullptr);
    EXPECT_EQ(net.sim().getModuleByPath("Net.centre"), nullptr);
}

// A submodule that was never registered is found through its parent, and forgotten with it.
TEST_F(cModuleTest, LookupsByPathForgetAnUnregisteredSubmoduleDeleted) {
    auto* loose = new cModule();
    // Size -1 makes a module outside a vector, which is why the plain name "loose" finds it.
    loose->setNameAndIndex("loose", 0, -1);
    hub->insertSubmodule(loose);
    ASSERT_EQ(net.sim().getModuleByPath("Net.hub.loose"), loose);
    delete loose;
    EXPECT_EQ(net.sim().getModuleByPath("Net.hub.loose"), nullptr);
}

TEST_F(cModuleTest, DeletingASubmoduleDetachesIt) {
    // Takes hub out of the list of top and unregisters both hub and inner, so ids 2 and 3 give
    // null and only the three nodes remain.
    delete hub;
    EXPECT_EQ(top->getSubmodule("hub"), nullptr);
    EXPECT_EQ(top->getSubmodules().size(), 3u);
    EXPECT_EQ(net.sim().getModule(2), nullptr);
    EXPECT_EQ(net.sim().getModule(3), nullptr);
}

}  // namespace

// Tests of the network module: its two log texts, as the top-level module and as a submodule.
#include <gtest/gtest.h>

#include "TestNetwork.h"
#include "sim/kelvane.h"

// The log is compared whole after each step: the constructor's text is there once the module is
// created, and start() adds the value of noofhostsinA directly behind it, so 5 makes the log end
// in "()5".
TEST(GoogleEarthNet, LogsItsConstructionThenTheGroupSize) {
    TestNetwork net;
    net.setScheduler("cFastScheduler");
    cModule* top = net.createSystemModule("GoogleEarthNet", "GoogleEarthNet");
    EXPECT_EQ(net.env().logText(), "GoogleEarthNet::GoogleEarthNet()");
    TestNetwork::setLong(top, "noofhostsinA", 5);
    net.start();
    EXPECT_EQ(net.env().logText(), "GoogleEarthNet::GoogleEarthNet()5");
}

TEST(GoogleEarthNet, WorksAsASubmoduleToo) {
    TestNetwork net;
    net.setScheduler("cFastScheduler");
    cModule* top = net.createSystemModule("", "GoogleEarthNet");
    cModule* inner = net.createModule("GoogleEarthNet", "netModule", top);
    // The parameter is set on the inner module, the one that logs it, and before start(), which
    // reads it.
    TestNetwork::setLong(inner, "noofhostsinA", 20);
    net.start();
    EXPECT_EQ(net.env().logText(), "GoogleEarthNet::GoogleEarthNet()20");
}

TEST(GoogleEarthNet, WithoutItsParameterInitialisationFails) {
    TestNetwork net;
    net.setScheduler("cFastScheduler");
    net.createSystemModule("GoogleEarthNet", "GoogleEarthNet");
    // Creating the module without noofhostsinA succeeds; the error comes from start().
    EXPECT_THROW(net.start(), cRuntimeError);
}

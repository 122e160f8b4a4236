// Tests of the probe on a network of real nodes: roles come from the module names and the
// links from the controller, so the series describe the network as it stands.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "model/ConnectivityProbe.h"
#include "tests/fixtures/model/ModelNetwork.h"

TEST(ConnectivityProbe, MeasuresTheNetworkAsItStands) {
    ModelNetwork net;
    auto at = [](double x, double y) {
        NodeParams p;
        p.startX = x;
        p.startY = y;
        return p;
    };
    // Group A reaches its static node by A[0] and A[1] in a chain; A[2] only touches B's
    // static node; B[0] stands just out of range; the server is alone.
    net.addNode("AMobileStaticNode", at(0, 0));
    net.addNode("AMobile", at(40, 0), 0, 3);
    net.addNode("AMobile", at(80, 0), 1, 3);
    net.addNode("AMobile", at(190, 0), 2, 3);
    net.addNode("BMobileStaticNode", at(190, 40));
    net.addNode("BMobile", at(190, 95), 0, 1);
    net.addNode("Server1", at(300, 95));
    net.start();

    ConnectivityProbe probe;
    std::vector<double> values = probe.sample(*ChannelController::getInstance());
    const std::vector<double> expected = {3, 6.0 / 7, 4, 3.0 / 7, 2, 2.0 / 3, 0, NAN, NAN};
    ASSERT_EQ(values.size(), expected.size());
    ASSERT_EQ(ConnectivityProbe::seriesNames().size(), expected.size());
    for (size_t k = 0; k < values.size(); ++k) {
        SCOPED_TRACE(ConnectivityProbe::seriesNames()[k]);
        if (std::isnan(expected[k]))
            EXPECT_TRUE(std::isnan(values[k])) << values[k];
        else
            EXPECT_DOUBLE_EQ(values[k], expected[k]);
    }
    EXPECT_EQ(probe.getGraph().links, (std::vector<std::pair<int, int>>{{0, 1}, {1, 2}, {3, 4}}));
}

// Reads the connectivity graph of the running network from the channel controller and measures
// it: the series of the connectivity statistics, one value each per sample.
#pragma once

#include <string>
#include <vector>

#include "model/ChannelController.h"
#include "stats/ConnectivityStats.h"

class ConnectivityProbe {
  public:
    // The groups whose reach is measured, in series order.
    static const std::vector<std::string>& groupNames();
    static std::vector<std::string> seriesNames();
    // The groups and static nodes of `nodes`, by module name, into `graph` (its node count,
    // groupOf and staticNodeOf; the links are left alone).
    static void assignRoles(const std::vector<IMobileNode*>& nodes, ConnectivityGraph& graph);

    // The values of seriesNames() for the nodes' current positions. Reads positions only, so
    // measuring never changes the run.
    std::vector<double> sample(ChannelController& controller);
    // The graph that the last sample measured.
    const ConnectivityGraph& getGraph() const { return graph; }

  private:
    ConnectivityGraph graph;
    std::vector<ChannelController::NodeSample> positions;
};

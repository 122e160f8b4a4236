// Metrics of one connectivity graph: links, degree, components, isolated nodes and each group's
// reach to its static node by multi-hop paths. Linear in nodes plus links.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The graph and the roles of its nodes, as indices into the node list.
struct ConnectivityGraph {
    static constexpr int NO_GROUP = -1;
    static constexpr int NO_NODE = -1;

    int nodeCount = 0;
    std::vector<std::pair<int, int>> links;  // undirected, each pair once
    std::vector<int> groupOf;                // per node: its group's index, or NO_GROUP
    std::vector<int> staticNodeOf;           // per group: its static node's index, or NO_NODE
};

class ConnectivityStats {
  public:
    // The series every sample carries, before the reach of each group.
    static const std::vector<std::string>& baseNames();
    // baseNames() followed by "reach_" + each group's name, in group order.
    static std::vector<std::string> seriesNames(const std::vector<std::string>& groupNames);

    // One value per series of seriesNames(), in that order. A group without mobile nodes or
    // without its static node has no reach: its value is NaN.
    static std::vector<double> compute(const ConnectivityGraph& graph);
};

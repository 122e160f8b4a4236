// The connectivity statistics of the running network, read through the channel controller.
#include "model/ConnectivityProbe.h"

#include <algorithm>
#include <cstring>

#include "palette/NodeRole.h"

const std::vector<std::string>& ConnectivityProbe::groupNames() {
    static const std::vector<std::string> names = {"A", "B", "C", "D"};
    return names;
}

std::vector<std::string> ConnectivityProbe::seriesNames() {
    return ConnectivityStats::seriesNames(groupNames());
}

// Roles come from module names, as the views' do; a node that is no module has none.
void ConnectivityProbe::assignRoles(const std::vector<IMobileNode*>& nodes,
                                    ConnectivityGraph& graph) {
    const auto& groups = groupNames();
    graph.nodeCount = static_cast<int>(nodes.size());
    graph.groupOf.assign(nodes.size(), ConnectivityGraph::NO_GROUP);
    graph.staticNodeOf.assign(groups.size(), ConnectivityGraph::NO_NODE);
    for (size_t k = 0; k < nodes.size(); ++k) {
        auto* module = dynamic_cast<cModule*>(nodes[k]);
        if (!module) continue;
        NodeRole role = NodeRole::of(module->getName());
        auto group = std::find(groups.begin(), groups.end(), role.group());
        if (group == groups.end()) continue;
        int index = static_cast<int>(group - groups.begin());
        if (std::strcmp(role.kind(), NodeRole::STATIC) == 0)
            graph.staticNodeOf[static_cast<size_t>(index)] = static_cast<int>(k);
        else if (std::strcmp(role.kind(), NodeRole::MOBILE) == 0)
            graph.groupOf[k] = index;
    }
}

std::vector<double> ConnectivityProbe::sample(ChannelController& controller) {
    const std::vector<IMobileNode*>& nodes = controller.getMobileNodes();
    // The registry is fixed once the nodes have initialised; roles are read again only if
    // it changed size.
    if (graph.groupOf.size() != nodes.size() || graph.staticNodeOf.empty())
        assignRoles(nodes, graph);
    ChannelController::findConnectedPairs(nodes, positions, graph.links);
    return ConnectivityStats::compute(graph);
}

// The connectivity statistics of the running network, read through the channel controller.
#include "model/ConnectivityProbe.h"

#include <cstring>

namespace {

// A group's mobile nodes form the vector named by its letter; its static node is named so.
constexpr const char* MOBILE_SUFFIX = "Mobile";
constexpr const char* STATIC_SUFFIX = "MobileStaticNode";

}  // namespace

const std::vector<std::string>& ConnectivityProbe::groupNames() {
    static const std::vector<std::string> names = {"A", "B", "C", "D"};
    return names;
}

std::vector<std::string> ConnectivityProbe::seriesNames() {
    return ConnectivityStats::seriesNames(groupNames());
}

// Roles come from module names, as the relay's do; a node that is no module has none.
void ConnectivityProbe::assignRoles(const std::vector<IMobileNode*>& nodes,
                                    ConnectivityGraph& graph) {
    const auto& groups = groupNames();
    graph.nodeCount = static_cast<int>(nodes.size());
    graph.groupOf.assign(nodes.size(), ConnectivityGraph::NO_GROUP);
    graph.staticNodeOf.assign(groups.size(), ConnectivityGraph::NO_NODE);
    for (size_t k = 0; k < nodes.size(); ++k) {
        auto* module = dynamic_cast<cModule*>(nodes[k]);
        if (!module) continue;
        const char* name = module->getName();
        for (size_t g = 0; g < groups.size(); ++g) {
            if (std::strncmp(name, groups[g].c_str(), groups[g].size()) != 0) continue;
            const char* rest = name + groups[g].size();
            if (std::strcmp(rest, MOBILE_SUFFIX) == 0)
                graph.groupOf[k] = static_cast<int>(g);
            else if (std::strcmp(rest, STATIC_SUFFIX) == 0)
                graph.staticNodeOf[g] = static_cast<int>(k);
        }
    }
}

std::vector<double> ConnectivityProbe::sample(ChannelController& controller) {
    const std::vector<IMobileNode*>& nodes = controller.getMobileNodes();
    // The registry is fixed once the nodes have initialised; roles are read again only if
    // it changed size.
    if (graph.groupOf.size() != nodes.size() || graph.staticNodeOf.empty())
        assignRoles(nodes, graph);
    positions.clear();
    for (IMobileNode* node : nodes)
        positions.push_back({node->getX(), node->getY(), node->getTxRange()});
    ChannelController::findConnectedPairs(positions, graph.links);
    return ConnectivityStats::compute(graph);
}

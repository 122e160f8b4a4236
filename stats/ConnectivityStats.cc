// Metrics of one connectivity graph, by a union-find over the links.
#include "stats/ConnectivityStats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace {

// Disjoint sets with union by size and path halving: near-constant time per link.
class Components {
  public:
    explicit Components(int n)
        : parent(static_cast<size_t>(n)), size(static_cast<size_t>(n), 1), count(n) {
        std::iota(parent.begin(), parent.end(), 0);
    }

    // Path halving: each step points k at its grandparent and moves there, so a chain 3->2->1->0
    // searched from 3 leaves 3->1 and 1->0. Even a lookup rewrites parent, so the method cannot be
    // const.
    int find(int k) {
        while (parent[idx(k)] != k) {
            parent[idx(k)] = parent[idx(parent[idx(k)])];
            k = parent[idx(k)];
        }
        return k;
    }

    // Only roots carry a valid size, so both ends are replaced by their roots first. The smaller
    // set goes under the larger to keep the trees shallow. A link inside one set returns early;
    // otherwise size and count would be adjusted for a merge that did not happen.
    void join(int a, int b) {
        a = find(a);
        b = find(b);
        if (a == b) return;
        if (size[idx(a)] < size[idx(b)]) std::swap(a, b);
        parent[idx(b)] = a;
        size[idx(a)] += size[idx(b)];
        --count;
    }

    int sizeOf(int k) { return size[idx(find(k))]; }
    int getCount() const { return count; }

  private:
    static size_t idx(int k) { return static_cast<size_t>(k); }

    std::vector<int> parent;
    std::vector<int> size;
    int count;
};

// The share of the group's members in the same component as its static node: 3 of 4 joined gives
// 0.75. Needs all links joined beforehand, and scans all nodes once per call.
double reachOf(int group, const ConnectivityGraph& graph, Components& components) {
    int staticNode = graph.staticNodeOf[static_cast<size_t>(group)];
    int members = 0;
    int joined = 0;
    for (int k = 0; k < graph.nodeCount; ++k) {
        if (graph.groupOf[static_cast<size_t>(k)] != group) continue;
        ++members;
        if (staticNode != ConnectivityGraph::NO_NODE &&
            components.find(k) == components.find(staticNode))
            ++joined;
    }
    // Also keeps the division below from having a zero divisor.
    if (members == 0 || staticNode == ConnectivityGraph::NO_NODE)
        return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(joined) / members;
}

}  // namespace

const std::vector<std::string>& ConnectivityStats::baseNames() {
    static const std::vector<std::string> names = {"links", "mean_degree", "components",
                                                   "largest_component_share", "isolated_nodes"};
    return names;
}

std::vector<std::string> ConnectivityStats::seriesNames(const std::vector<std::string>& groups) {
    std::vector<std::string> names = baseNames();
    for (const std::string& group : groups) names.push_back("reach_" + group);
    return names;
}

std::vector<double> ConnectivityStats::compute(const ConnectivityGraph& graph) {
    int n = graph.nodeCount;
    Components components(n);
    std::vector<int> degree(static_cast<size_t>(n), 0);
    // A link raises the degree of both its ends, which is why the mean degree below is twice the
    // links over the nodes.
    for (const auto& [a, b] : graph.links) {
        ++degree[static_cast<size_t>(a)];
        ++degree[static_cast<size_t>(b)];
        components.join(a, b);
    }
    int largest = 0;
    for (int k = 0; k < n; ++k) largest = std::max(largest, components.sizeOf(k));
    auto isolated = std::count(degree.begin(), degree.end(), 0);
    double links = static_cast<double>(graph.links.size());

    // The order must match baseNames(), since values and names are paired by position only. Four
    // nodes with links 0-1 and 1-2 give 2 links, mean degree 1, 2 components, largest share 0.75
    // and 1 isolated node.
    std::vector<double> values = {
        links,
        n == 0 ? 0.0 : 2.0 * links / n,
        static_cast<double>(components.getCount()),
        n == 0 ? 0.0 : static_cast<double>(largest) / n,
        static_cast<double>(isolated),
    };
    for (size_t group = 0; group < graph.staticNodeOf.size(); ++group)
        values.push_back(reachOf(static_cast<int>(group), graph, components));
    return values;
}

// Tests of the graph metrics on hand-made graphs: each case names its graph, its groups and the
// values every series must take.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stats/ConnectivityStats.h"

namespace {

constexpr int NONE = ConnectivityGraph::NO_GROUP;
constexpr double NO_VALUE = NAN;

struct Case {
    const char* name;
    ConnectivityGraph graph;
    // links, mean_degree, components, largest_component_share, isolated_nodes, reach per group
    std::vector<double> expected;
};

ConnectivityGraph graphOf(int n, std::vector<std::pair<int, int>> links,
                          std::vector<int> groupOf = {}, std::vector<int> staticNodeOf = {}) {
    if (groupOf.empty()) groupOf.assign(static_cast<size_t>(n), NONE);
    return {n, std::move(links), std::move(groupOf), std::move(staticNodeOf)};
}

}  // namespace

TEST(ConnectivityStats, HandMadeGraphs) {
    const Case cases[] = {
        {"no nodes", graphOf(0, {}), {0, 0, 0, 0, 0}},
        {"one node", graphOf(1, {}), {0, 0, 1, 1, 1}},
        // 0-1-2-3-4
        {"chain of five", graphOf(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}}), {4, 1.6, 1, 1, 0}},
        // centre 0 with four leaves and one node apart
        {"star and a loner",
         graphOf(6, {{0, 1}, {0, 2}, {0, 3}, {0, 4}}),
         {4, 8.0 / 6, 2, 5.0 / 6, 1}},
        // a triangle and a pair
        {"two components", graphOf(5, {{0, 1}, {1, 2}, {0, 2}, {3, 4}}), {4, 1.6, 2, 0.6, 0}},
        // group 0: static node 0, members 1, 2 (by the chain 0-1-2) and 3 (cut off);
        // group 1: static node 4 and member 5, not linked; group 2: a static node, no member
        {"a group cut off",
         graphOf(7, {{0, 1}, {1, 2}}, {NONE, 0, 0, 0, NONE, 1, NONE}, {0, 4, 6}),
         {2, 4.0 / 7, 5, 3.0 / 7, 4, 2.0 / 3, 0, NO_VALUE}},
        // members reach their static node only through a member of another group
        {"multi-hop through others",
         graphOf(4, {{0, 3}, {3, 1}, {1, 2}}, {NONE, 0, 0, 1}, {0, -1}),
         {3, 1.5, 1, 1, 0, 1, NO_VALUE}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> values = ConnectivityStats::compute(c.graph);
        ASSERT_EQ(values.size(), c.expected.size());
        for (size_t k = 0; k < values.size(); ++k) {
            SCOPED_TRACE(k);
            if (std::isnan(c.expected[k]))
                EXPECT_TRUE(std::isnan(values[k])) << values[k];
            else
                EXPECT_DOUBLE_EQ(values[k], c.expected[k]);
        }
    }
}

TEST(ConnectivityStats, SeriesNamesFollowTheGroups) {
    EXPECT_EQ(
        ConnectivityStats::seriesNames({"A", "B"}),
        (std::vector<std::string>{"links", "mean_degree", "components", "largest_component_share",
                                  "isolated_nodes", "reach_A", "reach_B"}));
}

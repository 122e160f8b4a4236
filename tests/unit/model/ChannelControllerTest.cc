// Tests of the channel controller: the registry, the connectivity graph and its KML, the pair
// scan against its rule, the grid against the pair scan, and the singleton's errors.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "model/KmlUtil.h"
#include "tests/fixtures/model/ModelNetwork.h"

namespace {

// A node seen only through the controller's interface.
struct StillNode : IMobileNode {
    StillNode(double px, double py, double range) : x(px), y(py), r(range) {}
    double getX() override { return x; }
    double getY() override { return y; }
    double getTxRange() override { return r; }
    // Public so that a test can move a registered node between two calls of the controller.
    double x, y, r;
};

constexpr double LAT = 47.0;
constexpr double LON = 8.0;

// The expected point, worked out apart from KmlUtil: y grows southwards and a degree of latitude
// is 111111 m, so y = 40000 lies 0.36 degrees south of the origin. The longitude is scaled by the
// cosine of the point's own latitude. Narrowing to float comes last, because the tests compare the
// printed digits.
KmlUtil::Pt2D pointOf(const StillNode& n, double originLat = LAT, double originLon = LON) {
    double lat = originLat - n.y / 111111.0;
    double lon = originLon + n.x / 111111.0 / std::cos(lat / 180.0 * 3.141592653589793);
    return {static_cast<float>(lon), static_cast<float>(lat)};
}

std::string graphOf(const std::vector<KmlUtil::Pt2D>& points) {
    // Two consecutive points make one segment. The id, title and colour must equal the
    // controller's, as whole strings are compared.
    return KmlUtil::lines("connectivity_1", points, "connectivity graph", nullptr, "60FFFFFF");
}

// A started network with a controller and no nodes of its own.
struct ControllerNetwork : ModelNetwork {
    explicit ControllerNetwork(const PlaygroundParams& playground = {})
        : ModelNetwork(1, playground) {
        // Started here so that a test can register its nodes at once.
        start();
    }
    ChannelController* controller() { return ChannelController::getInstance(); }
};

}  // namespace

TEST(ChannelController, EmptyOrSingleRegistryGivesAGraphWithoutSegments) {
    ControllerNetwork net;
    EXPECT_EQ(ModelNetwork::controllerFragment(), graphOf({}));
    StillNode a(10, 10, 100);
    net.controller()->addMobileNode(&a);
    EXPECT_EQ(ModelNetwork::controllerFragment(), graphOf({}));
}

TEST(ChannelController, APairAtExactlyTheRangeIsNotConnected) {
    struct Case {
        double range;
        bool connected;
    };
    // Distances of 30 and 40 give exactly 50, and 900 + 1600 equals 50 squared without rounding,
    // so the first case really tests equality. Each case has its own network, destroyed before the
    // next one is built.
    for (Case c : {Case{50, false}, Case{50.000001, true}, Case{49.999999, false}}) {
        ControllerNetwork net;
        StillNode a(0, 0, c.range), b(30, 40, c.range);
        net.controller()->addMobileNode(&a);
        net.controller()->addMobileNode(&b);
        EXPECT_EQ(ModelNetwork::controllerFragment(),
                  graphOf(c.connected ? std::vector{pointOf(a), pointOf(b)}
                                      : std::vector<KmlUtil::Pt2D>{}))
            << c.range;
    }
}

TEST(ChannelController, TheEarlierNodesRangeDecides) {
    // The nodes are 200 m apart. With p first its 100 m fall short; with q first its 300 m reach,
    // and the segment starts at q. The blocks end one network before the next begins, since only
    // one controller may exist.
    StillNode p(0, 0, 100), q(200, 0, 300);
    {
        ControllerNetwork net;
        net.controller()->addMobileNode(&p);
        net.controller()->addMobileNode(&q);
        EXPECT_EQ(ModelNetwork::controllerFragment(), graphOf({}));
    }
    {
        ControllerNetwork net;
        net.controller()->addMobileNode(&q);
        net.controller()->addMobileNode(&p);
        EXPECT_EQ(ModelNetwork::controllerFragment(), graphOf({pointOf(q), pointOf(p)}));
    }
}

TEST(ChannelController, ThreeConnectedNodesGivePairsInRegistryOrder) {
    ControllerNetwork net;
    // Far from the origin, so each point's own latitude shows in its longitude.
    StillNode p(5000, 40000, 500), q(5100, 40100, 500), r(5050, 40200, 500);
    for (StillNode* n : {&p, &q, &r}) net.controller()->addMobileNode(n);
    EXPECT_EQ(ModelNetwork::controllerFragment(),
              graphOf({pointOf(p), pointOf(q), pointOf(p), pointOf(r), pointOf(q), pointOf(r)}));
    // The longitude that the origin's latitude would give. At x = 5000 the two differ by about
    // 0.0004 degrees, far more than float rounding near 8, so the graph above would not match if
    // the wrong latitude were used.
    KmlUtil::Pt2D atOrigin(static_cast<float>(KmlUtil::x2lon(LAT, LON, p.x)), pointOf(p).lat);
    EXPECT_NE(atOrigin.lon, pointOf(p).lon);
}

TEST(ChannelController, RegistryIgnoresDuplicatesAndUnknownsAndKeepsOrder) {
    ControllerNetwork net;
    StillNode p(0, 0, 500), q(10, 0, 500), r(20, 0, 500), stranger(5, 5, 500);
    // The second q and the second p change nothing: the order of first registration, p, q, r,
    // decides the pairs.
    for (StillNode* n : {&p, &q, &q, &r, &p}) net.controller()->addMobileNode(n);
    EXPECT_EQ(ModelNetwork::controllerFragment(),
              graphOf({pointOf(p), pointOf(q), pointOf(p), pointOf(r), pointOf(q), pointOf(r)}));
    // Removing a node that was never registered has no effect; removing p leaves q and r in their
    // order.
    net.controller()->removeMobileNode(&stranger);
    net.controller()->removeMobileNode(&p);
    EXPECT_EQ(ModelNetwork::controllerFragment(), graphOf({pointOf(q), pointOf(r)}));
}

TEST(ChannelController, GraphFollowsTheNodesAtEachCall) {
    ControllerNetwork net;
    StillNode a(0, 0, 100), b(500, 0, 100);
    net.controller()->addMobileNode(&a);
    net.controller()->addMobileNode(&b);
    EXPECT_EQ(ModelNetwork::controllerFragment(), graphOf({}));
    // The controller is not told of the move, so it has to read the positions anew at each call.
    // 99 m is just within the range of 100.
    b.x = 99;
    EXPECT_EQ(ModelNetwork::controllerFragment(), graphOf({pointOf(a), pointOf(b)}));
}

TEST(ChannelController, RegistersWithTheServerAndReadsTheOrigin) {
    {
        // These parts leave out the map server, and the start must fail with its message.
        ModelNetwork net(1, {}, "", NetworkParts{false, true});
        EXPECT_EQ(net.startError(),
                  "KmlHttpServer::getInstance(): there is no KmlHttpServer module in the network");
    }
    {
        ModelNetwork net;
        // Text in place of a number must stop the start; only the presence of an error is checked,
        // not its wording.
        net.network->par("playgroundLongitude").setStringValue("east");
        EXPECT_NE(net.startError(), "");
    }
}

TEST(ChannelController, SingletonErrors) {
    // Runs before any network exists. The inner handler checks the text and throws again so that
    // the outer macro can check the type.
    EXPECT_THROW(
        {
            try {
                ChannelController::getInstance();
            } catch (const cRuntimeError& e) {
                EXPECT_STREQ(e.what(),
                             "ChannelController::getInstance(): there is no ChannelController "
                             "module in the network");
                throw;
            }
        },
        cRuntimeError);
    ModelNetwork net;
    ChannelController* first = ChannelController::getInstance();
    try {
        net.createModule("ChannelController", "second", net.network);
        FAIL() << "a second controller was built";
    } catch (const cRuntimeError& e) {
        EXPECT_STREQ(e.what(), "There can be only one ChannelController instance in the network");
    }
    // The failed second controller must neither replace nor clear the first.
    EXPECT_EQ(ChannelController::getInstance(), first);
}

TEST(ChannelController, AMessageIsAnError) {
    ControllerNetwork net;
    auto* msg = new cMessage("stray");
    // The message goes straight into the event queue, addressed to the controller without a gate,
    // so no sending module is needed.
    msg->setArrival(net.controller(), -1, SimTime(0.0));
    net.sim().getFES().insert(msg);
    EXPECT_EQ(net.runError(1.0), "This module does not process messages");
}

namespace {

std::vector<ChannelController::NodeSample> randomNodes(std::mt19937& rng, int n, double extent,
                                                       double minRange, double maxRange) {
    std::uniform_real_distribution<double> pos(0, extent), range(minRange, maxRange);
    std::vector<ChannelController::NodeSample> nodes;
    // Values in braces are evaluated from left to right, so x, y and range are drawn in a fixed
    // order and a seed gives the same layout again.
    for (int k = 0; k < n; ++k) nodes.push_back({pos(rng), pos(rng), range(rng)});
    return nodes;
}

void expectSamePairs(const std::vector<ChannelController::NodeSample>& nodes, const char* what) {
    std::vector<ChannelController::NodePair> grid, pairwise;
    ChannelController::findConnectedPairs(nodes, grid);
    ChannelController::findConnectedPairsPairwise(nodes, pairwise);
    // Comparing the vectors checks the order of the pairs as well as their content.
    EXPECT_EQ(grid, pairwise) << what << ", " << nodes.size() << " nodes";
}

// The rule written out pair by pair: node i's range decides, at exactly the range not connected.
std::vector<ChannelController::NodePair> pairsByTheRule(
    const std::vector<ChannelController::NodeSample>& nodes) {
    std::vector<ChannelController::NodePair> pairs;
    for (size_t i = 0; i < nodes.size(); ++i)
        for (size_t j = i + 1; j < nodes.size(); ++j) {
            double dx = nodes[i].x - nodes[j].x, dy = nodes[i].y - nodes[j].y;
            // Both sides are squared, so a negative range reaches as far as its positive value:
            // -20 connects like 20.
            if (nodes[i].txRange * nodes[i].txRange > dx * dx + dy * dy)
                pairs.emplace_back(static_cast<int>(i), static_cast<int>(j));
        }
    return pairs;
}

}  // namespace

// The scan tests nodes in blocks of four: every count around a block's end, dense and sparse
// layouts, ranges met exactly, and values that compare false.
TEST(ChannelControllerPairwise, FindsThePairsOfTheRule) {
    std::mt19937 rng(99);
    for (int n : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 88, 255}) {
        for (double extent : {10.0, 1000.0}) {
            // On 10 m two nodes are at most 14.2 m apart, so most pairs connect; on 1000 m few do.
            // The ranges start at -20 to include negative ones.
            auto nodes = randomNodes(rng, n, extent, -20, 150);
            std::vector<ChannelController::NodePair> pairs;
            ChannelController::findConnectedPairsPairwise(nodes, pairs);
            EXPECT_EQ(pairs, pairsByTheRule(nodes)) << n << " nodes on " << extent << " m";
        }
    }
    std::vector<ChannelController::NodeSample> odd;
    // Neighbours are 10 m apart with ranges of 10, 11 and 12: the first kind just misses the next
    // node, the others reach it.
    for (int k = 0; k < 11; ++k) odd.push_back({k * 10.0, 0.0, 10.0 + (k % 3)});
    odd[4].x = std::nan("");
    // An infinite range reaches nodes 7, 9 and 10 but not 8, whose squared distance overflows to
    // infinity as well, and infinity is not greater than itself. Comparisons with the NaN of node
    // 4 are false both ways.
    odd[6].txRange = INFINITY;
    odd[8].y = 1e200;
    std::vector<ChannelController::NodePair> pairs;
    ChannelController::findConnectedPairsPairwise(odd, pairs);
    EXPECT_EQ(pairs, pairsByTheRule(odd));
    // Two empty lists would also be equal, so this makes sure that something was compared.
    EXPECT_FALSE(pairs.empty());
}

TEST(ChannelControllerGrid, YieldsThePairwisePairsInTheSameOrder) {
    std::mt19937 rng(4711);
    for (int n : {0, 1, 2, 100, 255, 256, 257, 600, 1000}) {
        expectSamePairs(randomNodes(rng, n, 1000, 50, 150), "uniform ranges");
        expectSamePairs(randomNodes(rng, n, 1000, -200, 200), "negative ranges");
        expectSamePairs(randomNodes(rng, n, 100, 0, 1e-9), "tiny ranges");
        // The ranges exceed any distance on 50 m, so every pair connects: 1000 nodes give 499500
        // pairs.
        expectSamePairs(randomNodes(rng, n, 50, 1000, 5000), "ranges beyond the playground");
        auto far = randomNodes(rng, n, 1000, 50, 150);
        for (auto& node : far) node.x += 1e9;  // cell arithmetic on large numbers
        expectSamePairs(far, "far from the origin");
    }
    for (int trial = 0; trial < 20; ++trial) {
        auto nodes = randomNodes(rng, 400, 2000, 20, 120);
        // Only the earlier node's range counts, so this node connects to all later ones: 399 of
        // them when it is node 0, 380 when it is node 19.
        nodes[static_cast<size_t>(trial)].txRange = 1e7;  // one node reaches everybody
        expectSamePairs(nodes, "one huge range");
    }
}

TEST(ChannelControllerGrid, HandlesDegenerateLayouts) {
    // At distance 0 a range of 1 connects everybody: 300 nodes give 44850 pairs.
    std::vector<ChannelController::NodeSample> same(300, {3.5, 7.25, 1.0});
    expectSamePairs(same, "all at one point");
    std::vector<ChannelController::NodeSample> line;
    for (int k = 0; k < 300; ++k) line.push_back({k * 10.0, 0.0, 10.0 + (k % 3)});
    expectSamePairs(line, "on a line, some at exactly their range");
    std::vector<ChannelController::NodeSample> grid;
    // Neighbours are 5 m apart and the range is 5, so the strict comparison leaves no pair at all.
    for (int k = 0; k < 400; ++k) grid.push_back({(k % 20) * 5.0, (k / 20) * 5.0, 5.0});
    expectSamePairs(grid, "lattice at exactly the range");
    auto wild = grid;
    wild[3].x = std::nan("");
    wild[7].txRange = INFINITY;
    wild[9].y = 1e200;
    expectSamePairs(wild, "non-finite and huge values");
}

// Most nodes' pairs come from the scan of neighbouring cells, those of a node reaching
// beyond them from its own query: both kinds side by side, on and next to the cells' borders,
// at one place, with ranges that decide either way.
TEST(ChannelControllerGrid, MatchesThePairwiseScanAtBordersAndWithMixedRanges) {
    std::mt19937 rng(2024);
    auto mixed = randomNodes(rng, 1500, 3000, 80, 120);
    // Ranges of 80 to 120 m become 480 to 720 m for every seventh node.
    for (size_t k = 0; k < mixed.size(); k += 7) mixed[k].txRange *= 6;  // beyond the cells
    for (size_t k = 3; k < mixed.size(); k += 11) mixed[k].txRange = 0;
    expectSamePairs(mixed, "some ranges beyond the neighbouring cells, some zero");
    auto negativeWide = mixed;
    // The sign must not matter, since the rule squares the range. Node 0 is both widened and
    // negated.
    for (size_t k = 0; k < negativeWide.size(); k += 5) negativeWide[k].txRange *= -1;
    expectSamePairs(negativeWide, "negative ranges among them");

    // A lattice at the cell size, each node on a border or one step of the last digit off it.
    std::vector<ChannelController::NodeSample> borders;
    for (int k = 0; k < 900; ++k) {
        double x = (k % 30) * 100.0, y = (k / 30) * 100.0;
        if (k % 3 == 1) x = std::nextafter(x, 1e9);
        if (k % 3 == 2) y = std::nextafter(y, -1e9);
        // A range of exactly 100 misses a neighbour at 100 m, while the next larger double reaches
        // it, so a single rounding error in the grid would change the pairs.
        borders.push_back({x, y, k % 4 == 0 ? 100.0 : std::nextafter(100.0, 1e9)});
    }
    expectSamePairs(borders, "on and next to the cells' borders");

    // Groups of nodes at one place, each group on a corner of four cells.
    std::vector<ChannelController::NodeSample> stacked;
    // 600 nodes share 20 places, 30 at each, 50 m apart. A range of 50 misses the next place and
    // 60 reaches it.
    for (int k = 0; k < 600; ++k)
        stacked.push_back({(k % 5) * 50.0, ((k / 5) % 4) * 50.0, 20.0 + (k % 9) * 10.0});
    expectSamePairs(stacked, "groups at one place with ranges of 20 to 100 m");
}

TEST(ChannelControllerGrid, FragmentOfManyNodesMatchesThePairwiseGraph) {
    // Near the equator and 10 degrees east, the points' numbers change sign and decade
    // within one graph; the origin used elsewhere keeps them in one.
    struct Case {
        double lat, lon;
    };
    // 2000 m are 0.018 degrees, so from the second origin latitudes run from 0.009 to -0.009 and
    // longitudes from 9.995 past 10.
    for (Case origin : {Case{LAT, LON}, Case{0.009, 9.995}}) {
        PlaygroundParams playground;
        playground.latitude = origin.lat;
        playground.longitude = origin.lon;
        ControllerNetwork net(playground);
        std::mt19937 rng(99);
        auto samples = randomNodes(rng, 400, 2000, 60, 140);
        std::vector<StillNode> nodes;
        nodes.reserve(samples.size());
        for (const auto& s : samples) nodes.emplace_back(s.x, s.y, s.txRange);
        // The controller is given addresses, so registration waits until the vector is filled and
        // its elements no longer move.
        for (StillNode& n : nodes) net.controller()->addMobileNode(&n);
        std::vector<ChannelController::NodePair> pairs;
        ChannelController::findConnectedPairsPairwise(samples, pairs);
        // Guards against a layout so sparse that the comparison would prove little.
        ASSERT_GT(pairs.size(), 50u);
        std::vector<KmlUtil::Pt2D> points;
        // Each pair adds two points in pair order, which is the order of the segments in the
        // fragment.
        for (auto [i, j] : pairs) {
            points.push_back(pointOf(nodes[static_cast<size_t>(i)], origin.lat, origin.lon));
            points.push_back(pointOf(nodes[static_cast<size_t>(j)], origin.lat, origin.lon));
        }
        EXPECT_EQ(ModelNetwork::controllerFragment(), graphOf(points)) << origin.lat;
    }
}

// Tests of the mobile node: initialisation, the walk, the trail, the display position, timer and
// received messages, and its KML folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "model/KmlUtil.h"
#include "tests/fixtures/model/ModelNetwork.h"

namespace {

constexpr double PI = 3.141592653589793;

// The walk as the node should take it, written out independently of the model.
struct Walk {
    double x;
    double y;
    // Degrees clockwise from north. Since y grows southward, 0 lowers y, 90 raises x and 180
    // raises y.
    double heading;
};

// Advances the walk by one step: turn, move, then reflect. The tests compare the result with the
// node's position for exact equality of doubles, so even a reordering of the arithmetic that is
// mathematically equal can make them fail.
void referenceStep(Walk& w, double draw, const NodeParams& p, const PlaygroundParams& g) {
    // A draw from 0 to 1 becomes a turn of at most 60 degrees per second either way; with a time
    // step of 0.1 that is 6 degrees.
    w.heading += (draw - 0.5) * 120 * p.timeStep;
    // A reflection may have left the heading as low as -180, and fmod keeps the sign of its first
    // argument, so 360 is added first. With the 2 second steps used below the lowest sum is -180 -
    // 120 + 360 = 60, still positive.
    w.heading = std::fmod(w.heading + 360, 360);
    double vx = std::sin(w.heading * PI / 180) * p.speed;
    double vy = -std::cos(w.heading * PI / 180) * p.speed;
    w.x += p.timeStep * vx;
    w.y += p.timeStep * vy;
    // The four edge checks are independent, so a step that ends beyond a corner is reflected
    // twice. At a side edge 360 - heading reverses the east-west part and keeps the north-south
    // part: 270 (west) becomes 90 (east).
    if (w.x < 0) {
        w.x = 0;
        w.heading = 360 - w.heading;
    }
    if (w.x > g.width) {
        w.x = g.width;
        w.heading = 360 - w.heading;
    }
    // Here 180 - heading reverses the north-south part instead: 0 (north) becomes 180 (south). A
    // heading of 200 becomes -20, which is left as it is until the next turn wraps it.
    if (w.y < 0) {
        w.y = 0;
        w.heading = 180 - w.heading;
    }
    if (w.y > g.height) {
        w.y = g.height;
        w.heading = 180 - w.heading;
    }
}

// Formats through the same KmlUtil function as the folder text, so expected and actual numbers
// agree to the last digit.
std::string number(double v) {
    std::string s;
    KmlUtil::appendNumber(s, v);
    return s;
}

// The text of the model heading that a node with this heading shows.
std::string modelHeadingText(double heading) {
    return "<heading>" + number(static_cast<float>(std::fmod(heading + 450, 360))) + "</heading>";
}

// Returns what stands between the first from and the next to after it. A missing from yields a
// marker text, so that the failed comparison names what was not found; a missing to yields the
// rest of the text.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    size_t start = text.find(from);
    if (start == std::string::npos) return "<missing " + from + ">";
    start += from.size();
    return text.substr(start, text.find(to, start) - start);
}

// Narrows the text to the trail's placemark first, because other parts of the folder may have
// coordinates of their own.
std::string trailCoordinates(const std::string& fragment) {
    return between(between(fragment, "<Placemark id='trail_", "</Placemark>"), "<coordinates>",
                   "</coordinates>");
}

// A file that cannot be opened gives an empty text, so the failure appears in the caller's
// comparison and not here.
std::string readFixture(const char* name) {
    std::ifstream in(std::string(KV_SOURCE_DIR) + "/tests/fixtures/model/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives the node a 3D model, since the tests read the node's heading back from the model's part of
// the folder.
NodeParams withModel(NodeParams p) {
    p.modelURL = "http://example.org/m.dae";
    return p;
}

// Counts the pending events addressed to the node. Each of them must also be its move timer, so a
// test message that is still undelivered fails the check as well.
int pendingMoveTimers(cSimulation& sim, cModule* node) {
    int count = 0;
    for (int k = 0; k < sim.getFES().getLength(); ++k) {
        cMessage* m = sim.getFES().get(k);
        if (m->getArrivalModule() == node) {
            EXPECT_STREQ(m->getName(), "move");
            ++count;
        }
    }
    return count;
}

}  // namespace

TEST(MobileNodeInit, DrawsHeadingThenHueInNodeOrder) {
    for (uint32_t seed : {1u, 7u, 12345u}) {
        ModelNetwork net(seed);
        NodeParams p = withModel({});
        // An empty colour makes the node draw its hue, so each node takes two draws here.
        p.color = "";
        p.trailLength = 1;
        cModule* first = net.addNode("First", p);
        cModule* second = net.addNode("Second", p);
        // The draws are looked at before the start, which then consumes the same ones: u[0] and
        // u[1] for the first node, u[2] and u[3] for the second.
        std::vector<double> u = peekDraws(net.sim(), 4);
        net.start();
        for (auto [node, k] : {std::pair{first, 0}, std::pair{second, 2}}) {
            std::string fragment = ModelNetwork::fragmentOf(node);
            EXPECT_NE(fragment.find(modelHeadingText(u[k] * 360)), std::string::npos) << seed;
            double red, green, blue;
            KmlUtil::hsbToRgb(u[k + 1], 1.0, 1.0, red, green, blue);
            char expected[16];
            // KML writes colours as blue, green, red, so the order is the reverse of the usual
            // one. The conversion to int truncates: red 1, green 0.5 and blue 0 give 007fff, as
            // 127.5 becomes 127.
            std::snprintf(expected, sizeof expected, "%2.2x%2.2x%2.2x", int(blue * 255),
                          int(green * 255), int(red * 255));
            EXPECT_NE(fragment.find(std::string("<color>ff") + expected + "</color>"),
                      std::string::npos)
                << seed;
        }
    }
}

TEST(MobileNodeInit, EmptyColourIsSixLowerCaseHexDigitsAndRepeatsWithTheSeed) {
    std::string colours[2];
    for (std::string& colour : colours) {
        ModelNetwork net(99);
        NodeParams p;
        p.color = "";
        // The transmission range disk carries the colour behind the opacity 40, which is where the
        // test picks it up.
        p.showTxRange = true;
        cModule* node = net.addNode("Lone", p);
        net.start();
        colour = between(ModelNetwork::fragmentOf(node), "<color>40", "</color>");
    }
    EXPECT_EQ(colours[0], colours[1]);
    ASSERT_EQ(colours[0].size(), 6u);
    for (char c : colours[0]) EXPECT_TRUE(std::isdigit(c) || (c >= 'a' && c <= 'f')) << c;
}

TEST(MobileNodeInit, GivenColourIsVerbatimAndTakesNoDraw) {
    ModelNetwork net(3);
    NodeParams p;
    // The mixed case shows that the text is copied as given and not parsed and written anew.
    p.color = "12ab3C";
    p.showTxRange = true;
    p.trailLength = 2;
    cModule* node = net.addNode("Lone", p);
    std::vector<double> u = peekDraws(net.sim(), 2);
    net.start();
    std::string fragment = ModelNetwork::fragmentOf(node);
    EXPECT_NE(fragment.find("<color>ff12ab3C</color>"), std::string::npos);
    EXPECT_NE(fragment.find("<color>4012ab3C</color>"), std::string::npos);
    // After the start the next draw is the second one peeked at, so exactly one was consumed.
    EXPECT_EQ(peekDraws(net.sim(), 1)[0], u[1]);  // the heading took the only draw
}

TEST(MobileNodeInit, NonPositiveTimeStepIsAnErrorNamingTheValue) {
    struct Case {
        double timeStep;
        const char* shown;
    };
    // NaN has its own row because every ordered comparison with it is false: a check written as
    // timeStep <= 0 would let it pass.
    for (Case c : {Case{0.0, "0"}, Case{-0.5, "-0.5"},
                   Case{std::numeric_limits<double>::quiet_NaN(), "nan"}}) {
        ModelNetwork net;
        NodeParams p;
        p.timeStep = c.timeStep;
        net.addNode("Lone", p);
        EXPECT_EQ(net.startError(),
                  std::string("timeStep must be greater than 0, but is ") + c.shown);
    }
}

// Parameters are added one by one in the order the node reads them; each start fails on the
// first one still missing.
TEST(MobileNodeInit, ReadsItsParametersInOrder) {
    struct Read {
        bool topLevel;
        const char* name;
        cPar::Type type;
    };
    const Read reads[] = {
        {true, "noofhostsinA", cPar::Type::INT},
        {false, "startX", cPar::Type::DOUBLE},
        {false, "startY", cPar::Type::DOUBLE},
        {false, "timeStep", cPar::Type::DOUBLE},
        {true, "playgroundLatitude", cPar::Type::DOUBLE},
        {true, "playgroundLongitude", cPar::Type::DOUBLE},
        {true, "playgroundHeight", cPar::Type::DOUBLE},
        {true, "playgroundWidth", cPar::Type::DOUBLE},
        {false, "trailLength", cPar::Type::INT},
        {false, "modelURL", cPar::Type::STRING},
        {false, "modelScale", cPar::Type::DOUBLE},
        {false, "showTxRange", cPar::Type::BOOL},
        {false, "speed", cPar::Type::DOUBLE},
        {false, "txRange", cPar::Type::DOUBLE},
        {false, "color", cPar::Type::STRING},
    };
    // Round number missing supplies that many parameters from the front of the table, so the error
    // must name the next entry. The extra last round supplies all of them.
    for (size_t missing = 0; missing <= std::size(reads); ++missing) {
        TestNetwork net;
        net.setScheduler(new InstantRTScheduler());
        cModule* top = net.createSystemModule("", "GoogleEarthNet");
        // The server is present but the channel controller is left out. The last round therefore
        // still fails, with the controller's message, which shows that the controller is asked for
        // after the parameters.
        net.createModule("KmlHttpServer", "kmlServer", top);
        cModule* node = net.createModule("MobileNode", "Lone", top);
        for (size_t k = 0; k < missing; ++k) {
            cPar& par = (reads[k].topLevel ? top : node)->addPar(reads[k].name);
            switch (reads[k].type) {
                case cPar::Type::INT:
                    par.setLongValue(1);
                    break;
                case cPar::Type::DOUBLE:
                    // The value 1 also suits timeStep, which has to be positive for the node to
                    // get past its check and on to the later parameters.
                    par.setDoubleValue(1);
                    break;
                case cPar::Type::STRING:
                    par.setStringValue("");
                    break;
                case cPar::Type::BOOL:
                    par.setBoolValue(false);
                    break;
            }
        }
        std::string expected =
            missing == std::size(reads)
                ? "ChannelController::getInstance(): there is no ChannelController module in "
                  "the network"
                : std::string("Module '") +
                      (reads[missing].topLevel ? "GoogleEarthNet" : "GoogleEarthNet.Lone") +
                      "' has no parameter '" + reads[missing].name + "'";
        try {
            net.start();
            ADD_FAILURE() << "started with " << missing << " parameters";
        } catch (const cRuntimeError& e) {
            EXPECT_EQ(e.what(), expected);
        }
    }
}

TEST(MobileNodeInit, TimeStepBelowTheTimeResolutionIsAnError) {
    ModelNetwork net;
    NodeParams p;
    // The value is positive and so passes the check for greater than 0, but it is a tenth of the
    // smallest time unit. Rounded down to zero units, it would bring the timer back at the same
    // moment again and again.
    p.timeStep = 1e-13;  // the tests count picoseconds
    net.addNode("Lone", p);
    EXPECT_EQ(net.startError(),
              "timeStep must be at least one unit of simulation time (1e-12 s), but is 1e-13");
}

TEST(MobileNodeInit, MissingSingletonOrParameterStopsInitialisation) {
    {
        // The server is asked first.
        ModelNetwork net(1, {}, "", NetworkParts{false, false});
        net.addNode("Lone");
        EXPECT_EQ(net.startError(),
                  "KmlHttpServer::getInstance(): there is no KmlHttpServer module in the network");
    }
    {
        // With the server in place, the controller is the next thing found missing.
        ModelNetwork net(1, {}, "", NetworkParts{true, false});
        net.addNode("Lone");
        EXPECT_EQ(net.startError(),
                  "ChannelController::getInstance(): there is no ChannelController module in the "
                  "network");
    }
    {
        ModelNetwork net;
        // The module is created directly, without the parameters that addNode would set. The test
        // asks just for some error; the exact messages are covered by ReadsItsParametersInOrder.
        cModule* node = net.createModule("MobileNode", "Bare", net.network);
        TestNetwork::setDouble(node, "startX", 1);
        EXPECT_NE(net.startError(), "");
    }
}

// Each row starts a node somewhere, walks it a number of steps, and compares every step with
// the reference walk; the first step's reflection is also checked on its own.
TEST(MobileNodeWalk, StepsFollowTheReferenceWalkAtEveryEdge) {
    // Names the edge that the first step must reflect at. NONE means that no separate check is
    // made, not that the walk meets no edge.
    enum class FirstEdge { NONE, X_LOW, X_HIGH, Y_LOW, Y_HIGH, CORNER };
    struct Case {
        const char* what;
        double startX, startY, speed, timeStep;
        int steps;
        FirstEdge edge;
    };
    const Case cases[] = {
        {"inside", 100, 50, 5, 0.1, 20, FirstEdge::NONE},
        {"west of the playground", -10, 50, 1, 0.1, 3, FirstEdge::X_LOW},
        {"east of the playground", 250, 50, 1, 0.1, 3, FirstEdge::X_HIGH},
        {"north of the playground", 100, -10, 1, 0.1, 3, FirstEdge::Y_LOW},
        {"south of the playground", 100, 150, 1, 0.1, 3, FirstEdge::Y_HIGH},
        {"beyond the north-west corner", -10, -10, 1, 0.1, 3, FirstEdge::CORNER},
        {"bouncing around", 10, 10, 400, 0.25, 400, FirstEdge::NONE},
        {"long steps", 100, 50, 30, 2.0, 100, FirstEdge::NONE},
    };
    PlaygroundParams g;
    for (const Case& c : cases) {
        ModelNetwork net(11);
        NodeParams p = withModel({});
        p.startX = c.startX;
        p.startY = c.startY;
        p.speed = c.speed;
        p.timeStep = c.timeStep;
        cModule* node = net.addNode("Walker", p);
        // The first draw is the starting heading as a share of the full circle. It has to be
        // peeked at before the start consumes it.
        double u0 = peekDraws(net.sim(), 1)[0];
        net.start();
        Walk w{c.startX, c.startY, u0 * 360};
        for (int s = 0; s < c.steps; ++s) {
            // The draw must be read before runUntil lets the node take it, or the reference would
            // turn by the draw of the following step.
            double draw = peekDraws(net.sim(), 1)[0];
            // The heading after the turn but before any reflection, worked out while w still holds
            // the old heading.
            double turned = std::fmod(w.heading + (draw - 0.5) * 120 * c.timeStep + 360, 360);
            referenceStep(w, draw, p, g);
            // Step s happens at s * timeStep, beginning at time 0. Stopping half a step later
            // keeps rounding from mattering: with steps of 0.1, s = 3 runs until 0.35, after the
            // step at 0.3 and before the one at 0.4.
            net.runUntil(s * c.timeStep + c.timeStep / 2);
            IMobileNode* m = ModelNetwork::mobile(node);
            ASSERT_EQ(m->getX(), w.x) << c.what << " step " << s;
            ASSERT_EQ(m->getY(), w.y) << c.what << " step " << s;
            ASSERT_NE(ModelNetwork::fragmentOf(node).find(modelHeadingText(w.heading)),
                      std::string::npos)
                << c.what << " step " << s;
            ASSERT_GE(m->getX(), 0);
            ASSERT_LE(m->getX(), g.width);
            ASSERT_GE(m->getY(), 0);
            ASSERT_LE(m->getY(), g.height);
            // The later steps are compared with the reference walk alone, as the starting position
            // no longer tells which edge they meet.
            if (s > 0) continue;
            switch (c.edge) {
                case FirstEdge::NONE:
                    break;
                case FirstEdge::X_LOW:
                case FirstEdge::X_HIGH:
                    EXPECT_EQ(w.heading, 360 - turned) << c.what;
                    break;
                case FirstEdge::Y_LOW:
                case FirstEdge::Y_HIGH:
                    EXPECT_EQ(w.heading, 180 - turned) << c.what;
                    break;
                case FirstEdge::CORNER:
                    // Both reflections apply in turn: 180 - (360 - turned) is turned - 180. A
                    // heading of 200 becomes 160 and then 20.
                    EXPECT_EQ(w.heading, turned - 180) << c.what;
                    break;
            }
        }
    }
}

TEST(MobileNodeWalk, ReflectionsLeaveTheHeadingUnnormalisedUntilTheNextTurn) {
    // A node beyond the north edge with a heading turned into [180, 360) leaves the step with
    // 180 - heading < 0; the model shows it through fmod(heading + 450, 360).
    for (uint32_t seed = 1; seed < 200; ++seed) {
        ModelNetwork net(seed);
        NodeParams p = withModel({});
        p.startY = -5;
        // A step this short turns the node by at most 0.06 degrees.
        p.timeStep = 0.001;
        cModule* node = net.addNode("Walker", p);
        std::vector<double> u = peekDraws(net.sim(), 2);
        // Takes the starting heading from the first draw and the first turn from the second, in
        // the order in which the node uses them.
        double turned = std::fmod(u[0] * 360 + (u[1] - 0.5) * 120 * p.timeStep + 360, 360);
        // Seeds are tried until one gives a suitable heading. The limit is 190 and not 180 so that
        // the reflected heading is clearly negative: 190 gives -10, and 270 gives -90.
        if (turned < 190) continue;
        net.start();
        // The first step is due at time 0, so running until 0 performs exactly that step.
        net.runUntil(0);
        EXPECT_NE(ModelNetwork::fragmentOf(node).find(modelHeadingText(180 - turned)),
                  std::string::npos);
        // One fitting seed is enough; if none is found, the loop ends in the failure below, so the
        // test cannot pass without having checked anything.
        return;
    }
    FAIL() << "no seed gave a heading beyond 190";
}

TEST(MobileNodeWalk, HeadingNearZeroMovesNorth) {
    for (uint32_t seed = 1; seed < 2000; ++seed) {
        ModelNetwork net(seed);
        NodeParams p;
        p.timeStep = 0.001;
        // A speed of 1000 over 0.001 s moves the node by one unit, enough to see the direction in
        // a single step.
        p.speed = 1000;
        p.trailLength = 1;
        cModule* node = net.addNode("Walker", p);
        double u0 = peekDraws(net.sim(), 1)[0];
        // Keeps headings within 2 degrees of north. With the turn of at most 0.06 degrees the
        // sideways movement stays below 0.036, inside the tolerance of 0.05 used below.
        if (u0 * 360 > 2 && u0 * 360 < 358) continue;
        net.start();
        net.runUntil(0);
        IMobileNode* m = ModelNetwork::mobile(node);
        EXPECT_LT(m->getY(), p.startY);
        EXPECT_NEAR(m->getX(), p.startX, 0.05);
        // The trail holds a single point, written with the longitude before the comma and the
        // latitude after it.
        std::string lat = between(trailCoordinates(ModelNetwork::fragmentOf(node)), ",", " ");
        // Latitude grows as y falls. The starting latitude is narrowed to float like the node's
        // own coordinates, so that the two compare at the same precision.
        EXPECT_GT(std::stod(lat), static_cast<float>(KmlUtil::y2lat(47.0, p.startY)));
        return;
    }
    FAIL() << "no seed gave a heading near 0";
}

TEST(MobileNodeWalk, StartOutsideIsShownUnchangedThenClampedAtTheFirstStep) {
    ModelNetwork net;
    NodeParams p;
    p.startX = -10.5;
    p.startY = 130.2;
    cModule* node = net.addNode("Walker", p);
    net.start();
    EXPECT_STREQ(node->getDisplayString().getTagArg("p", 0), "-10");
    EXPECT_STREQ(node->getDisplayString().getTagArg("p", 1), "130");
    // The start position is kept as given; clamping belongs to the step, not to the
    // initialisation.
    EXPECT_EQ(ModelNetwork::mobile(node)->getX(), -10.5);
    net.runUntil(0);
    // The clamping step has happened although no simulated time has passed.
    EXPECT_EQ(net.sim().getSimTime(), SimTime(0.0));
    EXPECT_EQ(ModelNetwork::mobile(node)->getX(), 0);
    EXPECT_EQ(ModelNetwork::mobile(node)->getY(), 100);
    EXPECT_STREQ(node->getDisplayString().getTagArg("p", 0), "0");
    EXPECT_STREQ(node->getDisplayString().getTagArg("p", 1), "100");
}

TEST(MobileNodeWalk, DisplayPositionIsTruncatedTowardZero) {
    struct Case {
        double x, y;
        const char* shownX;
        const char* shownY;
    };
    // Truncation differs from rounding down for negative values: -99.9 shows as -99, and -0.7 as 0
    // without a sign. The last row exceeds the range of a 64-bit integer, where a plain C++ cast
    // would be undefined, so the limits themselves are expected.
    const Case cases[] = {
        {99.9, 0.99, "99", "0"},
        {-0.7, -99.9, "0", "-99"},
        {1e30, -1e30, "9223372036854775807", "-9223372036854775808"},  // saturates
    };
    for (const Case& c : cases) {
        ModelNetwork net;
        NodeParams p;
        p.startX = c.x;
        p.startY = c.y;
        cModule* node = net.addNode("Walker", p);
        net.start();
        EXPECT_STREQ(node->getDisplayString().getTagArg("p", 0), c.shownX);
        EXPECT_STREQ(node->getDisplayString().getTagArg("p", 1), c.shownY);
    }
    ModelNetwork net;
    cModule* node = net.addNode("Walker");
    net.start();
    net.runUntil(1.0);
    IMobileNode* m = ModelNetwork::mobile(node);
    // After the steps the position lies inside the playground, so the plain cast is well defined
    // here.
    EXPECT_EQ(std::string(node->getDisplayString().getTagArg("p", 0)),
              std::to_string(static_cast<long>(m->getX())));
    EXPECT_EQ(std::string(node->getDisplayString().getTagArg("p", 1)),
              std::to_string(static_cast<long>(m->getY())));
}

// Lists count step numbers beginning at 0: a count of 15 with stride 2 gives 0, 2, and so on up to
// 28.
std::vector<int> stepsFromZero(int count, int stride) {
    std::vector<int> steps;
    for (int s = 0; s < count * stride; s += stride) steps.push_back(s);
    return steps;
}

// The trail's text is brought up to date when a folder is asked for: asked after gaps of one
// step up to more than the trail holds, it is always the last trailLength positions. Asked at
// every step or every other one, the text of the points that left is cut at each moment it
// comes to outweigh the live text, and at the steps around it.
TEST(MobileNodeTrail, HoldsTheLastTrailLengthPositionsOldestFirst) {
    // Step numbers after which the folder is asked for. From 12 to 19 seven positions are added
    // unseen, more than a trail of 3 holds, while a trail of 50 is not yet full at the end.
    const std::vector<int> gaps = {0, 1, 3, 6, 7, 12, 19};
    struct Case {
        long trailLength;
        std::vector<int> askedAfterStep;
    };
    const Case cases[] = {
        {0, gaps},
        {1, gaps},
        {3, gaps},
        {50, gaps},
        {1, stepsFromZero(8, 1)},
        {2, stepsFromZero(12, 1)},
        {5, stepsFromZero(30, 1)},
        {3, stepsFromZero(15, 2)},
        {50, stepsFromZero(130, 1)},
    };
    for (const auto& [trailLength, askedAfterStep] : cases) {
        ModelNetwork net(5);
        NodeParams p;
        p.trailLength = trailLength;
        p.speed = 7;
        cModule* node = net.addNode("Walker", p);
        net.start();
        std::vector<KmlUtil::Pt2D> positions;
        for (int s = 0; s <= askedAfterStep.back(); ++s) {
            net.runUntil(s * p.timeStep + p.timeStep / 2);
            IMobileNode* m = ModelNetwork::mobile(node);
            // Every step is recorded, also those without a request, since a later trail may
            // contain them. The cast to float matches the precision of the trail's points.
            positions.emplace_back(static_cast<float>(KmlUtil::x2lon(47.0, 8.0, m->getX())),
                                   static_cast<float>(KmlUtil::y2lat(47.0, m->getY())));
            if (std::find(askedAfterStep.begin(), askedAfterStep.end(), s) == askedAfterStep.end())
                continue;
            std::string fragment = ModelNetwork::fragmentOf(node);
            // Length 0 means that the folder has no trail placemark at all, not one with an empty
            // line.
            if (trailLength == 0) {
                EXPECT_EQ(fragment.find("trail_"), std::string::npos);
                continue;
            }
            // Until the trail is full it holds all positions so far: a length of 5 after step 2
            // gives 3 points.
            size_t kept = std::min<size_t>(positions.size(), static_cast<size_t>(trailLength));
            std::vector<KmlUtil::Pt2D> expected(positions.end() - static_cast<long>(kept),
                                                positions.end());
            EXPECT_NE(fragment.find(KmlUtil::lineString("trail_0", expected, "movement trail",
                                                        nullptr, "ff0000ff")),
                      std::string::npos)
                << "trail length " << trailLength << ", step " << s;
        }
    }
}

TEST(MobileNodeMessages, EachReceivedMessageAddsOneStepAndTheTimerStaysSingle) {
    for (int k : {0, 1, 3}) {
        ModelNetwork net;
        NodeParams p;
        // A trail this long drops no point during the test, so its number of points equals the
        // number of steps taken.
        p.trailLength = 100;
        cModule* node = net.addNode("Receiver", p);
        net.start();
        for (int m = 0; m < k; ++m) {
            auto* msg = new cMessage("DATA1");
            // The message goes straight into the event queue with its arrival set by hand, so
            // neither a sender nor a channel is involved. The arrivals at 0.02, 0.03 and 0.04 fall
            // between two timer steps.
            msg->setArrival(node, node->gate("in")->getId(), SimTime(0.02 + 0.01 * m));
            net.sim().getFES().insert(msg);
        }
        net.runUntil(0.09);
        std::string trail = trailCoordinates(ModelNetwork::fragmentOf(node));
        // Each point ends in a space, so the spaces count the points: one for the timer step at
        // time 0 and one for each of the k messages.
        EXPECT_EQ(std::count(trail.begin(), trail.end(), ' '), k + 1) << k;
        EXPECT_EQ(pendingMoveTimers(net.sim(), node), 1) << k;
        net.runUntil(0.19);
        trail = trailCoordinates(ModelNetwork::fragmentOf(node));
        // Just one more step by 0.19, whatever k is. If each message started a timer of its own, k
        // = 3 would show several more.
        EXPECT_EQ(std::count(trail.begin(), trail.end(), ' '), k + 2) << k;
        EXPECT_EQ(pendingMoveTimers(net.sim(), node), 1) << k;
    }
}

// One node that stands still, seed 1, after its steps at 0 and 0.1 s; the expected texts are
// written out by tests/fixtures/model/make_fragment_fixtures.py from the fragment layout.
NodeParams fixtureNode() {
    NodeParams p;
    p.startX = 120.5;
    p.startY = 40.25;
    p.timeStep = 0.1;
    p.trailLength = 5;
    p.modelURL = "http://example.org/car.dae";
    p.modelScale = 1.5;
    p.showTxRange = true;
    // At speed 0 the node still turns at each step and adds a point to its trail, but its
    // coordinates stay at 120.5 and 40.25.
    p.speed = 0;
    p.txRange = 60;
    p.color = "1a2b3c";
    return p;
}

TEST(MobileNodeFragment, AllOptionsMatchTheFixture) {
    ModelNetwork net(1);
    cModule* node = net.addNode("AMobile", fixtureNode(), 2, 3);
    net.start();
    // Events due exactly at the limit are run as well, so the second step is included.
    net.runUntil(0.1);
    EXPECT_EQ(ModelNetwork::fragmentOf(node), readFixture("fragment_all_options.kml"));
}

TEST(MobileNodeFragment, NoOptionsMatchTheFixture) {
    ModelNetwork net(1);
    NodeParams p = fixtureNode();
    // Trail, model and disk are switched off here, one setting for each.
    p.trailLength = 0;
    p.modelURL = "";
    p.showTxRange = false;
    cModule* node = net.addNode("Lone", p);
    net.start();
    net.runUntil(0.1);
    EXPECT_EQ(ModelNetwork::fragmentOf(node), readFixture("fragment_no_options.kml"));
}

// The folder is the builders' texts in the order placemark, trail, disk, model, and stays so
// after every step (the node keeps its folder text between steps).
TEST(MobileNodeFragment, EqualsTheBuildersAfterEveryStep) {
    ModelNetwork net(21);
    NodeParams p = fixtureNode();
    p.speed = 15;
    p.trailLength = 4;
    p.color = "";
    cModule* node = net.addNode("BMobile", p, 12, 13);
    double u0 = peekDraws(net.sim(), 1)[0];
    net.start();
    Walk w{p.startX, p.startY, u0 * 360};
    // The hue was drawn at random, so the colour is taken from the folder once, before the first
    // step. Every later comparison then also checks that it stays the same.
    std::string colour = between(ModelNetwork::fragmentOf(node), "<color>40", "</color>");
    std::vector<KmlUtil::Pt2D> path;
    for (int s = 0; s < 8; ++s) {
        referenceStep(w, peekDraws(net.sim(), 1)[0], p, PlaygroundParams{});
        net.runUntil(s * p.timeStep + p.timeStep / 2);
        auto lon = static_cast<float>(KmlUtil::x2lon(47.0, 8.0, w.x));
        auto lat = static_cast<float>(KmlUtil::y2lat(47.0, w.y));
        path.emplace_back(lon, lat);
        // Drops the oldest point once there are more than the trail length of 4 set above.
        if (path.size() > 4) path.erase(path.begin());
        std::string expected =
            KmlUtil::folderHeader("folder_12", "BMobile[12]", nullptr) +
            KmlUtil::placemark("placemark_12", lon, lat, 3.0f, "BMobile[12]", nullptr) +
            KmlUtil::lineString("trail_12", path, "movement trail", nullptr,
                                ("ff" + colour).c_str()) +
            KmlUtil::disk("disk_12", lon, lat, 60.0f, "transmission range", nullptr,
                          ("40" + colour).c_str()) +
            KmlUtil::model("model_12", lon, lat,
                           static_cast<float>(std::fmod(w.heading + 450, 360)), 1.5f,
                           "http://example.org/car.dae", "3D model", nullptr) +
            "</Folder>\n";
        ASSERT_EQ(ModelNetwork::fragmentOf(node), expected) << "step " << s;
        // Asking again without a step in between must give the same text, so producing the folder
        // may not change what it is built from.
        ASSERT_EQ(ModelNetwork::fragmentOf(node), expected) << "asked twice, step " << s;
    }
}

TEST(MobileNodeFragment, IdsCarryOnlyTheVectorIndex) {
    ModelNetwork net;
    cModule* a0 = net.addNode("AMobile", {}, 0, 13);
    cModule* b0 = net.addNode("BMobile", {}, 0, 1);
    cModule* c12 = net.addNode("CMobile", {}, 12, 13);
    cModule* lone = net.addNode("Lone");
    net.start();
    // Position 0 means that the folder begins with this text. The first nodes of groups A and B
    // and the node outside any vector share the id folder_0; the name is what tells them apart.
    EXPECT_EQ(
        ModelNetwork::fragmentOf(a0).find("<Folder id='folder_0' >\n  <name>AMobile[0]</name>"),
        0u);
    EXPECT_EQ(
        ModelNetwork::fragmentOf(b0).find("<Folder id='folder_0' >\n  <name>BMobile[0]</name>"),
        0u);
    EXPECT_EQ(ModelNetwork::fragmentOf(lone).find("<Folder id='folder_0' >\n  <name>Lone</name>"),
              0u);
    EXPECT_NE(ModelNetwork::fragmentOf(c12).find("<Placemark id='placemark_12' >"),
              std::string::npos);
}

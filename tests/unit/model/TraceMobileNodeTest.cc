// Tests of the trace-following node against SUMO itself: a small grid, random trips and the FCD
// SUMO writes for them; at every sampled time each vehicle's node is where SUMO put it, on the
// playground only while SUMO has it, and a geographic FCD is drawn at SUMO's degrees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model/KmlUtil.h"
#include "model/TraceMobileNode.h"
#include "tests/fixtures/model/ModelNetwork.h"

// Handed to each spawned program, so variables set here with setenv reach it.
extern char** environ;

namespace {

constexpr double CENTIMETRE = 0.01;
// SUMO's geo output has 6 decimals; a centimetre is about 1e-7 degrees.
constexpr double GEO_DECIMALS_TOLERANCE = 1e-6;
constexpr int SUMO_END = 60;
constexpr const char* SUMO_HOME = "/usr/share/sumo";

// A server that hands out its snapshot, to count the nodes drawn.
class SnapshotServer : public KmlHttpServer {
  public:
    // Takes the reply by a direct call, so the test needs no HTTP client.
    std::string snapshot() { return getReplyFor("/snapshot.kml"); }

    // The server is made by hand, so it has to be both inserted under the network and registered
    // with the simulation. The tests call this before net.start() and never delete the pointer
    // they get.
    static SnapshotServer* addTo(ModelNetwork& net) {
        auto* server = new SnapshotServer();
        server->setNameAndIndex("kmlServer", 0, -1);
        net.network->insertSubmodule(server);
        net.sim().registerModule(server);
        return server;
    }
};

// Looks the program up in PATH, waits for it and returns its exit code, or -1 if it could not be
// spawned or was ended by a signal.
int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which outlive the spawn; the null added after
    // them ends the list, as argv requires.
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Stays -1 if the spawn fails. That value does not read as a normal exit, so the function then
    // returns -1 as well.
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0)
        waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SUMO's vehicles per sampled time, read with libxml2's tree, apart from the model's reader.
struct Fcd {
    // Sample time, then vehicle id, then x and y. The ordered map lets replay() walk the times
    // forward.
    std::map<double, std::map<std::string, std::pair<double, double>>> samples;
    // The position in this list ties a vehicle to its node: replay() pairs ids[i] with nodes[i].
    std::vector<std::string> ids;  // in order of first appearance
    // Starting from the infinities, the first vehicle read sets all four bounds.
    double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
};

// The attribute must be present, as its text goes straight to std::stod. libxml2 returns a copy,
// which is freed here.
double numberProp(xmlNode* node, const char* name) {
    xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
    double result = std::stod(reinterpret_cast<const char*>(value));
    xmlFree(value);
    return result;
}

Fcd readFcd(const std::string& path) {
    Fcd fcd;
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    for (xmlNode* step = xmlDocGetRootElement(doc)->children; step; step = step->next) {
        // The tree also holds the white space between elements as text nodes, which have no
        // attributes to read.
        if (step->type != XML_ELEMENT_NODE) continue;
        double time = numberProp(step, "time");
        for (xmlNode* v = step->children; v; v = v->next) {
            if (v->type != XML_ELEMENT_NODE) continue;
            xmlChar* id = xmlGetProp(v, reinterpret_cast<const xmlChar*>("id"));
            std::string name = reinterpret_cast<const char*>(id);
            xmlFree(id);
            double x = numberProp(v, "x");
            double y = numberProp(v, "y");
            // The entry for a time is created by its first vehicle, so a step without vehicles
            // leaves none and replay() does not stop there.
            fcd.samples[time][name] = {x, y};
            if (std::find(fcd.ids.begin(), fcd.ids.end(), name) == fcd.ids.end())
                fcd.ids.push_back(name);
            fcd.minX = std::min(fcd.minX, x);
            fcd.maxX = std::max(fcd.maxX, x);
            fcd.minY = std::min(fcd.minY, y);
            fcd.maxY = std::max(fcd.maxY, y);
        }
    }
    xmlFreeDoc(doc);
    return fcd;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A vector "node" of `count` trace nodes of one trace, drawing trails but no range disks.
std::vector<cModule*> addTraceNodes(ModelNetwork& net, const std::string& trace, int count,
                                    const char* afterLastSample, double originX, double originY) {
    // The parameters are set before the caller starts the network. The trace point (originX,
    // originY) is to land on the playground's (0, 0).
    std::vector<cModule*> nodes;
    for (int i = 0; i < count; ++i) {
        cModule* m = net.createModule("TraceMobileNode", "node", net.network, i, count);
        TestNetwork::setString(m, "traceFile", trace.c_str());
        TestNetwork::setString(m, "traceNodeId", "");
        TestNetwork::setDouble(m, "timeOffset", 0);
        TestNetwork::setString(m, "afterLastSample", afterLastSample);
        TestNetwork::setDouble(m, "traceOriginX", originX);
        TestNetwork::setDouble(m, "traceOriginY", originY);
        TestNetwork::setDouble(m, "timeStep", 0.1);
        TestNetwork::setLong(m, "trailLength", 3);
        TestNetwork::setString(m, "modelURL", "");
        TestNetwork::setDouble(m, "modelScale", 1);
        TestNetwork::setBool(m, "showTxRange", false);
        TestNetwork::setDouble(m, "txRange", 50);
        TestNetwork::setString(m, "color", "00ff00");
        m->addGate("in");
        nodes.push_back(m);
    }
    return nodes;
}

// The SUMO files are made once for the suite and shared by its tests, which just read them. An
// empty dir means there are none, and SetUp() then skips each test.
class TraceMobileNodeWithSumo : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (run({"sumo", "--version"}) != 0) return;
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X's.
        char folder[] = "/tmp/kvsumo-XXXXXX";
        dir = mkdtemp(folder);
        // Must come before the tools are run, since they inherit the environment at their start.
        setenv("SUMO_HOME", SUMO_HOME, 1);
        std::string tools = std::string(SUMO_HOME) + "/tools/randomTrips.py";
        // Each step reads files of earlier ones, so the chain stops at the first failure: grid,
        // then trips and routes, then the plain FCD, then the same grid with a projection, then
        // the geographic FCD. Both simulations use the same routes and seed, and the fixed seeds
        // keep the traffic the same from run to run.
        bool made =
            run({"netgenerate", "--grid", "--grid.number", "4", "--grid.length", "200",
                 "--default.lanenumber", "1", "-o", dir + "/grid.net.xml"}) == 0 &&
            run({"/usr/bin/python3", tools, "-n", dir + "/grid.net.xml", "-o", dir + "/trips.xml",
                 "-r", dir + "/routes.rou.xml", "-b", "0", "-e", "30", "-p", "3", "--seed",
                 "42"}) == 0 &&
            run({"sumo", "-n", dir + "/grid.net.xml", "-r", dir + "/routes.rou.xml", "--end",
                 std::to_string(SUMO_END), "--seed", "42", "--no-step-log", "--fcd-output",
                 dir + "/fcd.xml"}) == 0 &&
            run({"netconvert", "-s", dir + "/grid.net.xml", "-o", dir + "/geo.net.xml", "--proj",
                 "+proj=tmerc +lat_0=47.37 +lon_0=8.54 +k=1 +x_0=0 +y_0=0 +ellps=WGS84 "
                 "+units=m +no_defs"}) == 0 &&
            run({"sumo", "-n", dir + "/geo.net.xml", "-r", dir + "/routes.rou.xml", "--end",
                 std::to_string(SUMO_END), "--seed", "42", "--no-step-log", "--fcd-output",
                 dir + "/fcd-geo.xml", "--fcd-output.geo"}) == 0;
        if (!made) dir.clear();
    }
    static void TearDownTestSuite() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
    void SetUp() override {
        if (dir.empty()) GTEST_SKIP() << "SUMO (sumo, sumo-tools) is not installed";
    }

    // One trace node per vehicle on a playground that holds the FCD's extent.
    static std::vector<cModule*> addNodes(ModelNetwork& net, const std::string& trace,
                                          const Fcd& fcd) {
        // The origin is the extent's top left corner, because playground y grows downwards while
        // SUMO's y grows upwards. "leave" matches SUMO, where a vehicle is gone after its last
        // sample.
        return addTraceNodes(net, trace, static_cast<int>(fcd.ids.size()), "leave", fcd.minX,
                             fcd.maxY);
    }

    // Runs the network to each time SUMO sampled, tells `atTime` how many vehicles SUMO has
    // then, and hands each vehicle's node to `check`.
    using Check =
        std::function<void(double, const std::string&, IMobileNode*, std::pair<double, double>)>;
    static void replay(ModelNetwork& net, const Fcd& fcd, const std::vector<cModule*>& nodes,
                       const Check& check,
                       const std::function<void(double, size_t)>& atTime = nullptr) {
        // Times come in ascending order, as the simulation can only run forward. Vehicles that
        // SUMO lacks at a time are passed over here; the count given to atTime lets a caller check
        // that they are absent.
        for (const auto& [time, vehicles] : fcd.samples) {
            net.runUntil(SimTime(time));
            if (atTime) atTime(time, vehicles.size());
            for (size_t i = 0; i < fcd.ids.size(); ++i) {
                auto found = vehicles.find(fcd.ids[i]);
                if (found != vehicles.end())
                    check(time, fcd.ids[i], ModelNetwork::mobile(nodes[i]), found->second);
            }
        }
    }

    static std::string dir;
};

std::string TraceMobileNodeWithSumo::dir;

TEST_F(TraceMobileNodeWithSumo, EachNodeIsWhereSumoPutItWhileSumoHasIt) {
    std::string trace = dir + "/fcd.xml";
    Fcd fcd = readFcd(trace);
    // Guards against a trace too thin to prove anything, as does the count of comparisons at the
    // end.
    ASSERT_GT(fcd.ids.size(), 5u);
    PlaygroundParams playground;
    playground.width = fcd.maxX - fcd.minX;
    playground.height = fcd.maxY - fcd.minY;
    ModelNetwork net(1, playground, "", NetworkParts{false, true});
    SnapshotServer* server = SnapshotServer::addTo(net);
    std::vector<cModule*> nodes = addNodes(net, trace, fcd);
    net.start();
    size_t compared = 0;
    auto where = [&](double time, const std::string& id, IMobileNode* node,
                     std::pair<double, double> sumo) {
        // With minX = 5 and maxY = 600, a vehicle at SUMO's (105, 450) has to be at (100, 150) on
        // the playground.
        EXPECT_NEAR(node->getX(), sumo.first - fcd.minX, CENTIMETRE) << id << " t=" << time;
        EXPECT_NEAR(node->getY(), fcd.maxY - sumo.second, CENTIMETRE) << id << " t=" << time;
        ++compared;
    };
    auto drawn = [&](double time, size_t vehicles) {
        // A node's folder is the one opened with attributes, hence the space in the searched text.
        // A node drawn too early or too late makes the count differ from SUMO's.
        EXPECT_EQ(countOf(server->snapshot(), "<Folder "), vehicles) << "t=" << time;
    };
    replay(net, fcd, nodes, where, drawn);
    EXPECT_GT(compared, 100u);
}

TEST_F(TraceMobileNodeWithSumo, GeographicFcdIsDrawnAtSumosDegrees) {
    std::string trace = dir + "/fcd-geo.xml";
    Fcd fcd = readFcd(trace);
    PlaygroundParams playground;
    // In the geographic FCD x is the longitude and y the latitude. The playground's corner gets
    // the same point that addNodes() uses as trace origin, so both start from one place.
    playground.latitude = fcd.maxY;
    playground.longitude = fcd.minX;
    ModelNetwork net(1, playground, "", NetworkParts{false, true});
    SnapshotServer::addTo(net);
    std::vector<cModule*> nodes = addNodes(net, trace, fcd);
    net.start();
    replay(
        net, fcd, nodes,
        [&](double time, const std::string& id, IMobileNode* node, std::pair<double, double> sumo) {
            // The node's position is in metres, so it is turned back into degrees to compare. The
            // longitude needs the latitude too, because a degree of longitude gets shorter towards
            // the poles.
            double lon = KmlUtil::x2lon(playground.latitude, playground.longitude, node->getX());
            double lat = KmlUtil::y2lat(playground.latitude, node->getY());
            EXPECT_NEAR(lon, sumo.first, GEO_DECIMALS_TOLERANCE) << id << " t=" << time;
            EXPECT_NEAR(lat, sumo.second, GEO_DECIMALS_TOLERANCE) << id << " t=" << time;
        });
}

// One node that appears at t = 2 and stops at t = 8.67, beside one that stands from the start: on
// the playground (drawn, linked, placed in the window) exactly while the trace has it, and
// after its last sample as afterLastSample says.
TEST(TraceMobileNodePresence, OnThePlaygroundOnlyWhileTheTraceHasIt) {
    char folder[] = "/tmp/kvtrace-node-XXXXXX";
    // The stream below is a temporary, closed at the end of its statement, so the file is complete
    // before a node reads it. The command for node[0] at 100 s keeps it in the trace through every
    // case, also under "leave".
    std::string trace = std::string(mkdtemp(folder)) + "/late.ns2";
    // node[1]'s start comes after the first command, so it starts with its first setdest.
    std::ofstream(trace) << "$node_(0) set X_ 10\n$node_(0) set Y_ 10\n"
                            "$ns_ at 0.0 \"$node_(0) setdest 10 10 0\"\n"
                            "$node_(1) set X_ 10\n$node_(1) set Y_ 10\n"
                            "$ns_ at 2.0 \"$node_(1) setdest 30 10 3\"\n"
                            "$ns_ at 100.0 \"$node_(0) setdest 10 10 0\"\n";
    // windowX is the x expected in the display string, empty while the node is absent. At t = 8.5
    // the node has driven 6.5 s * 3 m/s = 19.5 m, shown as 19. At t = 9 its last sample has
    // passed, so "leave" has removed it, while "auto" keeps it for this trace, as "stay" does.
    struct Case {
        const char* afterLastSample;
        double time;
        bool present;
        const char* windowX;
    };
    // node[1] drives 20 m at 3 m/s: from x = 0 at t = 2 to x = 20 at t = 8.67, between steps.
    const Case cases[] = {
        {"stay", 0, false, ""},  {"stay", 1.9, false, ""}, {"stay", 2, true, "0"},
        {"stay", 3, true, "3"},  {"stay", 10, true, "20"}, {"leave", 8.5, true, "19"},
        {"leave", 9, false, ""}, {"auto", 10, true, "20"},
    };
    // A fresh network for each case, so a case may ask for an earlier time than the one before it.
    for (const Case& c : cases) {
        PlaygroundParams playground;
        ModelNetwork net(1, playground, "", NetworkParts{false, true});
        SnapshotServer* server = SnapshotServer::addTo(net);
        std::vector<cModule*> nodes = addTraceNodes(net, trace, 2, c.afterLastSample, 10, 10);
        net.start();
        net.runUntil(SimTime(c.time));
        std::string snapshot = server->snapshot();
        std::string what = std::string(c.afterLastSample) + " t=" + std::to_string(c.time);
        EXPECT_EQ(snapshot.find("<name>node[1]</name>") != std::string::npos, c.present) << what;
        EXPECT_NE(snapshot.find("<name>node[0]</name>"), std::string::npos) << what;
        // node[0] stands at x = 0, node[1] within its range: linked while it is there.
        EXPECT_EQ(countOf(snapshot, "<LineString>") - (c.present ? 2 : 1), c.present ? 1u : 0u)
            << what;
        // Argument 0 of the "p" tag is the x position in the simulation window.
        EXPECT_STREQ(nodes[1]->getDisplayString().getTagArg("p", 0), c.windowX) << what;
    }
    // The trace is the file inside the temporary folder, so its parent is what has to go.
    std::filesystem::remove_all(std::filesystem::path(trace).parent_path());
}

}  // namespace

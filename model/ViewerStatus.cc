// The run's status for viewers as a JSON document.
#include "model/ViewerStatus.h"

#include <ctime>
#include <nlohmann/json.hpp>
#include <vector>

#include "model/ChannelController.h"
#include "model/KmlUtil.h"
#include "palette/NodeRole.h"
#include "sim/kelvane.h"

namespace {

using Json = nlohmann::ordered_json;

// Gathers the run's state into one JSON text, read afresh at each call from the active simulation,
// its environment and the controller's nodes. toJson() takes the playground from the network's
// parameters, counts the links over the whole node list and then writes one object per node. The
// node list, the counts and the output share one order, so an index means the same node in all
// three. Only the start time is kept between calls.
constexpr int ISO_TIME_SIZE = 32;

// A parameter that is missing or not numeric reads as 0, so a network or module without it still
// gets a status.
double numericPar(cModule* module, const char* name) {
    if (!module->hasPar(name) || !module->par(name).isNumeric()) return 0;
    return module->par(name).doubleValue();
}

std::string utcNow() {
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    // gmtime_r fills the caller's own structure, where gmtime would use a static one shared
    // between threads.
    gmtime_r(&now, &parts);
    // A time with a four-digit year takes 20 characters and the terminating zero, which fits in
    // the 32 bytes.
    char text[ISO_TIME_SIZE];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

struct Playground {
    double latitude;
    double longitude;
    double width;
    double height;
};

Playground playgroundOf(cModule* network) {
    return {numericPar(network, "playgroundLatitude"), numericPar(network, "playgroundLongitude"),
            numericPar(network, "playgroundWidth"), numericPar(network, "playgroundHeight")};
}

// [lat, lon] of a playground point, as the nodes' own positions are converted.
Json latLon(const Playground& ground, double x, double y) {
    // The latitude comes first because the longitude needs it: a degree of longitude spans fewer
    // metres the further it lies from the equator.
    double lat = KmlUtil::y2lat(ground.latitude, y);
    return Json::array({lat, KmlUtil::x2lon(lat, ground.longitude, x)});
}

Json playgroundJson(const Playground& ground) {
    Json json = {{"latitude", ground.latitude},
                 {"longitude", ground.longitude},
                 {"width", ground.width},
                 {"height", ground.height}};
    // The corners go round the edge in order, starting at (0, 0). The first is not repeated at the
    // end, so a reader that draws a closed ring has to join the last to it.
    json["outline"] = Json::array({latLon(ground, 0, 0), latLon(ground, ground.width, 0),
                                   latLon(ground, ground.width, ground.height),
                                   latLon(ground, 0, ground.height)});
    return json;
}

// The number of links of each node, by the channel controller's own rule.
std::vector<int> neighbourCounts(const std::vector<IMobileNode*>& nodes) {
    std::vector<ChannelController::NodeSample> samples;
    std::vector<ChannelController::NodePair> pairs;
    ChannelController::findConnectedPairs(nodes, samples, pairs);
    std::vector<int> counts(nodes.size(), 0);
    // A link counts at both of its ends: the pairs (0, 1) and (0, 2) give the counts 2, 1 and 1.
    // Nodes in no pair stay at 0.
    for (const auto& [a, b] : pairs) {
        ++counts[static_cast<size_t>(a)];
        ++counts[static_cast<size_t>(b)];
    }
    return counts;
}

Json nodeJson(IMobileNode* node, int neighbours, const Playground& ground) {
    // A node that is not a module gives null here; it is still listed, with an empty path and name
    // and a speed of 0.
    auto* module = dynamic_cast<cModule*>(node);
    double x = node->getX();
    double y = node->getY();
    double lat = KmlUtil::y2lat(ground.latitude, y);
    Json json;
    json["path"] = module ? module->getFullPath() : "";
    json["name"] = module ? module->getFullName() : "";
    // Looked up by getName(), not getFullName(), because the palette's names carry no index.
    NodeRole role = NodeRole::of(module ? module->getName() : "");
    json["group"] = role.group();
    json["kind"] = role.kind();
    json["colour"] = role.colour();
    json["lat"] = lat;
    json["lon"] = KmlUtil::x2lon(lat, ground.longitude, x);
    json["x"] = x;
    json["y"] = y;
    json["speed"] = module ? numericPar(module, "speed") : 0.0;
    json["range"] = node->getTxRange();
    json["neighbours"] = neighbours;
    return json;
}

}  // namespace

ViewerStatus::ViewerStatus() : started_(std::chrono::steady_clock::now()) {}

std::string ViewerStatus::toJson(const ChannelController* controller) const {
    cSimulation* sim = cSimulation::getActiveSimulation();
    cEnvir* env = cSimulation::getActiveEnvir();
    cModule* network = sim->getSystemModule();
    Playground ground = playgroundOf(network);
    // Measured on the steady clock, so setting the system's clock does not make the elapsed time
    // jump.
    std::chrono::duration<double> wall = std::chrono::steady_clock::now() - started_;
    Json status;
    status["simTime"] = sim->getSimTime().dbl();
    status["events"] = sim->getEventNumber();
    status["state"] = env->getRunStatus();
    status["wallTime"] = utcNow();
    status["wallSeconds"] = wall.count();
    status["network"] = network->getFullName();
    status["config"] = env->getConfig() ? env->getConfig()->getActiveConfigName() : "";
    status["playground"] = playgroundJson(ground);
    // Stands in for the nodes when there is no controller, so the code below runs unchanged and
    // writes an empty array. Being static, it outlives the reference to it.
    static const std::vector<IMobileNode*> NO_NODES;
    const std::vector<IMobileNode*>& nodes = controller ? controller->getMobileNodes() : NO_NODES;
    std::vector<int> counts = neighbourCounts(nodes);
    Json list = Json::array();
    for (size_t i = 0; i < nodes.size(); ++i) list.push_back(nodeJson(nodes[i], counts[i], ground));
    status["nodes"] = std::move(list);
    // dump() throws when a string is not valid UTF-8, so the names put in above must be.
    return status.dump();
}

// The mobile node: the one module type of every node. It walks across the playground, keeps its
// trail, relays data by its role, writes its group row and describes itself in KML.
#include "model/MobileNode.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "model/ChannelController.h"
#include "model/FolderTexts.h"
#include "model/KmlHttpServer.h"
#include "model/KmlUtil.h"
#include "model/NodeInfo.h"
#include "model/ParameterRange.h"
#include "sim/kelvane.h"

REGISTER_GLOBAL_CONFIG_OPTION(CFGID_CLUSTER_HEAD_ELECTION_NODE, "cluster-head-election-node",
                              CFG_STRING, nullptr,
                              "Full path of a MobileNode that runs the cluster-head election "
                              "once, at its first movement step (after every node has "
                              "initialised); unset: no election")

// One relay: who sends, what it says, where the message goes, what the error says, and the
// message's name.
struct MobileNode::RelayRow {
    const char* sender;
    const char* text;
    const char* target;
    const char* missingTargetError;
    const char* messageName;
};

namespace {

constexpr double PI = 3.141592653589793;
constexpr double HALF_TURN = 180.0;
constexpr double FULL_TURN = 360.0;
// Where on Earth a playground can lie, in degrees.
constexpr double MAX_LATITUDE = 90.0;
constexpr double MAX_LONGITUDE = 180.0;
// A step turns by up to half of this many degrees per second, either way.
constexpr double TURN_RANGE_PER_SECOND = 120.0;
// Turning the heading by a quarter (plus a full turn, so fmod stays positive for headings in
// (-90, 0)) points the model's nose along the direction of travel.
constexpr double MODEL_HEADING_OFFSET = 450.0;
constexpr double COLOR_COMPONENT_MAX = 255.0;
constexpr int COLOR_TEXT_SIZE = 16;

constexpr const char* MOVE_TIMER_NAME = "move";
constexpr const char* TRAIL_NAME = "movement trail";
constexpr const char* DISK_NAME = "transmission range";
constexpr const char* MODEL_NAME = "3D model";
constexpr const char* TRAIL_ALPHA = "ff";
constexpr const char* DISK_ALPHA = "40";
constexpr const char* FOLDER_END = "</Folder>\n";
constexpr const char* COORDINATES_END = "</coordinates>";
// The fixed texts of a folder, in the order they are written.
constexpr size_t TEXT_BEFORE_POSITION = 0;
constexpr size_t TEXT_AFTER_POSITION = 1;
constexpr size_t TEXT_AFTER_TRAIL = 2;
constexpr size_t TEXT_AFTER_DISK = 3;
constexpr size_t TEXT_AFTER_MODEL = 4;

// The D static node feeds group A's node 0 rather than group D's, so A's node 0 hears from
// two static nodes and group D receives nothing; Server4 words its error like the static
// nodes do. Both are kept as the network has always behaved.
constexpr MobileNode::RelayRow RELAY_TABLE[] = {
    {"Server1", "Sending Data from Server1 to AMobileStaticNode",
     "GoogleEarthNet.AMobileStaticNode", "server not found", "DATA1"},
    {"Server2", "Sending Data from Server2 to BMobileStaticNode",
     "GoogleEarthNet.BMobileStaticNode", "server not found", "DATA2"},
    {"Server3", "Sending Data from Server3 to CMobileStaticNode",
     "GoogleEarthNet.CMobileStaticNode", "server not found", "DATA3"},
    {"Server4", "Sending Data from Server4 to DMobileStaticNode",
     "GoogleEarthNet.DMobileStaticNode", "Node not found", "DATA4"},
    {"DMobileStaticNode", "Sending Data from DMobileStaticNode to Clusterhead",
     "GoogleEarthNet.AMobile[0]", "Node not found", "DATA4"},
    {"CMobileStaticNode", "Sending Data from CMobileStaticNode to Clusterhead",
     "GoogleEarthNet.CMobile[0]", "Node not found", "DATA3"},
    {"BMobileStaticNode", "Sending Data from BMobileStaticNode to Clusterhead",
     "GoogleEarthNet.BMobile[0]", "Node not found", "DATA2"},
    {"AMobileStaticNode", "Sending Data from AMobileStaticNode to Clusterhead",
     "GoogleEarthNet.AMobile[0]", "Node not found", "DATA1"},
};

const MobileNode::RelayRow* relayRowFor(const char* moduleName) {
    for (const MobileNode::RelayRow& row : RELAY_TABLE)
        if (std::strcmp(moduleName, row.sender) == 0) return &row;
    return nullptr;
}

// Truncation toward zero that saturates instead of overflowing (NaN gives 0).
template <typename T>
T truncated(double value) {
    constexpr double upper = static_cast<double>(std::numeric_limits<T>::max());
    constexpr double lower = static_cast<double>(std::numeric_limits<T>::min());
    if (std::isnan(value)) return 0;
    if (value >= upper) return std::numeric_limits<T>::max();
    if (value <= lower) return std::numeric_limits<T>::min();
    return static_cast<T>(value);
}

// fmod(h, 360) for the usual h in [0, 720) without the library call: there, subtracting 360
// is exact (the two are within a factor of two), so the result is the same to the bit.
double turnedIntoCircle(double h) {
    if (h >= 0 && h < FULL_TURN) return h;
    if (h >= FULL_TURN && h < 2 * FULL_TURN) return h - FULL_TURN;
    return std::fmod(h, FULL_TURN);
}

cEnvir& modelLog() {
    return *cSimulation::getActiveEnvir();
}

}  // namespace

REGISTER_MODULE_TYPE(MobileNode)

MobileNode::~MobileNode() {
    cancelAndDelete(moveTimer);
}

void MobileNode::initialize() {
    cModule* network = cSimulation::getActiveSimulation()->getSystemModule();
    noofhostsinA = network->par("noofhostsinA").intValue();
    placeInitially();
    timeStep = par("timeStep").doubleValue();
    checkTimeStep();
    isClusterHead = false;
    showPosition();
    playgroundLat = network->par("playgroundLatitude").doubleValue();
    playgroundLon = network->par("playgroundLongitude").doubleValue();
    playgroundHeight = network->par("playgroundHeight").doubleValue();
    playgroundWidth = network->par("playgroundWidth").doubleValue();
    checkPlayground(network->getFullPath());
    playgroundLatCosine = KmlUtil::latitudeCosine(playgroundLat);
    readParameters();
    chooseColor();
    KmlHttpServer::getInstance()->addKmlFragmentProvider(this);
    ChannelController::getInstance()->addMobileNode(this);
    writeGroupRow();
    prepareElection();
    prepareFragmentTexts();
    relayRow = relayRowFor(getName());
    moveTimer = new cMessage(MOVE_TIMER_NAME, 0);
    scheduleAt(simTime(), moveTimer);
}

void MobileNode::placeInitially() {
    x = par("startX").doubleValue();
    y = par("startY").doubleValue();
    heading = dblrand() * FULL_TURN;
}

void MobileNode::checkTimeStep() {
    // The error line names the module. Each step schedules the next one timeStep later: a step that
    // does not advance time (zero, negative, or below the resolution of simulation time) would
    // repeat this node's step forever at one instant.
    if (!(timeStep > 0)) error("timeStep must be greater than 0, but is %g", timeStep);
    stepDuration = SimTime(timeStep);
    if (stepDuration.isZero())
        error("timeStep must be at least one unit of simulation time (1e%d s), but is %g",
              SimTime::getScaleExp(), timeStep);
}

void MobileNode::readParameters() {
    trailLength = par("trailLength").unsignedValue();
    modelURL = par("modelURL").stdstringValue();
    modelScale = par("modelScale").doubleValue();
    showTxRange = par("showTxRange").boolValue();
    speed = readSpeed();
    txRange = par("txRange").doubleValue();
    color = par("color").stdstringValue();
    checkParameters();
}

void MobileNode::checkPlayground(const std::string& network) {
    ParameterRange::requireWithin("playgroundLatitude of " + network, playgroundLat, -MAX_LATITUDE,
                                  MAX_LATITUDE);
    ParameterRange::requireWithin("playgroundLongitude of " + network, playgroundLon,
                                  -MAX_LONGITUDE, MAX_LONGITUDE);
    ParameterRange::requireAbove("playgroundWidth of " + network, playgroundWidth, 0);
    ParameterRange::requireAbove("playgroundHeight of " + network, playgroundHeight, 0);
}

void MobileNode::checkParameters() {
    ParameterRange::requireAbove("modelScale", modelScale, 0);
    ParameterRange::requireAtLeast("speed", speed, 0);
    ParameterRange::requireAtLeast("txRange", txRange, 0);
}

double MobileNode::readSpeed() {
    return par("speed").doubleValue();
}

void MobileNode::chooseColor() {
    if (!color.empty()) return;
    double hue = dblrand();
    double red = 0;
    double green = 0;
    double blue = 0;
    KmlUtil::hsbToRgb(hue, 1.0, 1.0, red, green, blue);
    char text[COLOR_TEXT_SIZE];
    std::snprintf(text, sizeof text, "%2.2x%2.2x%2.2x",
                  static_cast<unsigned>(truncated<int>(blue * COLOR_COMPONENT_MAX)),
                  static_cast<unsigned>(truncated<int>(green * COLOR_COMPONENT_MAX)),
                  static_cast<unsigned>(truncated<int>(red * COLOR_COMPONENT_MAX)));
    color = text;
}

void MobileNode::writeGroupRow() {
    GroupTable* table = groupTableFor(getName());
    // The tables have room for indices 0 to 19 only; a larger group runs on without a row.
    if (!table || getIndex() < 0 || getIndex() >= maxnode) return;
    int* row = (*table)[getIndex()];
    row[GROUP_COLUMN_X] = truncated<int>(x);
    row[GROUP_COLUMN_Y] = truncated<int>(y);
    row[GROUP_COLUMN_ID] = getId();
}

void MobileNode::prepareElection() {
    cEnvir* env = cSimulation::getActiveEnvir();
    cConfiguration* config = env ? env->getConfig() : nullptr;
    if (!config) return;
    std::string electionNode = config->getAsString(CFGID_CLUSTER_HEAD_ELECTION_NODE, "");
    if (electionNode.empty()) return;
    cModule* target = cSimulation::getActiveSimulation()->getModuleByPath(electionNode.c_str());
    if (!dynamic_cast<MobileNode*>(target))
        error("cluster-head-election-node: there is no MobileNode with the path \"%s\"",
              electionNode.c_str());
    electionPending = target == this;
}

// The fixed texts are built twice: with the node's index, name and colour, and with marks in
// their place, so that nodes whose texts differ only there share one copy of them.
void MobileNode::prepareFragmentTexts() {
    const std::string idx = std::to_string(getIndex());
    fullName = getFullName();
    diskOffsets = KmlUtil::DiskOffsets::shared(static_cast<float>(txRange));
    const FolderTexts::Texts texts = fixedTexts(idx, fullName, color);
    const FolderTexts::Parts& marks = FolderTexts::MARKS;
    const FolderTexts::Texts marked = fixedTexts(marks[0], marks[1], marks[2]);
    FolderTexts::Parts parts;
    KmlUtil::appendEscaped(parts[0], idx.c_str());
    KmlUtil::appendEscaped(parts[1], fullName.c_str());
    KmlUtil::appendEscaped(parts[2], color.c_str());
    folderTexts = FolderTexts::forNode(marked, texts, parts, ownTexts);
    snapshotTextCurrent = false;
}

FolderTexts::Texts MobileNode::fixedTexts(const std::string& idx, const std::string& name,
                                          const std::string& nodeColor) const {
    const std::string folderId = "folder_" + idx;
    const std::string placemarkId = "placemark_" + idx;
    const std::string trailId = "trail_" + idx;
    const std::string diskId = "disk_" + idx;
    const std::string modelId = "model_" + idx;
    const std::string trailColor = TRAIL_ALPHA + nodeColor;
    const std::string diskColor = DISK_ALPHA + nodeColor;
    std::string emptyTrail;
    KmlUtil::appendLineString(emptyTrail, trailId.c_str(), {}, TRAIL_NAME, nullptr,
                              trailColor.c_str());
    size_t split = emptyTrail.rfind(COORDINATES_END);
    const bool hasTrail = trailLength != 0;
    const bool hasModel = !modelURL.empty();
    FolderTexts::Texts texts;
    auto& [beforePosition, afterPosition, afterTrail, afterDisk, afterModel] = texts;
    KmlUtil::appendFolderHeader(beforePosition, folderId.c_str(), name.c_str(), nullptr);
    KmlUtil::appendPlacemarkHead(beforePosition, placemarkId.c_str(), name.c_str(), nullptr);
    KmlUtil::appendPlacemarkTail(afterPosition, static_cast<float>(2 * modelScale));
    if (hasTrail) afterPosition += emptyTrail.substr(0, split);
    if (hasTrail) afterTrail = emptyTrail.substr(split);
    if (showTxRange)
        KmlUtil::appendDiskHead(afterTrail, diskId.c_str(), DISK_NAME, nullptr, diskColor.c_str());
    if (showTxRange) KmlUtil::appendDiskTail(afterDisk);
    if (hasModel) KmlUtil::appendModelHead(afterDisk, modelId.c_str(), MODEL_NAME, nullptr);
    if (hasModel)
        KmlUtil::appendModelTail(afterModel, static_cast<float>(modelScale), modelURL.c_str());
    afterModel += FOLDER_END;
    return texts;
}

void MobileNode::showPosition() {
    cDisplayString& display = getDisplayString();
    // A node off the playground has no place in the window either.
    if (!isOnPlayground()) {
        display.setTagArg("p", 0, "");
        display.setTagArg("p", 1, "");
        return;
    }
    display.setTagArgs("p", {truncated<long>(x), truncated<long>(y)});
}

void MobileNode::handleMessage(cMessage* msg) {
    // A relay message is ours now and goes when this step is done, even if the step fails.
    std::unique_ptr<cMessage> received(msg == moveTimer ? nullptr : msg);
    if (electionPending) {
        electionPending = false;
        findClusterHead();
    }
    move();
    if (isOnPlayground()) extendTrail();
    showPosition();
    snapshotTextCurrent = false;
    relay();
    if (msg == moveTimer) scheduleAt(simTime() + stepDuration, moveTimer);
}

void MobileNode::move() {
    heading += (dblrand() - 0.5) * TURN_RANGE_PER_SECOND * timeStep;
    heading = turnedIntoCircle(heading + FULL_TURN);
    double vx = std::sin(heading * PI / HALF_TURN) * speed;
    double vy = -std::cos(heading * PI / HALF_TURN) * speed;
    x += timeStep * vx;
    y += timeStep * vy;
    // Reflections leave the heading outside [0, 360) at times; the next turn brings it back.
    if (x < 0) {
        x = 0;
        heading = FULL_TURN - heading;
    }
    if (x > playgroundWidth) {
        x = playgroundWidth;
        heading = FULL_TURN - heading;
    }
    if (y < 0) {
        y = 0;
        heading = HALF_TURN - heading;
    }
    if (y > playgroundHeight) {
        y = playgroundHeight;
        heading = HALF_TURN - heading;
    }
}

void MobileNode::extendTrail() {
    if (trailLength == 0) return;
    const KmlUtil::Pt2D point(static_cast<float>(x2lon(x)), static_cast<float>(y2lat(y)));
    if (trail.size() < trailLength)
        trail.push_back(point);
    else
        trail[trailPointsAdded % trailLength] = point;
    ++trailPointsAdded;
}

// The trail's text is brought up to date only when a folder is written, so a run that nobody
// watches formats no trail: the points that left the trail lose their text, the points that
// joined it since get theirs, each formatted once. The lost text is cut once it outweighs
// the live text: amortised, a few characters moved per point.
void MobileNode::updateTrailText() {
    const size_t first = trailPointsAdded - trail.size();
    // The sizes' ring grows with the trail's.
    trailTextSizes.resize(trail.size());
    if (trailTextEnd < first) {
        trailPoints.clear();
        trailTextStart = 0;
        trailTextFirst = trailTextEnd = first;
    }
    // Every point that left the text has its size still: the point that takes its place in
    // the ring of sizes joins the text only after it.
    for (; trailTextFirst < first; ++trailTextFirst)
        trailTextStart += trailTextSizes[trailTextFirst % trailLength];
    if (trailTextStart > trailPoints.size() - trailTextStart) {
        trailPoints.erase(0, trailTextStart);
        trailTextStart = 0;
    }
    for (; trailTextEnd < trailPointsAdded; ++trailTextEnd) {
        // "lon,lat " put together first and appended at once.
        const KmlUtil::PointText point(trail[trailTextEnd % trailLength]);
        char text[sizeof point.text + 1];
        std::memcpy(text, point.text, point.size);
        text[point.size] = ' ';
        trailPoints.append(text, point.size + 1);
        static_assert(sizeof text <= UINT8_MAX);
        trailTextSizes[trailTextEnd % trailLength] = static_cast<uint8_t>(point.size + 1);
    }
}

void MobileNode::relay() {
    if (!relayRow) return;
    modelLog() << relayRow->text;
    bubble(relayRow->text);
    Node = cSimulation::getActiveSimulation()->getModuleByPath(relayRow->target);
    if (!Node) error("%s", relayRow->missingTargetError);
    cGate* in = Node->gate("in");
    sendDirect(new cMessage(relayRow->messageName, 0), in);
    ++relayMessagesSent;
}

void MobileNode::findClusterHead() {
    int max = 0;
    int index = -1;
    modelLog() << "Calculating Cluster Head";
    if (std::strcmp(getName(), "AMobile") == 0) {
        for (int i = 0; i < maxnode; ++i) {
            int id = AMobileNode[i][GROUP_COLUMN_ID];
            modelLog() << i << "-" << id << "\n";
            if (id > max) {
                max = id;
                index = i;
            }
        }
    }
    modelLog() << "AMobile[" << index << "]"
               << "is the cluster head"
               << "with ID" << max;
}

std::string MobileNode::getKmlFragment() {
    std::string fragment;
    buildFragment(fragment);
    return fragment;
}

void MobileNode::appendKmlFragment(std::string& out) {
    buildFragment(out);
}

// A folder that changed is written straight into the document: no copy of it is kept.
void MobileNode::appendToSnapshot(SnapshotDocument& document) {
    document.appendKept(snapshotPlace, snapshotTextCurrent,
                        [this](std::string& out) { buildFragment(out); });
    snapshotTextCurrent = true;
}

// The fixed texts between the numbers that change, and those numbers.
void MobileNode::buildFragment(std::string& fragment) {
    updateTrailText();
    auto lon = static_cast<float>(x2lon(x));
    auto lat = static_cast<float>(y2lat(y));
    const FolderTexts& fixed = *folderTexts;
    fixed.append(fragment, TEXT_BEFORE_POSITION, ownTexts);
    fragment += KmlUtil::PointText(KmlUtil::Pt2D(lon, lat)).view();
    fixed.append(fragment, TEXT_AFTER_POSITION, ownTexts);
    fragment.append(trailPoints, trailTextStart);
    fixed.append(fragment, TEXT_AFTER_TRAIL, ownTexts);
    if (showTxRange) KmlUtil::appendDiskCorners(fragment, lon, lat, *diskOffsets);
    fixed.append(fragment, TEXT_AFTER_DISK, ownTexts);
    if (!modelURL.empty())
        KmlUtil::appendModelPlacing(
            fragment, lon, lat,
            static_cast<float>(std::fmod(heading + MODEL_HEADING_OFFSET, FULL_TURN)));
    fixed.append(fragment, TEXT_AFTER_MODEL, ownTexts);
}

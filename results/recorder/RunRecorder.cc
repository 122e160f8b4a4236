// The recorder module: samples the nodes and their links into the run database.
#include "results/recorder/RunRecorder.h"

#include <cmath>
#include <string_view>

#include "model/KmlUtil.h"
#include "results/UtcTime.h"
#include "sim/Registration.h"
#include "sim/cConfigOption.h"
#include "sim/cConfiguration.h"
#include "sim/cEnvir.h"

REGISTER_MODULE_TYPE(RunRecorder)

REGISTER_GLOBAL_CONFIG_OPTION(CFGID_RECORD_RUN_ID, "record-run-id", CFG_INT, nullptr,
                              "The id the run takes in its record file (0 or more); refused "
                              "when the file already holds a run with that id. Unset: the next "
                              "free id.")

namespace {

// Simulated seconds between two commits: a killed run loses at most this much.
constexpr double COMMIT_PERIOD = 1.0;
// Bytes gathered before they go to the writer in one write, when no commit comes first.
constexpr size_t SEND_SIZE = 1 << 16;
constexpr const char* SAMPLE_TIMER_NAME = "record";
constexpr std::string_view SERVER_PREFIX = "Server";
constexpr std::string_view STATIC_SUFFIX = "StaticNode";
constexpr std::string_view GROUP_STEM = "Mobile";
constexpr char FIRST_GROUP = 'A';
constexpr char LAST_GROUP = 'D';

// Seconds as the nearest double: a time divided by its unit's count per second, rather than
// multiplied by the unit, gives 0.2 for 0.2 s.
double secondsOf(SimTime time) {
    return static_cast<double>(time.raw()) / std::pow(10.0, -SimTime::getScaleExp());
}

const char* kindOf(std::string_view name) {
    if (name.starts_with(SERVER_PREFIX)) return "server";
    if (name.ends_with(STATIC_SUFFIX)) return "static";
    return "mobile";
}

// "AMobile" and "AMobileStaticNode" belong to group A; servers and others to none.
std::string groupOf(std::string_view name) {
    if (name.size() > GROUP_STEM.size() && name[0] >= FIRST_GROUP && name[0] <= LAST_GROUP &&
        name.substr(1).starts_with(GROUP_STEM))
        return std::string(1, name[0]);
    return "";
}

const char* endReasonText(cRunEndListener::RunEnd how) {
    switch (how) {
        case cRunEndListener::RunEnd::LIMIT:
            return "limit";
        case cRunEndListener::RunEnd::STOPPED:
            return "stopped";
        case cRunEndListener::RunEnd::ERROR:
            break;
    }
    return "error";
}

}  // namespace

RunRecorder::~RunRecorder() {
    cancelAndDelete(sampleTimer);
    if (cSimulation* sim = getSimulation()) sim->removeRunEndListener(this);
}

void RunRecorder::initialize() {
    double seconds = par("interval").doubleValue();
    interval = SimTime(seconds);
    if (!(seconds > 0) || interval.isZero())
        error("record-interval must be a positive time, but is %g", seconds);
    wallStart = std::chrono::steady_clock::now();
    findNodes();
    startWriter();
    getSimulation()->addRunEndListener(this);
    sampleTimer = new cMessage(SAMPLE_TIMER_NAME, 0);
    // Initialised after the network, so this sample follows the nodes' own steps at t = 0.
    scheduleAt(simTime(), sampleTimer);
}

void RunRecorder::startWriter() {
    RunDatabase::RunInfo info;
    info.network = par("network").stdstringValue();
    info.config = par("config").stdstringValue();
    info.seed = par("seed").longValue();
    info.startedAt = UtcTime::now();
    info.recordInterval = par("interval").doubleValue();
    info.scheduler = getSimulation()->getScheduler()->getClassName();
    info.id = runIdAskedFor();
    readPlayground(info);
    writer = std::make_unique<WriterProcess>(par("file").stdstringValue());
    encoder.start(info);
    for (const Node& node : nodes) {
        auto* module = dynamic_cast<cModule*>(node.source);
        encoder.node({node.id, module->getFullPath(), groupOf(module->getName()),
                      kindOf(module->getName()), node.source->getColor()});
    }
    std::vector<IMobileNode*> sources;
    for (const Node& node : nodes) sources.push_back(node.source);
    connectivity = std::make_unique<ConnectivityRecorder>(
        encoder, sources, getSimulation()->getSystemModule()->getFullPath());
    encoder.ready();
    send();
    // The run's row and nodes are in the database before the first event.
    writer->awaitReady();
}

std::optional<int64_t> RunRecorder::runIdAskedFor() {
    cEnvir* envir = getSimulation()->getEnvir();
    cConfiguration* config = envir ? envir->getConfig() : nullptr;
    if (!config || !config->getConfigValue(CFGID_RECORD_RUN_ID->getName())) return std::nullopt;
    long id = config->getAsInt(CFGID_RECORD_RUN_ID);
    if (id < 0) error("record-run-id must be 0 or more, not %ld", id);
    return id;
}

void RunRecorder::send() {
    writer->send(encoder.bytes());
    encoder.clear();
}

void RunRecorder::sendIfFull() {
    if (encoder.bytes().size() >= SEND_SIZE) send();
}

void RunRecorder::readPlayground(RunDatabase::RunInfo& info) {
    cModule* network = getSimulation()->getSystemModule();
    auto value = [network](const char* name) -> std::optional<double> {
        if (!network || !network->hasPar(name)) return std::nullopt;
        return network->par(name).doubleValue();
    };
    info.latitude = value("playgroundLatitude");
    info.longitude = value("playgroundLongitude");
    info.width = value("playgroundWidth");
    info.height = value("playgroundHeight");
    hasPlayground = info.latitude && info.longitude;
    playgroundLat = info.latitude.value_or(0);
    playgroundLon = info.longitude.value_or(0);
}

// Every module that is a node, in id order: the order in which the nodes register with the
// channel controller, so its range rule (the earlier node's range decides) applies alike.
void RunRecorder::findNodes() {
    cSimulation* sim = getSimulation();
    for (int id = 1; id <= sim->getLastModuleId(); ++id)
        if (auto* node = dynamic_cast<IMobileNode*>(sim->getModule(id)))
            nodes.push_back({id, node});
}

void RunRecorder::handleMessage(cMessage* msg) {
    if (msg != sampleTimer) {
        delete msg;
        error("This module does not handle messages");
    }
    // Events of this instant still to come (nodes whose step was scheduled after this timer)
    // go first: every sample shows the positions after all the steps at its time.
    cMessage* next = getSimulation()->getFES().peekFirst();
    if (next && next->getArrivalTime() == simTime()) {
        scheduleAt(simTime(), sampleTimer);
        return;
    }
    sample();
    scheduleAt(simTime() + interval, sampleTimer);
}

void RunRecorder::sample() {
    double t = secondsOf(simTime());
    recordPositions(t);
    recordLinks(t);
    if (t - lastCommit >= COMMIT_PERIOD) {
        encoder.commit(progress());
        send();
        lastCommit = t;
    }
    sendIfFull();
}

// Longitude and latitude as the snapshot computes them for a node's placemark.
std::optional<double> RunRecorder::lonOf(double x) const {
    if (!hasPlayground) return std::nullopt;
    return KmlUtil::x2lon(playgroundLat, playgroundLon, x);
}

std::optional<double> RunRecorder::latOf(double y) const {
    if (!hasPlayground) return std::nullopt;
    return KmlUtil::y2lat(playgroundLat, y);
}

void RunRecorder::recordPositions(double t) {
    values.clear();
    for (const Node& node : nodes) {
        double x = node.source->getX();
        double y = node.source->getY();
        values.push_back(x);
        values.push_back(y);
        if (hasPlayground) {
            values.push_back(*lonOf(x));
            values.push_back(*latOf(y));
        }
    }
    encoder.sample(t, hasPlayground, values);
}

// The graph as the channel controller draws it; a link's row opens when the pair connects
// and gets its end when it disconnects.
void RunRecorder::recordLinks(double t) {
    samples.clear();
    for (const Node& node : nodes) samples.push_back(ChannelController::sampleOf(*node.source));
    ChannelController::findConnectedPairs(samples, pairs);
    connectivity->sample(t, pairs);
    current.clear();
    // The pairs come as i < j, ordered by i then j, and the nodes are in id order: the links
    // are therefore ordered and each has a < b, as the merge below needs.
    for (const auto& [i, j] : pairs)
        current.emplace_back(nodes[static_cast<size_t>(i)].id, nodes[static_cast<size_t>(j)].id);
    stillOpen.clear();
    auto next = current.begin();
    for (const Link& link : open) {
        for (; next != current.end() && *next < link; ++next) {
            encoder.linkUp(next->first, next->second, t);
            stillOpen.push_back(*next);
        }
        if (next != current.end() && *next == link) {
            stillOpen.push_back(link);
            ++next;
        } else {
            encoder.linkDown(link.first, link.second, t);
        }
    }
    for (; next != current.end(); ++next) {
        encoder.linkUp(next->first, next->second, t);
        stillOpen.push_back(*next);
    }
    open.swap(stillOpen);
}

RunDatabase::Progress RunRecorder::progress() const {
    double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return {secondsOf(simTime()), getSimulation()->getEventNumber(), wall};
}

void RunRecorder::runEnded(RunEnd how) {
    if (!writer || !writer->isRunning()) return;
    connectivity->finish(secondsOf(simTime()));
    encoder.finish(progress(), UtcTime::now(), endReasonText(how));
    send();
    // The database is complete before the program goes on to its end.
    writer->finish();
    for (const std::string& line : connectivity->getSummaryLines())
        cSimulation::getActiveEnvir()->summaryLine(line);
}

// The trace-following node: where the trace puts it at each step, on the playground only while
// the trace has it.
#include "model/TraceMobileNode.h"

#include <cmath>

#include "trace/TraceError.h"
#include "trace/TraceStream.h"

// Moves a node along its track in a trace and keeps its registrations in step with whether the
// trace has it at the moment. openTrace() settles the track, its time span and the projection;
// followTrace() then turns the current simulation time into x, y and heading and reports presence.
// move() repeats this at each step and registers or withdraws the node only when presence changes.
// The stream, the projection and the time span must be set before followTrace() runs, because it
// uses them unchecked.
REGISTER_MODULE_TYPE(TraceMobileNode)

namespace {

constexpr const char* TRACE_FILE_OPTION = "trace-file";
constexpr const char* STAY = "stay";
constexpr const char* LEAVE = "leave";
// Vehicles of SUMO leave the road when they arrive; ns-2 nodes stay where they stopped.
constexpr const char* BY_FORMAT = "auto";
constexpr double HALF_TURN = 180.0;
constexpr double PI = 3.141592653589793;

static_assert(TraceProjection::METRES_PER_DEGREE == KmlUtil::METRES_PER_DEGREE,
              "traces are projected with the degree length the model draws with");

}  // namespace

TraceMobileNode::~TraceMobileNode() = default;

void TraceMobileNode::initialize() {
    MobileNode::initialize();
    // MobileNode registers every node as it starts; one the trace does not have yet leaves.
    if (!onPlayground) leavePlayground();
}

// openTrace() has to come first, since followTrace() reads what it sets. The result is the
// presence that initialize() tests and that move() later compares with.
void TraceMobileNode::placeInitially() {
    openTrace();
    onPlayground = followTrace();
}

// The node's own parameter wins over the run's option, so single nodes can follow another trace.
// Without an environment or a configuration the name stays empty and ends in the same error as a
// missing option.
std::string TraceMobileNode::traceFileName() const {
    std::string name = const_cast<TraceMobileNode*>(this)->par("traceFile").stdstringValue();
    if (!name.empty()) return name;
    cEnvir* env = cSimulation::getActiveEnvir();
    cConfiguration* config = env ? env->getConfig() : nullptr;
    if (config) name = config->getFileNameValue(TRACE_FILE_OPTION);
    if (name.empty())
        error("traceFile is empty and no trace file is given (option %s)", TRACE_FILE_OPTION);
    return name;
}

void TraceMobileNode::openTrace() {
    std::string fileName = traceFileName();
    std::string id = par("traceNodeId").stdstringValue();
    timeOffset = par("timeOffset").doubleValue();
    std::string after = par("afterLastSample").stdstringValue();
    if (after != STAY && after != LEAVE && after != BY_FORMAT)
        error("afterLastSample must be \"%s\", \"%s\" or \"%s\", not \"%s\"", STAY, LEAVE,
              BY_FORMAT, after.c_str());
    stream = TraceStream::shared(fileName);
    const TraceSummary& summary = stream->getSummary();
    // With "auto" the format decides: an FCD trace makes the node leave, any other format lets it
    // stay.
    leavesAfterLastSample =
        after == LEAVE || (after == BY_FORMAT && summary.getFormat() == TraceReader::Format::FCD);
    const auto& nodes = summary.getNodes();
    // Without an id the node is the trace's node of its own index, in order of appearance.
    traceIndex = id.empty() ? (getIndex() < static_cast<int>(nodes.size()) ? getIndex() : -1)
                            : summary.indexOf(id);
    // Reached, for example, by the node of index 3 when the trace has 3 nodes, whose indices are 0
    // to 2.
    if (traceIndex < 0)
        throw TraceError(fileName, 0, id.empty() ? std::to_string(getIndex()) : id,
                         id.empty() ? "the trace has only " + std::to_string(nodes.size()) +
                                          " nodes, none of index " + std::to_string(getIndex())
                                    : "no such node in the trace (" + getFullPath() + ")");
    const TraceNodeSummary& node = nodes[static_cast<size_t>(traceIndex)];
    traceId = node.id;
    firstTime = node.firstTime;
    lastTime = node.lastTime;
    cModule* network = cSimulation::getActiveSimulation()->getSystemModule();
    // Each kind takes its origin from elsewhere: degrees from the network's geographic position,
    // playground coordinates from none, metres from the node's own parameters. A new kind needs
    // its own case, because followTrace() dereferences the projection without a check.
    switch (summary.getCoordinateKind()) {
        case TraceReader::CoordinateKind::DEGREES:
            projection.emplace(summary.getCoordinateKind(),
                               network->par("playgroundLongitude").doubleValue(),
                               network->par("playgroundLatitude").doubleValue());
            break;
        case TraceReader::CoordinateKind::PLAYGROUND:
            projection.emplace(summary.getCoordinateKind(), 0, 0);
            break;
        case TraceReader::CoordinateKind::METRES:
            projection.emplace(summary.getCoordinateKind(), par("traceOriginX").doubleValue(),
                               par("traceOriginY").doubleValue());
            break;
    }
}

void TraceMobileNode::move() {
    bool present = followTrace();
    if (present == onPlayground) return;
    // Set before the calls below, so that isOnPlayground() already gives the new state while they
    // run.
    onPlayground = present;
    if (present)
        enterPlayground();
    else
        leavePlayground();
}

bool TraceMobileNode::followTrace() {
    // With a timeOffset of 10, the sample at trace time 5 is reached at simulation time 15.
    double traceTime = simTime().dbl() - timeOffset;
    // Both ends of the span count as present. With samples from 5 to 20, time 20 is present, but
    // 20.1 only for a node that stays.
    bool present = traceTime >= firstTime && (traceTime <= lastTime || !leavesAfterLastSample);
    TraceTrack& track = stream->getTrack(traceIndex);
    if (!present) {
        // Before the first sample the track is left alone, as its samples are still to come.
        if (traceTime > lastTime) track.clear();  // gone for good
    } else {
        // After its last sample a staying node is at that sample, however its steps fall.
        stream->advanceTo(traceTime);
        TraceTrack::Position position;
        // Without a position, x, y and heading keep their last values, and a zero direction keeps
        // the heading. Subtracting the projected 0 takes the origin out of the direction, leaving
        // its scale and sign. A direction that projects to 3 in x and 0 in y gives atan2(3, 0), a
        // heading of 90 degrees.
        if (track.positionAt(traceTime, position)) {
            x = projection->toPlaygroundX(position.x);
            y = projection->toPlaygroundY(position.y);
            // The heading of the node's model: 0 is north (towards smaller y), clockwise.
            if (position.directionX != 0 || position.directionY != 0)
                heading = std::atan2(projection->toPlaygroundX(position.directionX) -
                                         projection->toPlaygroundX(0),
                                     projection->toPlaygroundY(0) -
                                         projection->toPlaygroundY(position.directionY)) *
                          HALF_TURN / PI;
        }
        // Done only after the position is read. Simulation time does not run backwards, so later
        // steps ask for this time or a later one.
        track.dropBefore(traceTime);
    }
    return present;
}

// The drawing and the connections are two separate registrations. Both must change together, or
// the node would be drawn without being connected, or the reverse.
void TraceMobileNode::enterPlayground() {
    KmlHttpServer::getInstance()->addKmlFragmentProvider(this);
    ChannelController::getInstance()->addMobileNode(this);
}

void TraceMobileNode::leavePlayground() {
    KmlHttpServer::getInstance()->removeKmlFragmentProvider(this);
    ChannelController::getInstance()->removeMobileNode(this);
}

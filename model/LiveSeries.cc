// The live run's connectivity series: the sample timer, the ring and the query of its readers.
#include "model/LiveSeries.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* TIMER_NAME = "seriesSample";
constexpr std::string_view SINCE_KEY = "since=";

// A whole, finite number, or nothing.
bool parseTime(std::string_view text, double& t) {
    std::string copy(text);
    if (copy.empty()) return false;
    char* end = nullptr;
    t = std::strtod(copy.c_str(), &end);
    return end == copy.c_str() + copy.size() && std::isfinite(t);
}

}  // namespace

LiveSeries::LiveSeries(cSimpleModule& module)
    : owner(module), ring(ConnectivityProbe::seriesNames(), CAPACITY) {}

LiveSeries::~LiveSeries() {
    if (timer) owner.cancelAndDelete(timer);
}

void LiveSeries::start() {
    try {
        controller = ChannelController::getInstance();
    } catch (const cRuntimeError&) {
        return;
    }
    timer = new cMessage(TIMER_NAME, 0);
    owner.scheduleAt(simTime(), timer);
}

bool LiveSeries::handle(cMessage* msg) {
    if (!timer || msg != timer) return false;
    takeSample();
    // Times are multiples of the interval, not sums of it, so they do not drift.
    owner.scheduleAt(SimTime(static_cast<double>(samplesTaken) * SAMPLE_INTERVAL), timer);
    return true;
}

void LiveSeries::takeSample() {
    ring.add(simTime().dbl(), probe.sample(*controller));
    ++samplesTaken;
}

bool LiveSeries::replyFor(std::string_view query, std::string& json) const {
    double since = -INFINITY;
    size_t start = 0;
    while (start < query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view item = query.substr(start, end - start);
        if (item.starts_with(SINCE_KEY) && !parseTime(item.substr(SINCE_KEY.size()), since))
            return false;
        start = end + 1;
    }
    json = ring.toJson(since);
    return true;
}

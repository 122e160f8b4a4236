// Writing the connectivity series and the end-of-run scalars of a recorded run.
#include "results/recorder/ConnectivityRecorder.h"

#include <cstdio>

#include "model/ConnectivityProbe.h"
#include "model/MobileNode.h"

namespace {

constexpr const char* RELAY_SENT = "sent";

std::string summaryLine(const std::string& name, const SeriesSummary::Result& r) {
    // snprintf cuts a longer line to 255 characters; the scalars are written separately and are
    // not affected.
    char text[256];
    std::snprintf(text, sizeof text,
                  "series %s: mean %.4g, min %.4g, max %.4g, time-weighted mean %.4g", name.c_str(),
                  r.mean, r.min, r.max, r.timeWeightedMean);
    return text;
}

}  // namespace

// `summaries` is sized from `names`, so the class must declare `names` first: members are
// initialised in declaration order. The names are sent once here, ahead of the samples, which
// carry only values.
ConnectivityRecorder::ConnectivityRecorder(RecordEncoder& records,
                                           const std::vector<IMobileNode*>& recorded,
                                           std::string networkName)
    : encoder(records),
      network(std::move(networkName)),
      nodes(recorded),
      names(ConnectivityProbe::seriesNames()),
      summaries(names.size()) {
    ConnectivityProbe::assignRoles(nodes, graph);
    encoder.seriesNames(names);
}

// Values and names are matched by position alone, so ConnectivityStats::compute() must return at
// least one value per name, in the order of ConnectivityProbe::seriesNames().
void ConnectivityRecorder::sample(double t, const std::vector<ChannelController::NodePair>& pairs) {
    // Only the links are replaced for each sample; the graph prepared by assignRoles() in the
    // constructor is reused.
    graph.links.assign(pairs.begin(), pairs.end());
    std::vector<double> values = ConnectivityStats::compute(graph);
    encoder.series(t, values);
    for (size_t k = 0; k < names.size(); ++k) summaries[k].add(t, values[k]);
}

void ConnectivityRecorder::finish(double endTime) {
    writeSeriesSummaries(endTime);
    // Computed by the writer from the link periods it holds.
    encoder.linkScalars(network);
    writeRelayCounts();
}

void ConnectivityRecorder::writeSeriesSummaries(double endTime) {
    // Starts afresh, so that a second call does not repeat the lines of the first.
    summaryLines.clear();
    for (size_t k = 0; k < names.size(); ++k) {
        SeriesSummary::Result r = summaries[k].result(endTime);
        // A series that was never sampled gets neither scalars nor a summary line, rather than
        // figures made from no data.
        if (r.samples == 0) continue;
        encoder.scalar(network, names[k] + ".mean", r.mean);
        encoder.scalar(network, names[k] + ".min", r.min);
        encoder.scalar(network, names[k] + ".max", r.max);
        encoder.scalar(network, names[k] + ".time_weighted_mean", r.timeWeightedMean);
        summaryLines.push_back(summaryLine(names[k], r));
    }
}

void ConnectivityRecorder::writeRelayCounts() {
    for (IMobileNode* node : nodes) {
        // The cast gives null for a node of another class, which is skipped like a mobile node
        // that is not a relay.
        auto* mobile = dynamic_cast<MobileNode*>(node);
        if (!mobile || !mobile->isRelayNode()) continue;
        // Filed under the node's own path, unlike the series figures, which go under the network's
        // name. Scalars are doubles, hence the cast of the count.
        encoder.scalar(mobile->getFullPath(), RELAY_SENT,
                       static_cast<double>(mobile->getRelayMessagesSent()));
    }
}

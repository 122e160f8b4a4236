// Writing the connectivity series and the end-of-run scalars of a recorded run.
#include "results/recorder/ConnectivityRecorder.h"

#include <cmath>
#include <cstdio>

#include "model/ConnectivityProbe.h"
#include "model/MobileNode.h"

namespace {

constexpr const char* INSERT_SERIES =
    "INSERT INTO series (run, name, t, value) VALUES (?, ?, ?, ?)";
constexpr const char* INSERT_SCALAR =
    "INSERT INTO scalar (run, module, name, value) VALUES (?, ?, ?, ?)";
// Every period that began counts as a link that came up; durations are those of the periods
// that also ended, a period still up at the end having no duration yet.
constexpr const char* LINK_COUNTS =
    "SELECT count(*), count(down), avg(down - up) FROM link WHERE run = ?";
constexpr const char* LINK_MEDIAN =
    "SELECT avg(d) FROM (SELECT down - up AS d FROM link WHERE run = ? AND down IS NOT NULL "
    "ORDER BY d LIMIT 2 - (? % 2) OFFSET (? - 1) / 2)";
constexpr const char* RELAY_SENT = "sent";

std::string summaryLine(const std::string& name, const SeriesSummary::Result& r) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "series %s: mean %.4g, min %.4g, max %.4g, time-weighted mean %.4g", name.c_str(),
                  r.mean, r.min, r.max, r.timeWeightedMean);
    return text;
}

}  // namespace

ConnectivityRecorder::ConnectivityRecorder(SqliteDatabase& database, int64_t runId,
                                           const std::vector<IMobileNode*>& recorded,
                                           std::string networkName)
    : db(database),
      run(runId),
      network(std::move(networkName)),
      nodes(recorded),
      names(ConnectivityProbe::seriesNames()),
      summaries(names.size()),
      insertSeries(db.prepare(INSERT_SERIES)),
      insertScalar(db.prepare(INSERT_SCALAR)) {
    ConnectivityProbe::assignRoles(nodes, graph);
}

void ConnectivityRecorder::sample(double t, const std::vector<ChannelController::NodePair>& pairs) {
    graph.links.assign(pairs.begin(), pairs.end());
    std::vector<double> values = ConnectivityStats::compute(graph);
    for (size_t k = 0; k < names.size(); ++k) {
        insertSeries.bind(1, run).bind(2, names[k]).bind(3, t);
        if (std::isnan(values[k]))
            insertSeries.bindNull(4);
        else
            insertSeries.bind(4, values[k]);
        insertSeries.run();
        summaries[k].add(t, values[k]);
    }
}

void ConnectivityRecorder::addScalar(const std::string& module, const std::string& name,
                                     double value) {
    insertScalar.bind(1, run).bind(2, module).bind(3, name);
    if (std::isnan(value))
        insertScalar.bindNull(4);
    else
        insertScalar.bind(4, value);
    insertScalar.run();
}

void ConnectivityRecorder::finish(double endTime) {
    writeSeriesSummaries(endTime);
    writeLinkStatistics();
    writeRelayCounts();
}

void ConnectivityRecorder::writeSeriesSummaries(double endTime) {
    summaryLines.clear();
    for (size_t k = 0; k < names.size(); ++k) {
        SeriesSummary::Result r = summaries[k].result(endTime);
        if (r.samples == 0) continue;
        addScalar(network, names[k] + ".mean", r.mean);
        addScalar(network, names[k] + ".min", r.min);
        addScalar(network, names[k] + ".max", r.max);
        addScalar(network, names[k] + ".time_weighted_mean", r.timeWeightedMean);
        summaryLines.push_back(summaryLine(names[k], r));
    }
}

void ConnectivityRecorder::writeLinkStatistics() {
    SqliteStatement counts = db.prepare(LINK_COUNTS);
    counts.bind(1, run);
    counts.step();
    int64_t cameUp = counts.columnInt(0);
    int64_t ended = counts.columnInt(1);
    double mean = counts.isNull(2) ? NAN : counts.columnDouble(2);
    double median = NAN;
    if (ended > 0) {
        SqliteStatement middle = db.prepare(LINK_MEDIAN);
        middle.bind(1, run).bind(2, ended).bind(3, ended);
        middle.step();
        median = middle.columnDouble(0);
    }
    addScalar(network, "links_up", static_cast<double>(cameUp));
    addScalar(network, "link_duration.mean", mean);
    addScalar(network, "link_duration.median", median);
}

void ConnectivityRecorder::writeRelayCounts() {
    for (IMobileNode* node : nodes) {
        auto* mobile = dynamic_cast<MobileNode*>(node);
        if (!mobile || !mobile->isRelayNode()) continue;
        addScalar(mobile->getFullPath(), RELAY_SENT,
                  static_cast<double>(mobile->getRelayMessagesSent()));
    }
}

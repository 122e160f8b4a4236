// The connectivity statistics of a recorded run: at every sample the series of the graph that
// the recorder's link table holds, as `series` rows; at the end of the run each series'
// summary, the link statistics and the relay nodes' message counts, as `scalar` rows. The rows
// go into the recorder's encoder, for its writer.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "model/ChannelController.h"
#include "results/RecordEncoder.h"
#include "stats/ConnectivityStats.h"
#include "stats/SeriesSummary.h"

class ConnectivityRecorder {
  public:
    // `nodes` in the order the recorder reads them; `network` names the run's scalars.
    ConnectivityRecorder(RecordEncoder& encoder, const std::vector<IMobileNode*>& nodes,
                         std::string network);

    // The series of the graph whose links are `pairs` (indices into the nodes) at time t.
    void sample(double t, const std::vector<ChannelController::NodePair>& pairs);
    // Writes the scalars of the run, which ended at `endTime`.
    void finish(double endTime);
    // One line per series: its name, mean, minimum, maximum and time-weighted mean, as of the
    // last finish().
    const std::vector<std::string>& getSummaryLines() const { return summaryLines; }

  private:
    void writeSeriesSummaries(double endTime);
    void writeRelayCounts();

    RecordEncoder& encoder;
    std::string network;
    std::vector<IMobileNode*> nodes;
    std::vector<std::string> names;
    ConnectivityGraph graph;
    std::vector<SeriesSummary> summaries;
    std::vector<std::string> summaryLines;
};

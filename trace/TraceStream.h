// A trace played forward in time for all of its nodes at once: one reader per file, each sample
// handed to its node's track as the replay's time gets near it, so a file of any size is held in
// memory only a little ahead of the replay. A trace that is not in time order (grouped by node)
// is read whole at the start, as compact samples.
#pragma once

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "trace/TraceReader.h"
#include "trace/TraceSummary.h"
#include "trace/TraceTrack.h"

class TraceStream {
  public:
    explicit TraceStream(const std::string& fileName);

    // The stream of this file that the nodes of a run share, made when the first asks for it.
    static std::shared_ptr<TraceStream> shared(const std::string& fileName);

    const TraceSummary& getSummary() const { return summary_; }
    // Reads on until every sample of every node up to `time` is in its track.
    void advanceTo(double time);
    TraceTrack& getTrack(int nodeIndex) { return tracks_[static_cast<size_t>(nodeIndex)]; }

  private:
    bool readOne();

    const TraceSummary& summary_;
    std::unique_ptr<TraceReader> reader_;
    std::vector<TraceTrack> tracks_;
    bool ended_ = false;
    double completeUpTo_ = -std::numeric_limits<double>::infinity();
};

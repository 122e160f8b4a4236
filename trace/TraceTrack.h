// The samples of one node that a replay still needs: the last one at or before the replay's
// time and those after it, with the position between them.
#pragma once

#include <deque>

#include "trace/TraceReader.h"

class TraceTrack {
  public:
    // Where a node is at one time, and the direction it moves in (0, 0 when it stands).
    struct Position {
        double x = 0;
        double y = 0;
        double directionX = 0;
        double directionY = 0;
    };

    // A sample after the others; it replaces a provisional last one.
    void add(const TraceSample& sample, bool provisional);
    // Moving linearly between samples; the first sample before it, the last one after it.
    // False when the track holds no sample.
    bool positionAt(double time, Position& position) const;
    // Forgets the samples that no time from `time` on needs.
    void dropBefore(double time);
    void clear() { samples_.clear(); }
    size_t size() const { return samples_.size(); }

  private:
    std::deque<TraceSample> samples_;
    bool lastProvisional_ = false;
};

// Linear movement between the samples of one node.
#include "trace/TraceTrack.h"

// Keeps one node's samples in a queue that grows at the back and is trimmed at the front; samples
// must be added in time order, as positionAt and dropBefore stop at the first later one.
void TraceTrack::add(const TraceSample& sample, bool provisional) {
    if (lastProvisional_) samples_.pop_back();
    samples_.push_back(sample);
    lastProvisional_ = provisional;
}

bool TraceTrack::positionAt(double time, Position& position) const {
    if (samples_.empty()) return false;
    size_t after = 0;
    while (after < samples_.size() && samples_[after].time <= time) ++after;
    if (after == 0 || after == samples_.size()) {
        const TraceSample& end = after == 0 ? samples_.front() : samples_.back();
        position = {end.x, end.y, 0, 0};
        return true;
    }
    const TraceSample& from = samples_[after - 1];
    const TraceSample& to = samples_[after];
    // from.time <= time < to.time holds here, so the divisor is above zero even when samples share
    // a time. Between x 0 at 10 and x 40 at 20, time 15 gives share 0.5 and x 20.
    double share = (time - from.time) / (to.time - from.time);
    position = {from.x + (to.x - from.x) * share, from.y + (to.y - from.y) * share, to.x - from.x,
                to.y - from.y};
    return true;
}

void TraceTrack::dropBefore(double time) {
    while (samples_.size() >= 2 && samples_[1].time <= time) samples_.pop_front();
}

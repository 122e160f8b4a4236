// Reading a trace just ahead of its replay and handing the samples to the nodes' tracks.
#include "trace/TraceStream.h"

#include <map>

#include "trace/TraceError.h"

TraceStream::TraceStream(const std::string& fileName)
    : summary_(TraceSummary::cached(fileName)),
      reader_(TraceReader::open(fileName)),
      tracks_(summary_.getNodes().size()) {
    if (!summary_.isTimeOrdered())
        while (readOne()) {
        }
}

std::shared_ptr<TraceStream> TraceStream::shared(const std::string& fileName) {
    // Only the event thread plays traces: no lock.
    static std::map<std::string, std::weak_ptr<TraceStream>> streams;
    std::weak_ptr<TraceStream>& slot = streams[fileName];
    std::shared_ptr<TraceStream> stream = slot.lock();
    if (!stream) {
        stream = std::make_shared<TraceStream>(fileName);
        slot = stream;
    }
    return stream;
}

void TraceStream::advanceTo(double time) {
    // Each node's next sample after `time` is in once a time later than `time` is complete.
    while (!ended_ && !(completeUpTo_ > time)) readOne();
}

bool TraceStream::readOne() {
    TraceRecord record;
    double frontier = reader_->frontier();
    if (ended_ || !reader_->next(record)) {
        ended_ = true;
        return false;
    }
    // In a file in time order, nothing still to come is earlier than the frontier: a time the
    // frontier has moved past is complete.
    if (reader_->frontier() > frontier) completeUpTo_ = frontier;
    int index = summary_.indexOf(record.nodeId);
    if (index < 0)
        throw TraceError(reader_->getFileName(), record.line, record.nodeId,
                         "the file changed while it was replayed");
    tracks_[static_cast<size_t>(index)].add(record.sample, record.provisional);
    return true;
}

// The summarising pass over a trace, and the per-process cache of its results.
#include "trace/TraceSummary.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "trace/TraceError.h"
#include "trace/TraceNumber.h"

namespace {

// Reads a trace once from start to end, collecting its nodes, extent and time span, and keeps the
// result per file name. cached compares the file's size and time stamp with those stored and calls
// scan only when they differ; scan feeds each record to add, which also checks the order of times.
struct CachedSummary {
    off_t size;
    struct timespec modified;
    TraceSummary summary;
};

bool sameFile(const CachedSummary& cached, const struct stat& status) {
    return cached.size == status.st_size && cached.modified.tv_sec == status.st_mtim.tv_sec &&
           cached.modified.tv_nsec == status.st_mtim.tv_nsec;
}

}  // namespace

TraceSummary TraceSummary::scan(const std::string& fileName) {
    TraceSummary summary;
    summary.fileName_ = fileName;
    summary.format_ = TraceReader::detectFormat(fileName);
    std::unique_ptr<TraceReader> reader = TraceReader::open(fileName);
    TraceRecord record;
    while (reader->next(record)) summary.add(record);
    // Asked only after the loop: the coordinate kind is known once a record is read, and the time
    // order once all are.
    summary.coordinates_ = reader->getCoordinateKind();
    summary.playground_ = reader->getPlayground();
    summary.timeOrdered_ = reader->isTimeOrdered();
    if (summary.sampleCount_ == 0) throw TraceError(fileName, 0, "", "the trace has no samples");
    return summary;
}

// The reference stays valid while other files are added, as map entries don't move; a rescan of
// the same name overwrites the summary in place.
const TraceSummary& TraceSummary::cached(const std::string& fileName) {
    // The event thread is the only caller: no lock.
    static std::map<std::string, CachedSummary> cache;
    struct stat status {};
    if (stat(fileName.c_str(), &status) != 0) scan(fileName);  // raises the error naming the file
    auto found = cache.find(fileName);
    if (found != cache.end() && sameFile(found->second, status)) return found->second.summary;
    TraceSummary summary = scan(fileName);
    // The status was taken before the scan, so a file modified during it no longer matches and is
    // scanned again on the next call.
    CachedSummary entry{status.st_size, status.st_mtim, std::move(summary)};
    return cache.insert_or_assign(fileName, std::move(entry)).first->second.summary;
}

int TraceSummary::indexOf(const std::string& id) const {
    auto found = indexById_.find(id);
    return found == indexById_.end() ? -1 : found->second;
}

void TraceSummary::add(const TraceRecord& record) {
    // Provisional samples are where a node may never get; only what is certain counts.
    if (record.provisional) return;
    const TraceSample& sample = record.sample;
    // The index is the size of nodes_ before the push, so map and vector stay in step: the first
    // node gets 0, the next 1. For a known id nothing is inserted and the old index is used.
    auto [entry, inserted] = indexById_.try_emplace(record.nodeId, static_cast<int>(nodes_.size()));
    if (inserted) nodes_.push_back({record.nodeId, sample.time, sample.time, 0});
    TraceNodeSummary& node = nodes_[static_cast<size_t>(entry->second)];
    // Compared per node, so a file grouped by node passes: node A at 5, then node B at 2. Equal
    // times pass too; A at 5, then A at 4 raises the error.
    if (sample.time < node.lastTime)
        throw TraceError(fileName_, record.line, record.nodeId,
                         "times go backwards: " + TraceNumber::format(sample.time) + " after " +
                             TraceNumber::format(node.lastTime));
    node.lastTime = sample.time;
    ++node.samples;
    ++sampleCount_;
    minX_ = std::min(minX_, sample.x);
    maxX_ = std::max(maxX_, sample.x);
    minY_ = std::min(minY_, sample.y);
    maxY_ = std::max(maxY_, sample.y);
    startTime_ = std::min(startTime_, sample.time);
    endTime_ = std::max(endTime_, sample.time);
}

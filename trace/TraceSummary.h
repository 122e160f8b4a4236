// What one pass over a trace tells: its nodes in order of first appearance with their first and
// last times, its extent, whether it is geographic and in time order. The pass also checks every
// line, so a trace that summarises is one that plays.
#pragma once

#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "trace/TraceReader.h"

struct TraceNodeSummary {
    std::string id;
    double firstTime = 0;
    double lastTime = 0;
    long samples = 0;
};

class TraceSummary {
  public:
    // Reads the whole file; a fault raises TraceError naming file, line and node, and so does a
    // trace without samples.
    static TraceSummary scan(const std::string& fileName);
    // The same, read once per process for as long as the file keeps its size and time stamp.
    static const TraceSummary& cached(const std::string& fileName);

    const std::string& getFileName() const { return fileName_; }
    TraceReader::Format getFormat() const { return format_; }
    const std::vector<TraceNodeSummary>& getNodes() const { return nodes_; }
    // The node's index in getNodes(), or -1.
    int indexOf(const std::string& id) const;
    bool isGeographic() const { return coordinates_ == TraceReader::CoordinateKind::DEGREES; }
    TraceReader::CoordinateKind getCoordinateKind() const { return coordinates_; }
    // The playground a recording was made on, when the trace is one.
    const std::optional<TraceReader::Playground>& getPlayground() const { return playground_; }
    bool isTimeOrdered() const { return timeOrdered_; }
    long getSampleCount() const { return sampleCount_; }
    double getMinX() const { return minX_; }
    double getMaxX() const { return maxX_; }
    double getMinY() const { return minY_; }
    double getMaxY() const { return maxY_; }
    double getStartTime() const { return startTime_; }
    double getEndTime() const { return endTime_; }

  private:
    void add(const TraceRecord& record);

    std::string fileName_;
    TraceReader::Format format_ = TraceReader::Format::FCD;
    std::vector<TraceNodeSummary> nodes_;
    std::unordered_map<std::string, int> indexById_;
    TraceReader::CoordinateKind coordinates_ = TraceReader::CoordinateKind::METRES;
    std::optional<TraceReader::Playground> playground_;
    bool timeOrdered_ = true;
    long sampleCount_ = 0;
    double minX_ = std::numeric_limits<double>::infinity();
    double maxX_ = -std::numeric_limits<double>::infinity();
    double minY_ = std::numeric_limits<double>::infinity();
    double maxY_ = -std::numeric_limits<double>::infinity();
    double startTime_ = std::numeric_limits<double>::infinity();
    double endTime_ = -std::numeric_limits<double>::infinity();
};

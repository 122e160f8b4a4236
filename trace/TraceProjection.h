// From a trace's coordinates to playground metres: x east and y south of the playground's
// north-west corner. Metric traces (y north) are shifted and flipped; geographic ones are the
// exact inverse of the model's own metres-to-degrees conversion, so a node is drawn where the
// trace puts it; our own recordings are playground metres already.
#pragma once

#include "trace/TraceSummary.h"

class TraceProjection {
  public:
    // The length of a degree of latitude the model draws with.
    static constexpr double METRES_PER_DEGREE = 111111.0;

    // originX, originY: the trace coordinates of the playground's north-west corner (for a
    // geographic trace its longitude and latitude).
    TraceProjection(TraceReader::CoordinateKind kind, double originX, double originY);
    // The corner at the trace's own extent (its west and north edges); a recording's own.
    static TraceProjection ofExtent(const TraceSummary& summary);

    double toPlaygroundX(double x) const;
    double toPlaygroundY(double y) const;
    // The playground that holds the whole trace, in metres.
    double widthOf(const TraceSummary& summary) const;
    double heightOf(const TraceSummary& summary) const;

  private:
    TraceReader::CoordinateKind kind_;
    double originX_;
    double originY_;
    double metresPerDegreeEast_;
};

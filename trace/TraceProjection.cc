// The projection of trace coordinates onto the playground.
#include "trace/TraceProjection.h"

#include <cmath>
#include <numbers>

namespace {

// Converts trace coordinates to playground metres by subtracting an origin, flipping y where it
// points north and scaling degrees. ofExtent picks the origin from a summary, and widthOf and
// heightOf run the summary's far edges through the same conversion unless the summary brings its
// own playground.
constexpr double HALF_TURN_DEGREES = 180.0;

}  // namespace

TraceProjection::TraceProjection(TraceReader::CoordinateKind kind, double originX, double originY)
    : kind_(kind),
      originX_(originX),
      originY_(originY),
      metresPerDegreeEast_(METRES_PER_DEGREE *
                           std::cos(std::fabs(originY / HALF_TURN_DEGREES * std::numbers::pi))) {}

TraceProjection TraceProjection::ofExtent(const TraceSummary& summary) {
    if (summary.getCoordinateKind() == TraceReader::CoordinateKind::PLAYGROUND)
        return TraceProjection(TraceReader::CoordinateKind::PLAYGROUND, 0, 0);
    return TraceProjection(summary.getCoordinateKind(), summary.getMinX(), summary.getMaxY());
}

double TraceProjection::toPlaygroundX(double x) const {
    if (kind_ == TraceReader::CoordinateKind::DEGREES) return (x - originX_) * metresPerDegreeEast_;
    return x - originX_;
}

double TraceProjection::toPlaygroundY(double y) const {
    switch (kind_) {
        case TraceReader::CoordinateKind::DEGREES:
            return (originY_ - y) * METRES_PER_DEGREE;
        case TraceReader::CoordinateKind::PLAYGROUND:
            return y - originY_;
        case TraceReader::CoordinateKind::METRES:
            break;
    }
    return originY_ - y;
}

double TraceProjection::widthOf(const TraceSummary& summary) const {
    if (summary.getPlayground()) return summary.getPlayground()->width;
    return toPlaygroundX(summary.getMaxX());
}

// The south edge is the largest y where y points south, but the smallest where it points north.
double TraceProjection::heightOf(const TraceSummary& summary) const {
    if (summary.getPlayground()) return summary.getPlayground()->height;
    if (kind_ == TraceReader::CoordinateKind::PLAYGROUND) return toPlaygroundY(summary.getMaxY());
    return toPlaygroundY(summary.getMinY());
}

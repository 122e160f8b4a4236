// The projection of trace coordinates onto the playground.
#include "trace/TraceProjection.h"

#include <cmath>
#include <numbers>

namespace {

constexpr double HALF_TURN_DEGREES = 180.0;

}  // namespace

TraceProjection::TraceProjection(bool geographic, double originX, double originY)
    : geographic_(geographic),
      originX_(originX),
      originY_(originY),
      metresPerDegreeEast_(METRES_PER_DEGREE *
                           std::cos(std::fabs(originY / HALF_TURN_DEGREES * std::numbers::pi))) {}

TraceProjection TraceProjection::ofExtent(const TraceSummary& summary) {
    return TraceProjection(summary.isGeographic(), summary.getMinX(), summary.getMaxY());
}

double TraceProjection::toPlaygroundX(double x) const {
    return geographic_ ? (x - originX_) * metresPerDegreeEast_ : x - originX_;
}

double TraceProjection::toPlaygroundY(double y) const {
    return geographic_ ? (originY_ - y) * METRES_PER_DEGREE : originY_ - y;
}

double TraceProjection::widthOf(const TraceSummary& summary) const {
    return toPlaygroundX(summary.getMaxX());
}

double TraceProjection::heightOf(const TraceSummary& summary) const {
    return toPlaygroundY(summary.getMinY());
}

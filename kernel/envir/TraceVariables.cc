// Summarising a trace into the variables of network expressions.
#include "envir/TraceVariables.h"

#include "trace/TraceProjection.h"
#include "trace/TraceSummary.h"

// Flattens a trace summary into named numbers for network expressions. The summary comes from a
// cache, and a projection built from its extent supplies the width and height, while the minimum
// and maximum coordinates are passed on unprojected. Yes-or-no facts become 1 or 0.
ExpressionEvaluator::Variables TraceVariables::of(const std::string& fileName) {
    const TraceSummary& summary = TraceSummary::cached(fileName);
    TraceProjection projection = TraceProjection::ofExtent(summary);
    // Where the playground's north-west corner is on Earth, when the trace knows it.
    bool hasCorner = summary.isGeographic() || summary.getPlayground().has_value();
    // A stated playground wins; otherwise a geographic trace gives its northern edge, the largest
    // Y. The final 0 means unknown, which traceHasCorner tells apart from a real 0.
    double latitude = summary.getPlayground() ? summary.getPlayground()->latitude
                                              : (summary.isGeographic() ? summary.getMaxY() : 0);
    // The same order of choice, with the western edge, the smallest X.
    double longitude = summary.getPlayground() ? summary.getPlayground()->longitude
                                               : (summary.isGeographic() ? summary.getMinX() : 0);
    return {
        {"traceNodes", static_cast<double>(summary.getNodes().size())},
        {"traceGeographic", summary.isGeographic() ? 1.0 : 0.0},
        {"traceMinX", summary.getMinX()},
        {"traceMaxX", summary.getMaxX()},
        {"traceMinY", summary.getMinY()},
        {"traceMaxY", summary.getMaxY()},
        {"traceWidth", projection.widthOf(summary)},
        {"traceHeight", projection.heightOf(summary)},
        {"traceHasCorner", hasCorner ? 1.0 : 0.0},
        {"traceLatitude", latitude},
        {"traceLongitude", longitude},
        {"traceStart", summary.getStartTime()},
        {"traceEnd", summary.getEndTime()},
    };
}

// Summarising a trace into the variables of network expressions.
#include "envir/TraceVariables.h"

#include "trace/TraceProjection.h"
#include "trace/TraceSummary.h"

ExpressionEvaluator::Variables TraceVariables::of(const std::string& fileName) {
    const TraceSummary& summary = TraceSummary::cached(fileName);
    TraceProjection projection = TraceProjection::ofExtent(summary);
    return {
        {"traceNodes", static_cast<double>(summary.getNodes().size())},
        {"traceGeographic", summary.isGeographic() ? 1.0 : 0.0},
        {"traceMinX", summary.getMinX()},
        {"traceMaxX", summary.getMaxX()},
        {"traceMinY", summary.getMinY()},
        {"traceMaxY", summary.getMaxY()},
        {"traceWidth", projection.widthOf(summary)},
        {"traceHeight", projection.heightOf(summary)},
        {"traceStart", summary.getStartTime()},
        {"traceEnd", summary.getEndTime()},
    };
}

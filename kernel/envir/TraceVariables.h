// The variables a network description's expressions see when a trace file is given: the number
// of nodes in the trace, its extent and time span, and the playground that holds it.
#pragma once

#include <string>

#include "envir/ExpressionEvaluator.h"

class TraceVariables {
  public:
    TraceVariables() = delete;

    // traceNodes, traceGeographic (1 or 0), traceMinX/MaxX/MinY/MaxY (the trace's own
    // coordinates), traceWidth/traceHeight (metres), traceHasCorner (1 when the trace places
    // itself on Earth) with traceLatitude/traceLongitude (the playground's north-west corner),
    // traceStart/traceEnd (seconds). Reads the whole trace once; a fault raises TraceError.
    static ExpressionEvaluator::Variables of(const std::string& fileName);
};

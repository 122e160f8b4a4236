// Trace errors, formatted as "FILE:LINE: node ID: TEXT".
#include "trace/TraceError.h"

// Builds the whole message before the base class is constructed, which works because format is
// static and touches no member; the parts are then kept separately for the getters.
TraceError::TraceError(const std::string& file, long line, const std::string& node,
                       const std::string& text)
    : std::runtime_error(format(file, line, node, text)), file_(file), line_(line), node_(node) {}

std::string TraceError::format(const std::string& file, long line, const std::string& node,
                               const std::string& text) {
    std::string result = file;
    if (line > 0) result += ":" + std::to_string(line);
    result += ": ";
    if (!node.empty()) result += "node " + node + ": ";
    return result + text;
}

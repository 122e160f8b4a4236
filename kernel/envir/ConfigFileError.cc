// Errors in configuration and network files, formatted as "FILE:LINE: TEXT".
#include "envir/ConfigFileError.h"

ConfigFileError::ConfigFileError(const std::string& file, int line, const std::string& text)
    : std::runtime_error(format(file, line, text)), file_(file), line_(line), text_(text) {}

std::string ConfigFileError::format(const std::string& file, int line, const std::string& text) {
    if (file.empty()) return text;
    if (line <= 0) return file + ": " + text;
    return file + ":" + std::to_string(line) + ": " + text;
}

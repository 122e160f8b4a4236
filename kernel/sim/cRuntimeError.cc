// The kernel's error type and the printf-style formatting it uses.
#include "sim/cRuntimeError.h"

#include <cstdio>
#include <vector>

std::string formatText(const char* format, va_list args) {
    if (!format) return std::string();
    va_list probe;
    va_copy(probe, args);
    int length = std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    if (length <= 0) return std::string();
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), static_cast<size_t>(length));
}

cRuntimeError::cRuntimeError(const char* format, ...) : std::runtime_error(std::string()) {
    va_list args;
    va_start(args, format);
    std::string text = formatText(format, args);
    va_end(args);
    // The text can only be formatted inside the body, so the base is assigned afterwards.
    static_cast<std::runtime_error&>(*this) = std::runtime_error(text);
}

cRuntimeError::cRuntimeError(const std::string& text) : std::runtime_error(text) {}

// Log text waiting for the next window refresh.
#include "gui/LogBuffer.h"

namespace {
constexpr size_t kMaxBytesPerChar = 4;
// Old text is cut away only when the buffer holds this many times what it must keep, so the
// cost of cutting is spread over many appends.
constexpr size_t kSlack = 2;

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Where the last `chars` characters of `text` begin; stray continuation bytes (no valid UTF-8)
// count as nothing, so the walk also stops after `maxBytes`.
size_t startOfLastChars(const std::string& text, size_t chars, size_t maxBytes) {
    size_t start = text.size();
    size_t limit = text.size() > maxBytes ? text.size() - maxBytes : 0;
    while (start > limit && chars > 0) {
        --start;
        if (!isContinuationByte(text[start])) --chars;
    }
    return start;
}
}  // namespace

LogBuffer::LogBuffer(size_t keepChars)
    : keepChars_(keepChars), maxBytes_(keepChars * kMaxBytesPerChar) {}

void LogBuffer::append(std::string_view text) {
    pending_.append(text);
    if (pending_.size() > kSlack * maxBytes_)
        pending_.erase(0, startOfLastChars(pending_, keepChars_, maxBytes_));
}

std::string LogBuffer::take() {
    std::string text;
    text.swap(pending_);
    text.erase(0, startOfLastChars(text, keepChars_, maxBytes_));
    return text;
}

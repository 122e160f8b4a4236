// Log text waiting for the next window refresh.
#include "gui/LogBuffer.h"

namespace {
constexpr size_t kMaxBytesPerChar = 4;

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
}  // namespace

LogBuffer::LogBuffer(size_t keepChars) : maxBytes_(keepChars * kMaxBytesPerChar) {}

void LogBuffer::append(std::string_view text) {
    if (text.size() >= maxBytes_) {
        pending_.assign(text.substr(text.size() - maxBytes_));
    } else {
        pending_.append(text);
    }
    if (pending_.size() > maxBytes_) dropOldest();
}

// Cuts at a character boundary, so the kept text does not start in the middle of a character.
void LogBuffer::dropOldest() {
    size_t cut = pending_.size() - maxBytes_;
    while (cut < pending_.size() && isContinuationByte(pending_[cut])) ++cut;
    pending_.erase(0, cut);
}

std::string LogBuffer::take() {
    std::string text;
    text.swap(pending_);
    return text;
}

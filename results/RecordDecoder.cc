// Reading recorder messages from a pipe or socket.
#include "results/RecordDecoder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "results/ResultsError.h"

namespace {
constexpr size_t READ_SIZE = 1 << 16;
// A string longer than this is a corrupt message, not a path or a name.
constexpr uint32_t MAX_TEXT = 1 << 20;
}  // namespace

bool RecordDecoder::fill() {
    if (begin_ > 0) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_));
        begin_ = 0;
    }
    size_t held = buffer_.size();
    buffer_.resize(held + READ_SIZE);
    ssize_t got;
    do {
        got = ::read(fd_, buffer_.data() + held, READ_SIZE);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw ResultsError(std::string("cannot read the recording: ") + strerror(errno));
    buffer_.resize(held + static_cast<size_t>(got));
    return got > 0;
}

bool RecordDecoder::read(void* into, size_t size) {
    bool first = true;
    while (buffer_.size() - begin_ < size) {
        bool atStart = first && buffer_.size() == begin_;
        if (!fill()) {
            if (atStart) return false;
            throw ResultsError("the recording ends in the middle of a message");
        }
        first = false;
    }
    std::memcpy(into, buffer_.data() + begin_, size);
    begin_ += size;
    return true;
}

std::optional<RecordMessage> RecordDecoder::next() {
    uint8_t type = 0;
    if (!read(&type, sizeof type)) return std::nullopt;
    return static_cast<RecordMessage>(type);
}

int64_t RecordDecoder::integer() {
    int64_t value = 0;
    if (!read(&value, sizeof value)) throw ResultsError("the recording ends in a message");
    return value;
}

double RecordDecoder::real() {
    double value = 0;
    if (!read(&value, sizeof value)) throw ResultsError("the recording ends in a message");
    return value;
}

std::optional<double> RecordDecoder::optionalReal() {
    uint8_t present = 0;
    if (!read(&present, sizeof present)) throw ResultsError("the recording ends in a message");
    if (!present) return std::nullopt;
    return real();
}

std::string RecordDecoder::text() {
    uint32_t length = 0;
    if (!read(&length, sizeof length)) throw ResultsError("the recording ends in a message");
    if (length > MAX_TEXT) throw ResultsError("the recording holds a corrupt message");
    std::string value(length, '\0');
    if (length > 0 && !read(value.data(), length))
        throw ResultsError("the recording ends in a message");
    return value;
}

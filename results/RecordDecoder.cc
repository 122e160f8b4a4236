// Reading recorder messages from a pipe.
#include "results/RecordDecoder.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "results/ResultsError.h"

namespace {
// Bytes asked for per read: the recorder's pipe holds about this much.
constexpr size_t READ_SIZE = 1 << 20;
// A string or a list of values longer than these is a corrupt message.
constexpr uint32_t MAX_TEXT = 1 << 20;
// At the limit a list takes 2^24 * 8 bytes, or 128 MiB.
constexpr int64_t MAX_VALUES = 1 << 24;
}  // namespace

// Keeps what is left unread at the front of the buffer, then reads behind it.
bool RecordDecoder::fill() {
    size_t held = end_ - begin_;
    // memmove, because the old and the new place of the unread bytes can overlap.
    if (begin_ > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, held);
    begin_ = 0;
    end_ = held;
    // Makes room for a full read behind the held bytes. The buffer grows but does not shrink, so
    // later fills mostly reuse it.
    if (buffer_.size() < held + READ_SIZE) buffer_.resize(held + READ_SIZE);
    ssize_t got;
    do {
        got = ::read(fd_, buffer_.data() + end_, READ_SIZE);
    } while (got < 0 && errno == EINTR);
    if (got < 0) throw ResultsError(std::string("cannot read the recording: ") + strerror(errno));
    end_ += static_cast<size_t>(got);
    // At the end of the input the held bytes stay in place, which lets read() tell a finished
    // input from a cut-off message.
    return got > 0;
}

bool RecordDecoder::read(void* into, size_t size) {
    bool atStart = begin_ == end_;
    // One fill may bring less than a field, as a pipe hands over what it has. If 8 bytes are
    // wanted, 3 arrive and the input then ends, the 3 are still held and the call throws instead
    // of returning false.
    while (end_ - begin_ < size) {
        if (!fill()) {
            if (atStart && begin_ == end_) return false;
            throw ResultsError("the recording ends in the middle of a message");
        }
    }
    std::memcpy(into, buffer_.data() + begin_, size);
    begin_ += size;
    return true;
}

// For everything after the type byte: the end of the input, normal in next(), is an error here.
void RecordDecoder::readField(void* into, size_t size) {
    if (!read(into, size)) throw ResultsError("the recording ends in the middle of a message");
}

std::optional<RecordMessage> RecordDecoder::next() {
    uint8_t type = 0;
    if (!read(&type, sizeof type)) return std::nullopt;
    return static_cast<RecordMessage>(type);
}

int64_t RecordDecoder::integer() {
    int64_t value = 0;
    readField(&value, sizeof value);
    return value;
}

double RecordDecoder::real() {
    double value = 0;
    readField(&value, sizeof value);
    return value;
}

// A missing value takes one byte in the input, a present one nine.
std::optional<double> RecordDecoder::optionalReal() {
    uint8_t present = 0;
    readField(&present, sizeof present);
    if (!present) return std::nullopt;
    return real();
}

std::optional<int64_t> RecordDecoder::optionalInteger() {
    uint8_t present = 0;
    readField(&present, sizeof present);
    if (!present) return std::nullopt;
    return integer();
}

std::string RecordDecoder::text() {
    uint32_t length = 0;
    readField(&length, sizeof length);
    // Checked before the string is allocated, so a corrupt length cannot ask for up to 4 GiB.
    if (length > MAX_TEXT) throw ResultsError("the recording holds a corrupt message");
    std::string value(length, '\0');
    if (length > 0) readField(value.data(), length);
    return value;
}

void RecordDecoder::reals(std::vector<double>& values) {
    int64_t count = integer();
    if (count < 0 || count > MAX_VALUES)
        throw ResultsError("the recording holds a corrupt message");
    // Replaces the caller's earlier values but reuses their storage, which saves an allocation for
    // each sample.
    values.resize(static_cast<size_t>(count));
    if (count > 0) readField(values.data(), values.size() * sizeof(double));
}

// Called after next() has taken the type byte. The reads must keep the order of
// RecordEncoder::start, since nothing in the bytes names a field.
RunDatabase::RunInfo RecordDecoder::runInfo() {
    RunDatabase::RunInfo info;
    info.network = text();
    info.config = text();
    info.seed = integer();
    info.startedAt = text();
    info.latitude = optionalReal();
    info.longitude = optionalReal();
    info.width = optionalReal();
    info.height = optionalReal();
    info.recordInterval = real();
    info.scheduler = text();
    info.id = optionalInteger();
    return info;
}

// Mirrors RecordEncoder::node, again without the type byte.
RunDatabase::NodeInfo RecordDecoder::nodeInfo() {
    RunDatabase::NodeInfo info;
    info.id = integer();
    info.path = text();
    info.grp = text();
    info.kind = text();
    info.color = text();
    return info;
}

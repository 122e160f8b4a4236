// Encoding of recorder messages.
#include "results/RecordEncoder.h"

#include <cstring>

// Appends messages to one byte buffer: each public method writes a type byte and then its fields
// through the private helpers. Messages pile up until clear(), so several can be sent at once, and
// bytes() refers to the live buffer, so it must be sent before clearing. No message carries its
// total length, so a change to the fields or their order here needs the same change in the reader.
// The order of the calls is not checked.
void RecordEncoder::type(RecordMessage message) {
    buffer_ += static_cast<char>(message);
}

void RecordEncoder::integer(int64_t value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    buffer_.append(bytes, sizeof bytes);
}

void RecordEncoder::real(double value) {
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    buffer_.append(bytes, sizeof bytes);
}

// A count, then the doubles as they lie in memory.
void RecordEncoder::reals(const std::vector<double>& values) {
    // The count is of doubles, not bytes: three values take 8 + 24 bytes.
    integer(static_cast<int64_t>(values.size()));
    buffer_.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
}

void RecordEncoder::optionalReal(std::optional<double> value) {
    // The flag is written even without a value, because the reader decides by it whether eight
    // more bytes follow.
    buffer_ += static_cast<char>(value ? 1 : 0);
    if (value) real(*value);
}

void RecordEncoder::optionalInteger(std::optional<int64_t> value) {
    buffer_ += static_cast<char>(value ? 1 : 0);
    if (value) integer(*value);
}

void RecordEncoder::text(std::string_view value) {
    // The length counts bytes and has no terminator behind it: "abc" takes 4 + 3 bytes.
    // RecordDecoder::text accepts at most 1 << 20.
    auto length = static_cast<uint32_t>(value.size());
    char bytes[sizeof length];
    std::memcpy(bytes, &length, sizeof length);
    buffer_.append(bytes, sizeof bytes);
    buffer_.append(value);
}

// Writes no type byte, as it is the shared part of COMMIT and FINISH.
void RecordEncoder::progress(const RunDatabase::Progress& value) {
    real(value.simTime);
    integer(value.events);
    real(value.wallSeconds);
}

// RecordDecoder::runInfo reads these fields back in the same order, with the optional id last.
void RecordEncoder::start(const RunDatabase::RunInfo& info) {
    type(RecordMessage::START);
    text(info.network);
    text(info.config);
    integer(info.seed);
    text(info.startedAt);
    optionalReal(info.latitude);
    optionalReal(info.longitude);
    optionalReal(info.width);
    optionalReal(info.height);
    real(info.recordInterval);
    text(info.scheduler);
    optionalInteger(info.id);
}

void RecordEncoder::node(const RunDatabase::NodeInfo& node) {
    type(RecordMessage::NODE);
    integer(node.id);
    text(node.path);
    text(node.grp);
    text(node.kind);
    text(node.color);
}

void RecordEncoder::ready() {
    type(RecordMessage::READY);
}

// The count that reals() writes is that of all coordinates, not of nodes: 10 nodes with geo give
// 40 values and a message of 1 + 8 + 8 + 320 = 337 bytes.
void RecordEncoder::sample(double t, bool geo, const std::vector<double>& values) {
    type(geo ? RecordMessage::SAMPLE_GEO : RecordMessage::SAMPLE);
    real(t);
    reals(values);
}

void RecordEncoder::linkUp(int64_t a, int64_t b, double up) {
    type(RecordMessage::LINK_UP);
    integer(a);
    integer(b);
    real(up);
}

void RecordEncoder::linkDown(int64_t a, int64_t b, double down) {
    type(RecordMessage::LINK_DOWN);
    integer(a);
    integer(b);
    real(down);
}

// The count is an int64 as in reals(), but each name then brings its own length.
void RecordEncoder::seriesNames(const std::vector<std::string>& names) {
    type(RecordMessage::SERIES_NAMES);
    integer(static_cast<int64_t>(names.size()));
    for (const std::string& name : names) text(name);
}

// Values are matched to names by position alone, so they must come in the order given to
// seriesNames(). A NaN is copied like any other double.
void RecordEncoder::series(double t, const std::vector<double>& values) {
    type(RecordMessage::SERIES);
    real(t);
    reals(values);
}

void RecordEncoder::scalar(std::string_view module, std::string_view name, double value) {
    type(RecordMessage::SCALAR);
    text(module);
    text(name);
    real(value);
}

void RecordEncoder::linkScalars(std::string_view module) {
    type(RecordMessage::LINK_SCALARS);
    text(module);
}

void RecordEncoder::commit(const RunDatabase::Progress& value) {
    type(RecordMessage::COMMIT);
    progress(value);
}

// The progress comes first, laid out as in COMMIT, so both can be read the same way.
void RecordEncoder::finish(const RunDatabase::Progress& value, std::string_view endedAt,
                           std::string_view endReason) {
    type(RecordMessage::FINISH);
    progress(value);
    text(endedAt);
    text(endReason);
}

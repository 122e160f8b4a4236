// Encoding of recorder messages.
#include "results/RecordEncoder.h"

#include <cstring>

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

void RecordEncoder::optionalReal(std::optional<double> value) {
    buffer_ += static_cast<char>(value ? 1 : 0);
    if (value) real(*value);
}

void RecordEncoder::text(std::string_view value) {
    auto length = static_cast<uint32_t>(value.size());
    char bytes[sizeof length];
    std::memcpy(bytes, &length, sizeof length);
    buffer_.append(bytes, sizeof bytes);
    buffer_.append(value);
}

void RecordEncoder::progress(const RunDatabase::Progress& value) {
    real(value.simTime);
    integer(value.events);
    real(value.wallSeconds);
}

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

void RecordEncoder::position(int64_t node, double t, double x, double y, std::optional<double> lon,
                             std::optional<double> lat) {
    type(RecordMessage::POSITION);
    integer(node);
    real(t);
    real(x);
    real(y);
    optionalReal(lon);
    optionalReal(lat);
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

void RecordEncoder::commit(const RunDatabase::Progress& value) {
    type(RecordMessage::COMMIT);
    progress(value);
}

void RecordEncoder::finish(const RunDatabase::Progress& value, std::string_view endedAt,
                           std::string_view endReason) {
    type(RecordMessage::FINISH);
    progress(value);
    text(endedAt);
    text(endReason);
}

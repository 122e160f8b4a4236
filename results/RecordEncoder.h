// Encodes recorder messages (RecordMessage.h) into a byte buffer that the recorder sends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "results/RecordMessage.h"
#include "results/RunDatabase.h"

class RecordEncoder {
  public:
    void start(const RunDatabase::RunInfo& info);
    void node(const RunDatabase::NodeInfo& node);
    void ready();
    void position(int64_t node, double t, double x, double y, std::optional<double> lon,
                  std::optional<double> lat);
    void linkUp(int64_t a, int64_t b, double up);
    void linkDown(int64_t a, int64_t b, double down);
    void commit(const RunDatabase::Progress& progress);
    void finish(const RunDatabase::Progress& progress, std::string_view endedAt,
                std::string_view endReason);

    const std::string& bytes() const { return buffer_; }
    void clear() { buffer_.clear(); }

  private:
    void type(RecordMessage message);
    void integer(int64_t value);
    void real(double value);
    void optionalReal(std::optional<double> value);
    void text(std::string_view value);
    void progress(const RunDatabase::Progress& value);

    std::string buffer_;
};

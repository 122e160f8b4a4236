// Encodes recorder messages (RecordMessage.h) into a byte buffer that the recorder sends to its
// writer process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/RecordMessage.h"
#include "results/RunDatabase.h"

class RecordEncoder {
  public:
    void start(const RunDatabase::RunInfo& info);
    void node(const RunDatabase::NodeInfo& node);
    void ready();
    // A sample of every node: `values` holds x, y (and lon, lat when `geo`) of each node.
    void sample(double t, bool geo, const std::vector<double>& values);
    void linkUp(int64_t a, int64_t b, double up);
    void linkDown(int64_t a, int64_t b, double down);
    void seriesNames(const std::vector<std::string>& names);
    void series(double t, const std::vector<double>& values);
    void scalar(std::string_view module, std::string_view name, double value);
    void linkScalars(std::string_view module);
    void commit(const RunDatabase::Progress& progress);
    void finish(const RunDatabase::Progress& progress, std::string_view endedAt,
                std::string_view endReason);

    const std::string& bytes() const { return buffer_; }
    void clear() { buffer_.clear(); }

  private:
    void type(RecordMessage message);
    void integer(int64_t value);
    void real(double value);
    void reals(const std::vector<double>& values);
    void optionalReal(std::optional<double> value);
    void optionalInteger(std::optional<int64_t> value);
    void text(std::string_view value);
    void progress(const RunDatabase::Progress& value);

    std::string buffer_;
};

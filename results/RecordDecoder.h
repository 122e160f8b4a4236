// Reads recorder messages (RecordMessage.h) from a file descriptor, field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "results/RecordMessage.h"
#include "results/RunDatabase.h"

class RecordDecoder {
  public:
    explicit RecordDecoder(int fd) : fd_(fd) {}

    // The next message's type, or nothing at the end of the input.
    std::optional<RecordMessage> next();
    int64_t integer();
    double real();
    std::optional<double> optionalReal();
    std::optional<int64_t> optionalInteger();
    std::string text();
    // A count and as many doubles, into `values`.
    void reals(std::vector<double>& values);
    // The fields of a START or a NODE message, in the order RecordEncoder writes them.
    RunDatabase::RunInfo runInfo();
    RunDatabase::NodeInfo nodeInfo();

  private:
    // Reads exactly `size` bytes; false at the end of the input before the first of them.
    bool read(void* into, size_t size);
    void readField(void* into, size_t size);
    bool fill();

    int fd_;
    std::vector<char> buffer_;
    size_t begin_ = 0;
    size_t end_ = 0;
};

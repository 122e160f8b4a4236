// Fixed-size histogram of event lateness in microseconds, for the real-time scheduler's report.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Counts lateness values in microseconds without allocating: exact below 64 µs, then 32
// buckets per doubling (at most 3 % too high), and the exact maximum.
class LatenessHistogram {
  public:
    void clear();
    void add(int64_t usec);
    // The smallest bucket bound that at least `share` of the values do not exceed.
    int64_t quantile(double share) const;
    int64_t max() const { return maxUsec; }
    uint64_t count() const { return total; }

  private:
    static constexpr int SUB_BITS = 5;
    static constexpr int64_t SUB_BUCKETS = int64_t{1} << SUB_BITS;
    // Values are capped at 2^40 µs (12 days); the maximum stays exact.
    static constexpr int MAX_VALUE_BITS = 40;
    static constexpr size_t BUCKET_COUNT =
        static_cast<size_t>((MAX_VALUE_BITS - SUB_BITS + 1) * SUB_BUCKETS);

    static size_t bucketOf(int64_t usec);
    static int64_t upperBoundOf(size_t bucket);

    std::array<uint64_t, BUCKET_COUNT> buckets{};
    uint64_t total = 0;
    int64_t maxUsec = 0;
};

// Fixed-size lateness histogram: bucketing, percentiles and the exact maximum.
#include "model/LatenessHistogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

// Counts values in buckets that widen as values grow, and finds a quantile by summing counts from
// the lowest bucket up, so upperBoundOf must stay the inverse of bucketOf.
void LatenessHistogram::clear() {
    buckets.fill(0);
    total = 0;
    maxUsec = 0;
}

void LatenessHistogram::add(int64_t usec) {
    // A negative value would turn into a huge unsigned one in bucketOf and index past the array.
    usec = std::max<int64_t>(usec, 0);
    ++buckets[bucketOf(usec)];
    ++total;
    maxUsec = std::max(maxUsec, usec);
}

size_t LatenessHistogram::bucketOf(int64_t usec) {
    constexpr int64_t CAP = (int64_t{1} << MAX_VALUE_BITS) - 1;
    auto value = static_cast<uint64_t>(std::min(usec, CAP));
    if (value < static_cast<uint64_t>(2 * SUB_BUCKETS)) return static_cast<size_t>(value);
    // Keeps the top six bits: 100 gives shift 1 and bucket 32 + 50 = 82.
    int shift = static_cast<int>(std::bit_width(value)) - 1 - SUB_BITS;
    return static_cast<size_t>(shift * SUB_BUCKETS) + static_cast<size_t>(value >> shift);
}

int64_t LatenessHistogram::upperBoundOf(size_t bucket) {
    auto index = static_cast<int64_t>(bucket);
    if (index < SUB_BUCKETS) return index;
    int64_t shift = index / SUB_BUCKETS - 1;
    // Bucket 82 gives shift 1 and top 50, hence the bound 101.
    int64_t top = index % SUB_BUCKETS + SUB_BUCKETS;
    return ((top + 1) << shift) - 1;
}

int64_t LatenessHistogram::quantile(double share) const {
    if (total == 0) return 0;
    auto rank = static_cast<uint64_t>(std::ceil(share * static_cast<double>(total)));
    // A share of 0 still means the first value.
    rank = std::clamp<uint64_t>(rank, 1, total);
    uint64_t seen = 0;
    for (size_t i = 0; i < BUCKET_COUNT; ++i) {
        seen += buckets[i];
        // A lone 100 yields 100, not 101.
        if (seen >= rank) return std::min(upperBoundOf(i), maxUsec);
    }
    return maxUsec;
}

// The future-event set: a calendar of time buckets keyed by (arrival time, insertion order).
//
// Cost per operation, n = entries held, with bucket widths the set keeps fitted to the spacing
// of the times it holds:
//   insert       O(1) expected: a bucket is picked by the time's high bits, and the entry goes
//                into that bucket's sorted chain (appended when it is the latest there)
//   peekFirst    O(1) expected: the scan moves on over empty buckets; O(buckets) when a whole
//                round of the calendar is empty and the earliest bucket is looked up directly
//   removeFirst  O(1) expected
//   remove(msg)  O(1): the entry is marked cancelled and dropped when it comes to the top, or
//                when cancelled entries have grown to half the set (O(n), amortised O(1))
// A refit (new bucket count and width, O(n log n)) follows a doubling or halving of n, or a
// stretch of at least n operations that wasted steps (empty buckets scanned, chains walked);
// it is amortised over them, so no pattern of times costs more than a heap's O(log n) per
// operation on average.
// Equal arrival times come out in insertion order (first-in first-out) by construction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class cMessage;
class cModule;

class cMessageHeap {
  public:
    cMessageHeap();
    ~cMessageHeap();  // deletes the messages still held
    cMessageHeap(const cMessageHeap&) = delete;
    cMessageHeap& operator=(const cMessageHeap&) = delete;

    // Inserts a message that is not scheduled yet (else cRuntimeError); it is ordered by its
    // arrival time, which must not change while it is held.
    void insert(cMessage* msg);
    // The earliest message, or null when empty. Not removed. Inline: the event loop asks
    // before every event, and usually the head is the current bucket's first entry.
    cMessage* peekFirst() const {
        const uint32_t first = buckets_[current_ & mask_].head;
        if (first != NONE && nodes_[first].key >> shift_ == current_ && nodes_[first].msg)
            return nodes_[first].msg;
        return findFirst();
    }
    // Removes and returns the earliest message, or null when empty.
    cMessage* removeFirst();
    // Removes a scheduled message held by this set and returns it; null when it is not here.
    cMessage* remove(cMessage* msg);

    bool isEmpty() const { return getLength() == 0; }
    int getLength() const { return static_cast<int>(held_ - cancelled_); }
    // Message at position i (0 is the first); order beyond position 0 is unspecified.
    cMessage* get(int i) const;

    // Deletes every message held.
    void clear();

  private:
    static constexpr uint32_t NONE = UINT32_MAX;

    // One held entry, chained in its bucket by time, equal times in insertion order (equal
    // times share a bucket, and a new entry goes after every one not later than it, so no
    // insertion counter is needed); 32 bytes, two to a line.
    struct Node {
        uint64_t key;     // arrival time, sign bit flipped: unsigned order is time order
        cMessage* msg;    // null once cancelled
        cModule* module;  // the message's arrival module, fetched early for the next event
        uint32_t next;    // next node in the bucket, or in the free list
    };
    struct Bucket {
        uint32_t head = NONE;
        uint32_t tail = NONE;
    };

    // Fewest buckets (one word of occupancy bits), and most per entry held: a round of the
    // calendar spans the times held up to this, and beyond it later rounds share the chains.
    static constexpr size_t MIN_BUCKETS = 64;
    static constexpr size_t MAX_BUCKETS_PER_ENTRY = 8;
    static constexpr uint64_t WORD_BITS = 64;
    // A bucket spans at most the mean spacing of distinct times divided by this (tuned on the
    // event-rate benchmark: narrower buckets scan more words, wider ones share chains).
    static constexpr unsigned GAPS_PER_WIDTH_DIVISOR = 2;
    // Widest bucket, as a power of two of time ticks.
    static constexpr unsigned MAX_SHIFT = 62;
    // The refit estimates the spacing of times from this many of the earliest entries.
    static constexpr size_t SPACING_SAMPLE = 256;
    // A stretch of at least this many operations (or n, when larger) with wasted steps (empty
    // words of buckets scanned, later rounds met, entries linked anywhere but at a chain's end,
    // chain links followed) for more than a quarter of its operations refits the calendar.
    static constexpr size_t MIN_STRETCH = 64;
    static constexpr size_t WASTE_DIVISOR = 4;
    // Cancelled entries are swept out once there are this many and they are half the set.
    static constexpr size_t MIN_CANCELLED_TO_SWEEP = 64;

    static uint64_t keyOf(const cMessage* msg);
    cMessage* findFirst() const;
    uint64_t earliestHead() const;
    void dropFirst() const;
    uint32_t newNode();
    void freeNode(uint32_t node) const;
    void link(uint32_t node);
    void checkFit() const;
    void startStretch() const;
    size_t bucketsFor(const std::vector<uint32_t>& sorted, unsigned shift) const;
    void refit() const;
    unsigned shiftForSpacing(const std::vector<uint32_t>& sorted, unsigned fallback) const;
    void sweepCancelled() const;
    std::vector<uint32_t> liveNodes() const;
    void relink(const std::vector<uint32_t>& nodes, size_t bucketCount, unsigned shift) const;

    // Mutable: looking at the head moves the scan on and drops cancelled entries, which
    // changes no message.
    mutable std::vector<Node> nodes_;
    mutable std::vector<Bucket> buckets_;
    mutable std::vector<uint64_t> occupied_;  // a bit per bucket, set while it holds entries
    mutable uint32_t freeNodes_ = NONE;
    mutable unsigned shift_ = 0;    // a bucket spans 2^shift_ ticks
    mutable uint64_t mask_ = 0;     // bucket count - 1
    mutable uint64_t current_ = 0;  // key >> shift_ of the scan: no held entry lies before it
    mutable size_t held_ = 0;       // entries in the buckets, cancelled ones included
    mutable size_t cancelled_ = 0;
    mutable size_t fitted_ = 0;                // entries held at the last refit
    mutable size_t stretch_ = MIN_STRETCH;     // operations between two looks at the shape
    mutable size_t untilCheck_ = MIN_STRETCH;  // operations left before the next look
    mutable size_t steps_ = 0;                 // wasted steps in this stretch
};

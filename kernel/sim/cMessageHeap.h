// The future-event set: a binary heap keyed by (arrival time, insertion order).
//
// Cost per operation, n = entries held:
//   insert       O(log n)
//   peekFirst    O(1), plus dropping the cancelled entries that have come to the top
//   removeFirst  O(log n); the next insert fills the place it leaves, in the same pass
//   remove(msg)  O(1): the entry is marked cancelled and dropped when it comes to the top, or
//                when cancelled entries have grown to half the heap (O(n), amortised O(1))
// Equal arrival times come out in insertion order (first-in first-out) by construction.
// The heap's moves touch only its own array, never the messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

class cMessage;

class cMessageHeap {
  public:
    cMessageHeap() = default;
    ~cMessageHeap();  // deletes the messages still held
    cMessageHeap(const cMessageHeap&) = delete;
    cMessageHeap& operator=(const cMessageHeap&) = delete;

    // Inserts a message that is not scheduled yet (else cRuntimeError); it is ordered by its
    // arrival time, which must not change while it is held.
    void insert(cMessage* msg);
    // The earliest message, or null when empty. Not removed. Inline: the event loop asks
    // before every event, and usually the head is in place with nothing cancelled.
    cMessage* peekFirst() const {
        if (holeAtTop_ || !cancelled_.empty()) dropCancelledTop();
        return entries_.empty() ? nullptr : entries_.front().msg;
    }
    // Removes and returns the earliest message, or null when empty.
    cMessage* removeFirst() {
        cMessage* first = peekFirst();
        if (first) takeTop(first);
        return first;
    }
    // Removes a scheduled message held by this heap and returns it; null when it is not here.
    cMessage* remove(cMessage* msg);

    bool isEmpty() const { return getLength() == 0; }
    int getLength() const {
        return static_cast<int>(entries_.size() - cancelled_.size() - (holeAtTop_ ? 1 : 0));
    }
    // Message at position i (0 is the first); order beyond position 0 is unspecified.
    cMessage* get(int i) const;

    // Deletes every message held.
    void clear();

  private:
    // Key and message side by side: a move copies one 24-byte entry, and four siblings lie in
    // two cache lines.
    struct Entry {
        int64_t time;    // raw arrival time
        uint64_t order;  // insertion order
        cMessage* msg;   // not to be touched once its order is in cancelled_
        // One 128-bit comparison of (time, order): it compiles to a subtract with borrow, no
        // branch, and the heap's comparisons are too unpredictable for branches.
        bool operator<(const Entry& other) const { return wideKey() < other.wideKey(); }
        unsigned __int128 wideKey() const {
            constexpr uint64_t SIGN_BIT = uint64_t{1} << 63;
            return (static_cast<unsigned __int128>(static_cast<uint64_t>(time) ^ SIGN_BIT) << 64) |
                   order;
        }
    };

    // Two children per node: with branch-free comparisons the binary heap measured faster
    // than the four-ary one it replaced, whose extra comparisons per level cost more than the
    // levels saved.
    static constexpr size_t ARITY = 2;
    // Cancelled entries are swept out once there are this many and they are half the heap.
    static constexpr size_t MIN_CANCELLED_TO_SWEEP = 64;

    void takeTop(cMessage* first);
    void siftUp(size_t pos, const Entry& entry) const;
    size_t earliestChild(size_t first, size_t count) const;
    size_t holeToBottom(size_t pos) const;
    void siftDown(size_t pos) const;
    void popTop() const;
    void settle() const;
    void dropCancelledTop() const;
    void sweepCancelled() const;

    // Mutable: looking at the head drops cancelled entries first, which changes no message.
    mutable std::vector<Entry> entries_;
    mutable std::unordered_set<uint64_t> cancelled_;  // insertion orders of cancelled entries
    // The top entry has been taken and the next insert fills its place.
    mutable bool holeAtTop_ = false;
    uint64_t insertCounter_ = 0;
};

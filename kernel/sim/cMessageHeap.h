// The future-event set: a four-ary heap keyed by (arrival time, insertion order).
//
// Cost per operation, n = messages held:
//   insert       O(log n)
//   peekFirst    O(1)
//   removeFirst  O(log n)
//   remove(msg)  O(log n)  (each message keeps its heap position)
// Equal arrival times come out in insertion order (first-in first-out) by construction.
// The keys sit in the heap's own array, so comparisons never reach into the messages.
#pragma once

#include <cstddef>
#include <cstdint>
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
    // The earliest message, or null when empty. Not removed.
    cMessage* peekFirst() const { return heap_.empty() ? nullptr : heap_.front(); }
    // Removes and returns the earliest message, or null when empty.
    cMessage* removeFirst();
    // Removes a scheduled message held by this heap and returns it; null when it is not here.
    cMessage* remove(cMessage* msg);

    bool isEmpty() const { return heap_.empty(); }
    int getLength() const { return static_cast<int>(heap_.size()); }
    // Message at heap position i (0 is the first); order beyond position 0 is unspecified.
    cMessage* get(int i) const { return heap_[static_cast<size_t>(i)]; }

    // Deletes every message held.
    void clear();

  private:
    // The keys live apart from the message pointers: the comparisons, the bulk of the work,
    // then read 16 bytes per entry, and four siblings share a cache line or two.
    struct Key {
        int64_t time;    // raw arrival time
        uint64_t order;  // insertion order
        // Bitwise, not short-circuit: the heap's comparisons are unpredictable, and this way
        // they compile without branches.
        bool operator<(const Key& other) const {
            return (time < other.time) | ((time == other.time) & (order < other.order));
        }
    };

    // Four children per node: half the levels of a binary heap, so half the moves and half the
    // position updates in the messages.
    static constexpr size_t ARITY = 4;

    void siftUp(size_t pos, Key key, cMessage* msg);
    size_t holeToBottom(size_t pos);
    void moveTo(size_t to, size_t from);
    void removeAt(size_t pos);

    std::vector<Key> keys_;
    std::vector<cMessage*> heap_;  // heap_[i] is the message of keys_[i]
    uint64_t insertCounter_ = 0;
};

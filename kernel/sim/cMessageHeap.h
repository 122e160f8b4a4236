// The future-event set: a binary heap keyed by (arrival time, insertion order).
//
// Cost per operation, n = messages held:
//   insert       O(log n)
//   peekFirst    O(1)
//   removeFirst  O(log n)
//   remove(msg)  O(log n)  (each message keeps its heap position)
// Equal arrival times come out in insertion order (first-in first-out) by construction.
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

    // Inserts a message that is not scheduled yet; it is ordered by its arrival time.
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
    void siftUp(size_t pos);
    void siftDown(size_t pos);
    void place(size_t pos, cMessage* msg);
    static bool before(const cMessage* a, const cMessage* b);

    std::vector<cMessage*> heap_;
    uint64_t insertCounter_ = 0;
};

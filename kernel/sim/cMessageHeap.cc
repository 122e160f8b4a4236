// The future-event set as a four-ary heap of (time, order, message) entries; each message knows
// its position, so any scheduled message can be taken out.
#include "sim/cMessageHeap.h"

#include "sim/cMessage.h"
#include "sim/cRuntimeError.h"

cMessageHeap::~cMessageHeap() {
    clear();
}

inline void cMessageHeap::place(size_t pos, const Entry& entry) {
    heap_[pos] = entry;
    entry.msg->heapIndex_ = static_cast<int>(pos);
}

void cMessageHeap::siftUp(size_t pos, Entry entry) {
    while (pos > 0) {
        size_t parent = (pos - 1) / ARITY;
        if (!(entry < heap_[parent])) break;
        place(pos, heap_[parent]);
        pos = parent;
    }
    place(pos, entry);
}

// Moves the hole at `pos` down to a leaf, always promoting the earliest child. The element that
// fills the hole afterwards usually belongs near the bottom, so it rarely climbs far back.
size_t cMessageHeap::holeToBottom(size_t pos) {
    const size_t n = heap_.size();
    size_t first = ARITY * pos + 1;
    while (first + ARITY - 1 < n) {
        const Entry* child = &heap_[first];
        size_t a = static_cast<size_t>(child[1] < child[0]);
        size_t b = 2 + static_cast<size_t>(child[3] < child[2]);
        size_t best = child[b] < child[a] ? b : a;
        place(pos, child[best]);
        pos = first + best;
        first = ARITY * pos + 1;
    }
    if (first < n) {
        size_t best = first;
        for (size_t i = first + 1; i < n; ++i)
            if (heap_[i] < heap_[best]) best = i;
        place(pos, heap_[best]);
        pos = best;
    }
    return pos;
}

void cMessageHeap::insert(cMessage* msg) {
    if (!msg) throw cRuntimeError("cMessageHeap::insert(): the message is null");
    if (msg->heapIndex_ >= 0)
        throw cRuntimeError("cMessageHeap::insert(): message '%s' is already scheduled",
                            msg->getName());
    Entry entry{msg->arrivalTime_.raw(), insertCounter_++, msg};
    msg->insertOrder_ = entry.order;
    msg->heap_ = this;
    heap_.push_back(entry);
    siftUp(heap_.size() - 1, entry);
}

void cMessageHeap::removeAt(size_t pos) {
    cMessage* msg = heap_[pos].msg;
    Entry last = heap_.back();
    heap_.pop_back();
    if (pos < heap_.size()) {
        size_t hole = holeToBottom(pos);
        siftUp(hole, last);
    }
    msg->heapIndex_ = -1;
    msg->heap_ = nullptr;
}

cMessage* cMessageHeap::removeFirst() {
    if (heap_.empty()) return nullptr;
    cMessage* first = heap_.front().msg;
    removeAt(0);
    return first;
}

cMessage* cMessageHeap::remove(cMessage* msg) {
    if (!msg || msg->heap_ != this || msg->heapIndex_ < 0) return nullptr;
    removeAt(static_cast<size_t>(msg->heapIndex_));
    return msg;
}

void cMessageHeap::clear() {
    std::vector<Entry> held;
    held.swap(heap_);
    for (const Entry& entry : held) {
        entry.msg->heapIndex_ = -1;
        entry.msg->heap_ = nullptr;
    }
    for (const Entry& entry : held) delete entry.msg;
}

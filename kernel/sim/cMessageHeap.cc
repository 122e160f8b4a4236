// The future-event set as a four-ary heap of (time, order) keys with their messages; each
// message knows its position, so any scheduled message can be taken out.
#include "sim/cMessageHeap.h"

#include "sim/cMessage.h"
#include "sim/cRuntimeError.h"

cMessageHeap::~cMessageHeap() {
    clear();
}

inline void cMessageHeap::moveTo(size_t to, size_t from) {
    keys_[to] = keys_[from];
    cMessage* msg = heap_[from];
    heap_[to] = msg;
    msg->heapIndex_ = static_cast<int>(to);
}

// The key travels in registers (two words); written to the stack and read back whole it would
// stall on store forwarding.
void cMessageHeap::siftUp(size_t pos, Key key, cMessage* msg) {
    while (pos > 0) {
        size_t parent = (pos - 1) / ARITY;
        if (!(key < keys_[parent])) break;
        moveTo(pos, parent);
        pos = parent;
    }
    keys_[pos] = key;
    heap_[pos] = msg;
    msg->heapIndex_ = static_cast<int>(pos);
}

// Moves the hole at `pos` down to a leaf, always promoting the earliest child. The element that
// fills the hole afterwards usually belongs near the bottom, so it rarely climbs far back.
size_t cMessageHeap::holeToBottom(size_t pos) {
    const size_t n = keys_.size();
    size_t first = ARITY * pos + 1;
    while (first + ARITY - 1 < n) {
        const Key* child = &keys_[first];
        size_t a = static_cast<size_t>(child[1] < child[0]);
        size_t b = 2 + static_cast<size_t>(child[3] < child[2]);
        size_t best = first + (child[b] < child[a] ? b : a);
        moveTo(pos, best);
        pos = best;
        first = ARITY * pos + 1;
    }
    if (first < n) {
        size_t best = first;
        for (size_t i = first + 1; i < n; ++i)
            if (keys_[i] < keys_[best]) best = i;
        moveTo(pos, best);
        pos = best;
    }
    return pos;
}

void cMessageHeap::insert(cMessage* msg) {
    if (!msg) throw cRuntimeError("cMessageHeap::insert(): the message is null");
    if (msg->heapIndex_ >= 0)
        throw cRuntimeError("cMessageHeap::insert(): message '%s' is already scheduled",
                            msg->getName());
    const Key key{msg->arrivalTime_.raw(), insertCounter_++};
    msg->insertOrder_ = key.order;
    msg->heap_ = this;
    keys_.emplace_back();
    heap_.push_back(msg);
    siftUp(heap_.size() - 1, key, msg);
}

void cMessageHeap::removeAt(size_t pos) {
    cMessage* msg = heap_[pos];
    const Key lastKey = keys_.back();
    cMessage* last = heap_.back();
    keys_.pop_back();
    heap_.pop_back();
    if (pos < heap_.size()) siftUp(holeToBottom(pos), lastKey, last);
    msg->heapIndex_ = -1;
    msg->heap_ = nullptr;
}

cMessage* cMessageHeap::removeFirst() {
    if (heap_.empty()) return nullptr;
    cMessage* first = heap_.front();
    removeAt(0);
    return first;
}

cMessage* cMessageHeap::remove(cMessage* msg) {
    if (!msg || msg->heap_ != this || msg->heapIndex_ < 0) return nullptr;
    removeAt(static_cast<size_t>(msg->heapIndex_));
    return msg;
}

void cMessageHeap::clear() {
    std::vector<cMessage*> held;
    held.swap(heap_);
    keys_.clear();
    for (cMessage* msg : held) {
        msg->heapIndex_ = -1;
        msg->heap_ = nullptr;
    }
    for (cMessage* msg : held) delete msg;
}

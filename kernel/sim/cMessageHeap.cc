// The future-event set as a binary heap of message pointers; each message knows its position.
#include "sim/cMessageHeap.h"

#include "sim/cMessage.h"

// Earlier arrival first; equal times in insertion order.
inline bool cMessageHeap::before(const cMessage* a, const cMessage* b) {
    int64_t aTime = a->arrivalTime_.raw();
    int64_t bTime = b->arrivalTime_.raw();
    return aTime < bTime || (aTime == bTime && a->insertOrder_ < b->insertOrder_);
}

cMessageHeap::~cMessageHeap() {
    clear();
}

void cMessageHeap::place(size_t pos, cMessage* msg) {
    heap_[pos] = msg;
    msg->heapIndex_ = static_cast<int>(pos);
}

void cMessageHeap::siftUp(size_t pos) {
    cMessage* msg = heap_[pos];
    while (pos > 0) {
        size_t parentPos = (pos - 1) / 2;
        cMessage* parent = heap_[parentPos];
        if (!before(msg, parent)) break;
        place(pos, parent);
        pos = parentPos;
    }
    place(pos, msg);
}

void cMessageHeap::siftDown(size_t pos) {
    const size_t n = heap_.size();
    cMessage* msg = heap_[pos];
    for (;;) {
        size_t child = 2 * pos + 1;
        if (child >= n) break;
        cMessage* best = heap_[child];
        if (child + 1 < n && before(heap_[child + 1], best)) {
            best = heap_[child + 1];
            ++child;
        }
        if (!before(best, msg)) break;
        place(pos, best);
        pos = child;
    }
    place(pos, msg);
}

void cMessageHeap::insert(cMessage* msg) {
    msg->insertOrder_ = insertCounter_++;
    msg->heap_ = this;
    heap_.push_back(msg);
    siftUp(heap_.size() - 1);
}

cMessage* cMessageHeap::removeFirst() {
    if (heap_.empty()) return nullptr;
    cMessage* first = heap_.front();
    cMessage* last = heap_.back();
    heap_.pop_back();
    if (!heap_.empty()) {
        heap_.front() = last;
        siftDown(0);
    }
    first->heapIndex_ = -1;
    first->heap_ = nullptr;
    return first;
}

cMessage* cMessageHeap::remove(cMessage* msg) {
    if (!msg || msg->heap_ != this || msg->heapIndex_ < 0) return nullptr;
    size_t pos = static_cast<size_t>(msg->heapIndex_);
    cMessage* last = heap_.back();
    heap_.pop_back();
    if (pos < heap_.size()) {
        heap_[pos] = last;
        siftUp(pos);
        siftDown(static_cast<size_t>(last->heapIndex_));
    }
    msg->heapIndex_ = -1;
    msg->heap_ = nullptr;
    return msg;
}

void cMessageHeap::clear() {
    std::vector<cMessage*> held;
    held.swap(heap_);
    for (cMessage* msg : held) {
        msg->heapIndex_ = -1;
        msg->heap_ = nullptr;
    }
    for (cMessage* msg : held) delete msg;
}

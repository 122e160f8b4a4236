// The future-event set as a binary heap of (time, order, message) entries; a removed message's
// entry stays behind, marked cancelled by its insertion order, until it reaches the top.
#include "sim/cMessageHeap.h"

#include <algorithm>

#include "sim/cMessage.h"
#include "sim/cRuntimeError.h"

cMessageHeap::~cMessageHeap() {
    clear();
}

// The entry travels in registers; written to the stack and read back whole it would stall on
// store forwarding.
void cMessageHeap::siftUp(size_t pos, const Entry& entry) const {
    while (pos > 0) {
        size_t parent = (pos - 1) / ARITY;
        if (!(entry < entries_[parent])) break;
        entries_[pos] = entries_[parent];
        pos = parent;
    }
    entries_[pos] = entry;
}

// The earliest of the children that start at `first`, `count` of them.
inline size_t cMessageHeap::earliestChild(size_t first, size_t count) const {
    size_t best = first;
    for (size_t i = first + 1; i < first + count; ++i)
        if (entries_[i] < entries_[best]) best = i;
    return best;
}

// Moves the hole at `pos` down to a leaf, always promoting the earliest child. The element that
// fills the hole afterwards usually belongs near the bottom, so it rarely climbs far back.
size_t cMessageHeap::holeToBottom(size_t pos) const {
    Entry* const base = entries_.data();
    const size_t n = entries_.size();
    size_t first = ARITY * pos + 1;
    while (first + ARITY <= n) {
        const Entry* children = base + first;
        size_t later = static_cast<size_t>(children[1] < children[0]);
        base[pos] = children[later];
        pos = first + later;
        first = ARITY * pos + 1;
    }
    if (first < n) {  // a last parent with one child
        base[pos] = base[first];
        pos = first;
    }
    return pos;
}

// Moves the entry at `pos` down until no child is earlier.
void cMessageHeap::siftDown(size_t pos) const {
    const size_t n = entries_.size();
    const Entry entry = entries_[pos];
    for (size_t first = ARITY * pos + 1; first < n; first = ARITY * pos + 1) {
        size_t best = earliestChild(first, std::min(ARITY, n - first));
        if (!(entries_[best] < entry)) break;
        entries_[pos] = entries_[best];
        pos = best;
    }
    entries_[pos] = entry;
}

void cMessageHeap::popTop() const {
    const Entry last = entries_.back();
    entries_.pop_back();
    if (!entries_.empty()) siftUp(holeToBottom(0), last);
}

// The entry taken by removeFirst() is replaced by the next insert, in one pass down, which is
// the common case of a handler that schedules its next event; anything else closes the hole.
void cMessageHeap::settle() const {
    if (!holeAtTop_) return;
    holeAtTop_ = false;
    popTop();
}

void cMessageHeap::dropCancelledTop() const {
    settle();
    if (cancelled_.empty()) return;
    while (!entries_.empty() && cancelled_.erase(entries_.front().order) != 0) popTop();
}

// Rebuilds the heap from its live entries (bottom-up, linear time).
void cMessageHeap::sweepCancelled() const {
    std::erase_if(entries_, [this](const Entry& e) { return cancelled_.count(e.order) != 0; });
    cancelled_.clear();
    for (size_t pos = entries_.size() / ARITY + 1; pos-- > 0;)
        if (pos < entries_.size()) siftDown(pos);
}

void cMessageHeap::insert(cMessage* msg) {
    if (!msg) throw cRuntimeError("cMessageHeap::insert(): the message is null");
    if (msg->scheduled_)
        throw cRuntimeError("cMessageHeap::insert(): message '%s' is already scheduled",
                            msg->getName());
    const Entry entry{msg->arrivalTime_.raw(), insertCounter_++, msg};
    msg->insertOrder_ = entry.order;
    msg->heap_ = this;
    msg->scheduled_ = true;
    if (holeAtTop_) {
        holeAtTop_ = false;
        siftUp(holeToBottom(0), entry);
        // The head is now known; with nothing cancelled its message is live, and its module
        // (the next event's handler) is fetched into the cache while this handler finishes.
        if (cancelled_.empty()) __builtin_prefetch(entries_.front().msg->arrivalModule_);
        return;
    }
    entries_.push_back(entry);
    siftUp(entries_.size() - 1, entry);
}

// The next head is one of the top's two children (or the entry the handler inserts): their
// messages are fetched into the cache now, while the handler runs, so the next event does not
// wait for them. A prefetch reads nothing, so a cancelled entry's message is safe here.
void cMessageHeap::takeTop(cMessage* first) {
    holeAtTop_ = true;
    first->scheduled_ = false;
    first->heap_ = nullptr;
    if (entries_.size() <= ARITY) return;
    for (size_t child = 1; child <= ARITY; ++child) __builtin_prefetch(entries_[child].msg);
}

cMessage* cMessageHeap::remove(cMessage* msg) {
    if (!msg || msg->heap_ != this || !msg->scheduled_) return nullptr;
    settle();
    cancelled_.insert(msg->insertOrder_);
    msg->scheduled_ = false;
    msg->heap_ = nullptr;
    if (cancelled_.size() >= MIN_CANCELLED_TO_SWEEP && 2 * cancelled_.size() >= entries_.size())
        sweepCancelled();
    return msg;
}

cMessage* cMessageHeap::get(int i) const {
    settle();
    if (!cancelled_.empty()) sweepCancelled();
    return entries_[static_cast<size_t>(i)].msg;
}

void cMessageHeap::clear() {
    settle();
    std::vector<Entry> held;
    held.swap(entries_);
    std::unordered_set<uint64_t> cancelled;
    cancelled.swap(cancelled_);
    std::vector<cMessage*> live;
    for (const Entry& e : held) {
        if (cancelled.count(e.order) != 0) continue;
        e.msg->scheduled_ = false;
        e.msg->heap_ = nullptr;
        live.push_back(e.msg);
    }
    for (cMessage* msg : live) delete msg;
}

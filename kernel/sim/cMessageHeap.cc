// The future-event set as a calendar of time buckets, each a chain of entries sorted by time
// (equal times in insertion order); a removed message's entry stays behind, marked cancelled,
// until it surfaces.
#include "sim/cMessageHeap.h"

#include <algorithm>
#include <bit>

#include "sim/cMessage.h"
#include "sim/cRuntimeError.h"

namespace {

// A bucket width of 2^30 ticks until the first refit has seen real times (about a millisecond
// at the default picosecond resolution).
constexpr unsigned INITIAL_SHIFT = 30;
constexpr uint64_t SIGN_BIT = uint64_t{1} << 63;

}  // namespace

cMessageHeap::cMessageHeap()
    : buckets_(MIN_BUCKETS),
      occupied_(MIN_BUCKETS / WORD_BITS),
      shift_(INITIAL_SHIFT),
      mask_(MIN_BUCKETS - 1) {}

cMessageHeap::~cMessageHeap() {
    clear();
}

uint64_t cMessageHeap::keyOf(const cMessage* msg) {
    return static_cast<uint64_t>(msg->arrivalTime_.raw()) ^ SIGN_BIT;
}

// The scan moves on from the current bucket to the next occupied one (a bit per bucket finds
// it without looking at the empty ones) whose head lies in the current round of the calendar;
// a whole round without one means the next entry is further away, and the bucket heads are
// searched directly.
cMessage* cMessageHeap::findFirst() const {
    size_t scanned = 0;
    while (held_ != cancelled_) {
        const uint64_t index = current_ & mask_;
        const uint64_t bits = occupied_[index / WORD_BITS] >> (index % WORD_BITS);
        const uint64_t skip = bits != 0 ? static_cast<uint64_t>(std::countr_zero(bits))
                                        : WORD_BITS - index % WORD_BITS;
        current_ += skip;
        scanned += skip;
        if (scanned > mask_) {
            current_ = earliestHead() >> shift_;
            scanned = 0;
            ++steps_;
            continue;
        }
        if (bits == 0) {
            ++steps_;
            continue;
        }
        const uint32_t first = buckets_[current_ & mask_].head;
        if (nodes_[first].key >> shift_ != current_) {  // a later round's entries only
            ++current_;
            ++scanned;
            ++steps_;
            continue;
        }
        if (cMessage* msg = nodes_[first].msg) return msg;
        dropFirst();
        --cancelled_;
    }
    return nullptr;
}

uint64_t cMessageHeap::earliestHead() const {
    uint64_t earliest = UINT64_MAX;
    for (const Bucket& bucket : buckets_)
        if (bucket.head != NONE) earliest = std::min(earliest, nodes_[bucket.head].key);
    return earliest;
}

// Unlinks the current bucket's head, which findFirst() has just looked at.
void cMessageHeap::dropFirst() const {
    Bucket& bucket = buckets_[current_ & mask_];
    const uint32_t first = bucket.head;
    bucket.head = nodes_[first].next;
    if (bucket.head == NONE) {
        bucket.tail = NONE;
        const uint64_t index = current_ & mask_;
        occupied_[index / WORD_BITS] &= ~(uint64_t{1} << (index % WORD_BITS));
    }
    freeNode(first);
    --held_;
}

// The scan moves on to the next head at once, and that event's message and module are fetched
// into the cache while this event's handler runs. A handler's new event that comes earlier
// takes the head's place when it is linked.
cMessage* cMessageHeap::removeFirst() {
    cMessage* first = peekFirst();
    if (!first) return nullptr;
    dropFirst();
    first->scheduled_ = false;
    first->heap_ = nullptr;
    if (--untilCheck_ == 0) checkFit();
    if (findFirst()) {
        const Node& next = nodes_[buckets_[current_ & mask_].head];
        __builtin_prefetch(next.msg);
        __builtin_prefetch(next.module);
    }
    return first;
}

// Freed nodes are reused last-in first-out: the node an event leaves is still in the cache when
// the handler schedules its next event.
void cMessageHeap::freeNode(uint32_t node) const {
    nodes_[node].next = freeNodes_;
    freeNodes_ = node;
}

uint32_t cMessageHeap::newNode() {
    const uint32_t node = freeNodes_;
    if (node != NONE) {
        freeNodes_ = nodes_[node].next;
        return node;
    }
    if (nodes_.size() >= NONE)
        throw cRuntimeError("cMessageHeap::insert(): the future-event set is full");
    nodes_.emplace_back();
    return static_cast<uint32_t>(nodes_.size() - 1);
}

// Links a node into its bucket's chain after every entry not later than it, which keeps equal
// times first-in first-out. The usual cases are the chain's end and its start.
void cMessageHeap::link(uint32_t node) {
    Node& entry = nodes_[node];
    const uint64_t slot = entry.key >> shift_;
    if (slot < current_) current_ = slot;
    Bucket& bucket = buckets_[slot & mask_];
    entry.next = NONE;
    if (bucket.tail == NONE) {
        bucket.head = bucket.tail = node;
        const uint64_t index = slot & mask_;
        occupied_[index / WORD_BITS] |= uint64_t{1} << (index % WORD_BITS);
    } else if (entry.key >= nodes_[bucket.tail].key) {
        nodes_[bucket.tail].next = node;
        bucket.tail = node;
    } else if (entry.key < nodes_[bucket.head].key) {
        entry.next = bucket.head;
        bucket.head = node;
        ++steps_;
    } else {
        ++steps_;
        uint32_t before = bucket.head;
        while (nodes_[nodes_[before].next].key <= entry.key) {
            before = nodes_[before].next;
            ++steps_;
        }
        entry.next = nodes_[before].next;
        nodes_[before].next = node;
    }
}

void cMessageHeap::insert(cMessage* msg) {
    if (!msg) throw cRuntimeError("cMessageHeap::insert(): the message is null");
    if (msg->scheduled_)
        throw cRuntimeError("cMessageHeap::insert(): message '%s' is already scheduled",
                            msg->getName());
    const uint32_t node = newNode();
    Node& entry = nodes_[node];
    entry.key = keyOf(msg);
    entry.msg = msg;
    entry.module = msg->arrivalModule_;
    msg->heapNode_ = node;
    msg->heap_ = this;
    msg->scheduled_ = true;
    if (held_++ == 0) current_ = entry.key >> shift_;
    link(node);
    if (--untilCheck_ == 0) checkFit();
}

// Every stretch of operations the calendar's shape is checked: against the number held (a
// refit when it has doubled or halved since the last one), and by the cost per operation, since
// a costly stretch means the width no longer fits the spacing of the times held.
void cMessageHeap::checkFit() const {
    const bool costly = steps_ * WASTE_DIVISOR > stretch_;
    const size_t fitted = std::max(fitted_, MIN_STRETCH / 2);
    if (costly || held_ > 2 * fitted || 2 * held_ < fitted_)
        refit();
    else
        startStretch();
}

void cMessageHeap::startStretch() const {
    stretch_ = std::max(MIN_STRETCH, held_);
    untilCheck_ = stretch_;
    steps_ = 0;
}

// Enough buckets for one round of the calendar to span the times held, so that a chain rarely
// mixes rounds, but no more than a few per entry.
size_t cMessageHeap::bucketsFor(const std::vector<uint32_t>& sorted, unsigned shift) const {
    if (sorted.empty()) return MIN_BUCKETS;
    const uint64_t span =
        (nodes_[sorted.back()].key >> shift) - (nodes_[sorted.front()].key >> shift) + 1;
    const size_t most = std::bit_ceil(sorted.size()) * MAX_BUCKETS_PER_ENTRY;
    return std::max(MIN_BUCKETS, std::bit_ceil(std::min<uint64_t>(span, most)));
}

// The average spacing of distinct times among the earliest entries (Brown's estimate: gaps
// more than twice the mean are left out, then the mean is taken again), divided so that most
// buckets hold one time or none, rounded down to a power of two: an entry then usually finds
// its bucket empty or only earlier entries there. Equal times need no width, so zero gaps do
// not count; with none to measure, the width stays.
unsigned cMessageHeap::shiftForSpacing(const std::vector<uint32_t>& sorted,
                                       unsigned fallback) const {
    const size_t sample = std::min(sorted.size(), SPACING_SAMPLE);
    auto meanGap = [&](unsigned __int128 cap) {
        unsigned __int128 sum = 0;
        unsigned count = 0;
        for (size_t i = 1; i < sample; ++i) {
            const uint64_t gap = nodes_[sorted[i]].key - nodes_[sorted[i - 1]].key;
            if (gap == 0 || gap > cap) continue;
            sum += gap;
            ++count;
        }
        return count == 0 ? 0 : sum / count;
    };
    unsigned __int128 mean = meanGap(~static_cast<unsigned __int128>(0));
    if (mean == 0) return fallback;
    mean = meanGap(2 * mean);
    const unsigned __int128 width = mean / GAPS_PER_WIDTH_DIVISOR;
    unsigned shift = 0;
    while (shift < MAX_SHIFT && (width >> (shift + 1)) != 0) ++shift;
    return shift;
}

// Rebuilds the calendar for the entries held now: the bucket count from their number, the width
// from their spacing; cancelled entries are dropped on the way.
void cMessageHeap::refit() const {
    std::vector<uint32_t> live = liveNodes();
    // Stable: equal times lie in one chain, listed in insertion order.
    std::stable_sort(live.begin(), live.end(),
                     [this](uint32_t a, uint32_t b) { return nodes_[a].key < nodes_[b].key; });
    const unsigned shift = shiftForSpacing(live, shift_);
    relink(live, bucketsFor(live, shift), shift);
    if (!live.empty()) current_ = nodes_[live.front()].key >> shift_;
    fitted_ = live.size();
    startStretch();
}

// The live nodes of every chain; cancelled ones go back to the free list.
std::vector<uint32_t> cMessageHeap::liveNodes() const {
    std::vector<uint32_t> live;
    live.reserve(held_ - cancelled_);
    for (Bucket& bucket : buckets_) {
        for (uint32_t node = bucket.head; node != NONE;) {
            const uint32_t next = nodes_[node].next;
            if (nodes_[node].msg)
                live.push_back(node);
            else
                freeNode(node);
            node = next;
        }
        bucket = Bucket{};
    }
    std::fill(occupied_.begin(), occupied_.end(), 0);
    held_ = live.size();
    cancelled_ = 0;
    return live;
}

// Links nodes into a calendar of the given shape, each at the end of its chain: nodes given in
// (time, order) order, or chain by chain as liveNodes() lists them, make sorted chains.
void cMessageHeap::relink(const std::vector<uint32_t>& nodes, size_t bucketCount,
                          unsigned shift) const {
    const uint64_t floorKey = current_ << shift_;  // no entry lies before it
    buckets_.assign(bucketCount, Bucket{});
    occupied_.assign(bucketCount / WORD_BITS, 0);
    mask_ = bucketCount - 1;
    shift_ = shift;
    current_ = floorKey >> shift_;
    for (uint32_t node : nodes) {
        const uint64_t index = (nodes_[node].key >> shift_) & mask_;
        Bucket& bucket = buckets_[index];
        nodes_[node].next = NONE;
        occupied_[index / WORD_BITS] |= uint64_t{1} << (index % WORD_BITS);
        if (bucket.tail == NONE)
            bucket.head = node;
        else
            nodes_[bucket.tail].next = node;
        bucket.tail = node;
    }
}

// Unlinks the cancelled entries from every chain; the order of the rest stays.
void cMessageHeap::sweepCancelled() const {
    relink(liveNodes(), mask_ + 1, shift_);
}

cMessage* cMessageHeap::remove(cMessage* msg) {
    if (!msg || msg->heap_ != this || !msg->scheduled_) return nullptr;
    nodes_[msg->heapNode_].msg = nullptr;
    ++cancelled_;
    msg->scheduled_ = false;
    msg->heap_ = nullptr;
    if (cancelled_ >= MIN_CANCELLED_TO_SWEEP && 2 * cancelled_ >= held_) sweepCancelled();
    return msg;
}

// From the head's bucket on, so that position 0 is the head.
cMessage* cMessageHeap::get(int i) const {
    if (!peekFirst()) return nullptr;
    int position = 0;
    for (uint64_t b = 0; b <= mask_; ++b) {
        const Bucket& bucket = buckets_[(current_ + b) & mask_];
        for (uint32_t node = bucket.head; node != NONE; node = nodes_[node].next)
            if (nodes_[node].msg && position++ == i) return nodes_[node].msg;
    }
    return nullptr;
}

void cMessageHeap::clear() {
    std::vector<cMessage*> live;
    for (uint32_t node : liveNodes()) live.push_back(nodes_[node].msg);
    nodes_.clear();
    freeNodes_ = NONE;
    held_ = 0;
    for (cMessage* msg : live) {
        msg->scheduled_ = false;
        msg->heap_ = nullptr;
    }
    for (cMessage* msg : live) delete msg;
}

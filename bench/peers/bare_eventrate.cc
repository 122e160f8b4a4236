// Benchmark peer: the event-rate pattern of bench/eventrate as a bare loop over a standard
// priority queue of (time, insertion order, timer) entries, with nothing else around it: the
// floor that a kernel's event loop is measured against. Prints events per second.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <queue>
#include <random>
#include <vector>

namespace {

constexpr int DEFAULT_MODULES = 1000;
constexpr double DEFAULT_SECONDS = 3.0;
// The kernel's time unit (picoseconds) and its benchmark's slice between clock looks.
constexpr double TICKS_PER_SECOND = 1e12;
constexpr int64_t SLICE_TICKS = static_cast<int64_t>(1000.0 * TICKS_PER_SECOND);

struct Entry {
    int64_t time;
    uint64_t order;
    uint32_t timer;
    // Reversed, so the queue's top is the earliest entry; equal times first-in first-out.
    bool operator<(const Entry& other) const {
        return time != other.time ? time > other.time : order > other.order;
    }
};

}  // namespace

int main(int argc, char** argv) {
    int modules = argc > 1 ? std::atoi(argv[1]) : DEFAULT_MODULES;
    double seconds = argc > 2 ? std::atof(argv[2]) : DEFAULT_SECONDS;
    if (modules <= 0 || seconds <= 0) {
        std::fprintf(stderr, "usage: bare_eventrate [modules > 0] [seconds > 0]\n");
        return 2;
    }
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<int64_t> periods;
    std::priority_queue<Entry> queue;
    uint64_t order = 0;
    for (int i = 0; i < modules; ++i) {
        periods.push_back(static_cast<int64_t>((1.0 + unit(rng)) * TICKS_PER_SECOND));
        queue.push({static_cast<int64_t>(unit(rng) * TICKS_PER_SECOND), order++,
                    static_cast<uint32_t>(i)});
    }
    using Clock = std::chrono::steady_clock;
    auto start = Clock::now();
    double elapsed = 0;
    long long events = 0;
    int64_t limit = 0;
    while (elapsed < seconds) {
        limit += SLICE_TICKS;
        while (queue.top().time <= limit) {
            Entry next = queue.top();
            queue.pop();
            ++events;
            queue.push({next.time + periods[next.timer], order++, next.timer});
        }
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    std::printf("modules: %d\nevents: %lld\nwall seconds: %.3f\n", modules, events, elapsed);
    std::printf("events per second: %.0f\n", static_cast<double>(events) / elapsed);
    return 0;
}

// Summary of event lateness samples (nanoseconds): count, p50, p99, max and min, shared by the
// benchmark program and its ns-3 peer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <vector>

struct LatenessSummary {
    size_t count = 0;
    double p50Usec = 0;
    double p99Usec = 0;
    double maxUsec = 0;
    double minUsec = 0;

    static LatenessSummary of(std::vector<long> samplesNs) {
        LatenessSummary s;
        if (samplesNs.empty()) return s;
        std::sort(samplesNs.begin(), samplesNs.end());
        auto at = [&](double q) {
            size_t i = static_cast<size_t>(q * static_cast<double>(samplesNs.size() - 1));
            return static_cast<double>(samplesNs[i]) / 1000.0;
        };
        s.count = samplesNs.size();
        s.p50Usec = at(0.50);
        s.p99Usec = at(0.99);
        s.maxUsec = static_cast<double>(samplesNs.back()) / 1000.0;
        s.minUsec = static_cast<double>(samplesNs.front()) / 1000.0;
        return s;
    }

    // One line: count p50 p99 max min (microseconds); the peer prints it, the program parses it.
    void print(FILE* out) const {
        std::fprintf(out, "%zu %.1f %.1f %.1f %.1f\n", count, p50Usec, p99Usec, maxUsec, minUsec);
    }
    static bool parse(const char* line, LatenessSummary* s) {
        return std::sscanf(line, "%zu %lf %lf %lf %lf", &s->count, &s->p50Usec, &s->p99Usec,
                           &s->maxUsec, &s->minUsec) == 5;
    }
};

// The pattern every run follows: timers, period, phases, run length and warm-up.
namespace rtpattern {
constexpr int NUM_TIMERS = 100;
constexpr double PERIOD_SEC = 0.01;
// Timer i first fires at i * PHASE_STEP_SEC, so the due moments spread over the period.
constexpr double PHASE_STEP_SEC = 0.0001;
constexpr double RUN_SEC = 3.0;
// Events before this simulation time are not counted (start-up).
constexpr double WARMUP_SEC = 0.2;
}  // namespace rtpattern

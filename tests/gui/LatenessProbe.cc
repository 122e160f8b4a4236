// Measures the lateness of periodic events against the wall clock.
#include "LatenessProbe.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>

#include "sim/Registration.h"
#include "sim/cMessage.h"
#include "sim/cSimulation.h"

// A single self-message drives the probe: each delivery past the warm-up stores the gap between
// wall clock and simulation time, then schedules the same message one period later. Nothing is
// computed during the run. The destructor turns the stored gaps into lateness figures and writes
// them.
REGISTER_MODULE_TYPE(LatenessProbe)

namespace {
constexpr double kMicrosPerSecond = 1e6;

double wallSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double percentile(const std::vector<double>& sorted, double fraction) {
    // The rank is cut off, not interpolated: with 10 values, 0.5 gives 4.5 and so index 4, and
    // 0.99 gives 8.91 and so index 8. The vector must be sorted and not empty, as size() - 1 would
    // wrap around at 0.
    auto index = static_cast<size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}
}  // namespace

LatenessProbe::~LatenessProbe() {
    cancelAndDelete(timer_);
    writeReport();
}

void LatenessProbe::initialize() {
    period_ = par("period").doubleValue();
    warmup_ = par("warmup").doubleValue();
    timer_ = new cMessage("probe");
    scheduleAt(simTime() + period_, timer_);
}

void LatenessProbe::handleMessage(cMessage* msg) {
    // The steady clock's zero point is arbitrary, so one offset means nothing alone; only
    // differences between offsets do.
    if (simTime().dbl() >= warmup_) offsets_.push_back(wallSeconds() - simTime().dbl());
    scheduleAt(simTime() + period_, msg);
}

// The earliest event is taken as on time: lateness is measured from the best offset seen.
void LatenessProbe::writeReport() {
    const char* file = std::getenv("KV_PROBE_REPORT");
    if (!file || offsets_.empty()) return;
    double best = *std::min_element(offsets_.begin(), offsets_.end());
    std::vector<double> lateness;
    // Offsets of 100.000 and 100.002 s give a lateness of 0 and about 2000 microseconds.
    for (double offset : offsets_) lateness.push_back((offset - best) * kMicrosPerSecond);
    std::sort(lateness.begin(), lateness.end());
    std::ofstream out(file);
    out << "events " << lateness.size() << " p50_us " << percentile(lateness, 0.5) << " p99_us "
        << percentile(lateness, 0.99) << " max_us " << lateness.back() << "\n";
}

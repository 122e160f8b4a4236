// The end-of-run summary of one series.
#include "stats/SeriesSummary.h"

#include <algorithm>
#include <cmath>
#include <limits>

void SeriesSummary::add(double t, double value) {
    // The previous value is weighted by the time it lasted, so this must run before lastTime and
    // lastValue are overwritten. A NaN sample still closes that interval, then leaves a gap
    // without weight.
    if (holding) {
        weightedSum += lastValue * (t - lastTime);
        weight += t - lastTime;
    }
    holding = !std::isnan(value);
    lastTime = t;
    lastValue = value;
    if (!holding) return;
    min = count == 0 ? value : std::min(min, value);
    max = count == 0 ? value : std::max(max, value);
    sum += value;
    ++count;
}

SeriesSummary::Result SeriesSummary::result(double endTime) const {
    Result r;
    r.samples = count;
    if (count == 0) {
        double nan = std::numeric_limits<double>::quiet_NaN();
        r.mean = r.min = r.max = r.timeWeightedMean = nan;
        return r;
    }
    r.mean = sum / static_cast<double>(count);
    r.min = min;
    r.max = max;
    double totalSum = weightedSum;
    double totalWeight = weight;
    // Extends local copies, so the running sums stay untouched. Values 2 at 0 s and 4 at 1 s,
    // ended at 4 s, give (2 + 12) / 4 = 3.5, against a plain mean of 3.
    if (holding && endTime > lastTime) {
        totalSum += lastValue * (endTime - lastTime);
        totalWeight += endTime - lastTime;
    }
    r.timeWeightedMean = totalWeight > 0 ? totalSum / totalWeight : r.mean;
    return r;
}

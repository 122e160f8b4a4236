// The end-of-run summary of one series, gathered sample by sample in constant memory: mean,
// minimum, maximum and the time-weighted mean (each value held until the next sample).
#pragma once

#include <cstddef>

class SeriesSummary {
  public:
    struct Result {
        size_t samples = 0;
        double mean = 0;
        double min = 0;
        double max = 0;
        double timeWeightedMean = 0;
    };

    // Samples come in time order; a NaN value (no value) is skipped and holds nothing.
    void add(double t, double value);
    // The summary with the last value held until `endTime`. With no samples every figure is
    // NaN; when no time has passed, the time-weighted mean is the mean.
    Result result(double endTime) const;

  private:
    size_t count = 0;
    double sum = 0;
    double min = 0;
    double max = 0;
    double weightedSum = 0;
    double weight = 0;
    bool holding = false;  // the last sample had a value
    double lastTime = 0;
    double lastValue = 0;
};

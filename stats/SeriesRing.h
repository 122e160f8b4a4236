// The latest samples of a fixed set of series in bounded memory, oldest dropped first, and
// their JSON text for a reader that asks for the samples after a time.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class SeriesRing {
  public:
    SeriesRing(std::vector<std::string> names, size_t capacity);

    // `values` holds one value per name; NaN means no value.
    void add(double t, const std::vector<double>& values);

    size_t size() const { return count; }
    const std::vector<std::string>& getNames() const { return names; }

    // {"names":[...],"samples":[[t,v,...],...]} with every held sample whose time is after
    // `since`, oldest first; NaN is written as null.
    std::string toJson(double since) const;

  private:
    size_t slotOf(size_t age) const;

    std::vector<std::string> names;
    size_t capacity;
    std::vector<double> times;
    std::vector<double> values;  // capacity rows of names.size() values
    size_t first = 0;
    size_t count = 0;
};

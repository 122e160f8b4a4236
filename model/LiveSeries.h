// The connectivity statistics of a live run, sampled on the simulation's clock into a bounded
// ring and handed out as JSON: what the map page charts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "model/ConnectivityProbe.h"
#include "sim/kelvane.h"
#include "stats/SeriesRing.h"

class LiveSeries {
  public:
    // Simulated seconds between samples, and the samples kept: two minutes' worth.
    static constexpr double SAMPLE_INTERVAL = 0.2;
    static constexpr size_t CAPACITY = 600;

    // The timer is the owner's self-message.
    explicit LiveSeries(cSimpleModule& owner);
    ~LiveSeries();
    LiveSeries(const LiveSeries&) = delete;
    LiveSeries& operator=(const LiveSeries&) = delete;

    // Takes the first sample at the current time; a network without a channel controller has
    // nothing to measure and is left alone.
    void start();
    // True when `msg` is the sample timer: it samples and sets the timer again.
    bool handle(cMessage* msg);

    // The query of a request for the series, "since=T": the JSON text of the samples after T
    // (all without it), or nothing when the query does not parse.
    bool replyFor(std::string_view query, std::string& json) const;

  private:
    void takeSample();

    cSimpleModule& owner;
    cMessage* timer = nullptr;
    ChannelController* controller = nullptr;
    ConnectivityProbe probe;
    SeriesRing ring;
    long long samplesTaken = 0;
};

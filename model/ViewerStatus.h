// The run's status for viewers ("/status.json"): simulation time, events, run state, wall
// time, names, the playground and every node with its role, position, speed and neighbours.
#pragma once

#include <chrono>
#include <string>

class ChannelController;

class ViewerStatus {
  public:
    // Wall time counts from here.
    ViewerStatus();

    // The status as a JSON document, with the nodes that `controller` knows (none when null).
    std::string toJson(const ChannelController* controller) const;

  private:
    std::chrono::steady_clock::time_point started_;
};

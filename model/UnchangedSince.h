// Whether what was built in one event still holds: no event but the builder's own kind has
// run since, so the state it was built from is as it was.
#pragma once

#include <cstdint>

class UnchangedSince {
  public:
    // Built in the event numbered `event`.
    void built(int64_t event);
    // One of the events that leave the state alone has begun.
    void ownEvent() { ++ownEvents; }
    void forget() { valid = false; }
    // In the event numbered `event`: were all events since the build our own?
    bool holds(int64_t event) const { return valid && event - builtIn == ownEvents; }

  private:
    bool valid = false;
    int64_t builtIn = 0;
    int64_t ownEvents = 0;
};

// The messages a recorder sends to its writer process, which applies them to the run database.
//
// Each message is its type byte and its fields in a fixed order, little-endian as on the
// machine (both ends are built together): int64 and double as 8 bytes, a string as a uint32
// length and its bytes, an optional double as a flag byte and, when set, the double.
#pragma once

#include <cstdint>

enum class RecordMessage : uint8_t {
    START = 1,      // network, config, seed, startedAt, latitude, longitude, width, height,
                    // recordInterval, scheduler
    NODE = 2,       // id, path, grp, kind, color
    READY = 3,      // the run's row and nodes are complete: commit, answer "ok" or "error TEXT"
    POSITION = 4,   // node, t, x, y, lon, lat
    LINK_UP = 5,    // a, b, up
    LINK_DOWN = 6,  // a, b, down
    COMMIT = 7,     // simTime, events, wallSeconds
    FINISH = 8,     // simTime, events, wallSeconds, endedAt, endReason
};

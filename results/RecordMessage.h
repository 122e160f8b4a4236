// The messages a recorder sends to its writer process, which applies them to the run database.
//
// Each message is its type byte and its fields in a fixed order, in the machine's byte order
// (both ends are built together): int64 and double as 8 bytes, a string as a uint32 length and
// its bytes, an optional int64 or double as a flag byte and, when set, the value. A double that
// stands for a value that may be missing (a series value, a scalar) is NaN when there is none.
#pragma once

#include <cstdint>

enum class RecordMessage : uint8_t {
    START = 1,          // network, config, seed, startedAt, latitude, longitude, width, height
                        // (optional), recordInterval, scheduler, id (optional)
    NODE = 2,           // id, path, grp, kind, color; the order of the nodes is that of a sample
    READY = 3,          // the run's row and nodes are complete: commit, answer "ok" or "error TEXT"
    SAMPLE = 4,         // t, count, then x, y of each node
    SAMPLE_GEO = 5,     // t, count, then x, y, lon, lat of each node
    LINK_UP = 6,        // a, b, up
    LINK_DOWN = 7,      // a, b, down
    SERIES_NAMES = 8,   // count, then each series' name: the order of the values of SERIES
    SERIES = 9,         // t, count, then each series' value
    SCALAR = 10,        // module, name, value
    LINK_SCALARS = 11,  // module: the scalars of the link periods, computed from the link table
    COMMIT = 12,        // simTime, events, wallSeconds
    FINISH = 13,        // simTime, events, wallSeconds, endedAt, endReason
};

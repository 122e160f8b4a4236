// The two documents of the snapshot: the one being built and the one before, whose texts the
// providers that have not changed copy.
#include "model/SnapshotDocument.h"

#include <utility>

namespace {

// Builds are numbered across every document of the process; 0 stands for none.
uint64_t lastBuild = 0;

}  // namespace

std::string& SnapshotDocument::startNext() {
    std::swap(current, previous);
    previousBuild = currentBuild;
    currentBuild = ++lastBuild;
    current.clear();
    // The next document is about as large as the last: its room is taken at once rather than
    // grown by doubling, which would copy it and fault in fresh pages several times over.
    current.reserve(previous.size());
    return current;
}

bool SnapshotDocument::appendFromPrevious(Place& place) {
    if (previousBuild == 0 || place.build != previousBuild) return false;
    const size_t start = current.size();
    current.append(previous, place.offset, place.size);
    place = {currentBuild, start, place.size};
    return true;
}

void SnapshotDocument::remember(Place& place, size_t start) const {
    place = {currentBuild, start, current.size() - start};
}

// The two documents of the snapshot: the one being built and the one before, whose texts the
// providers that have not changed copy.
#include "model/SnapshotDocument.h"

#include <utility>

#include "model/KeptBufferWriter.h"

namespace {

// Builds are numbered across every document of the process; 0 stands for none.
uint64_t lastBuild = 0;

// A document reserves the last one's size and this fraction of it more.
constexpr size_t ROOM_MARGIN_DIVISOR = 16;

}  // namespace

std::string& SnapshotDocument::startNext() {
    std::swap(current, previous);
    previousBuild = currentBuild;
    currentBuild = ++lastBuild;
    current.clear();
    // The next document is about as large as the last: its room is taken at once rather than
    // grown by doubling, which would copy it and fault in fresh pages several times over. The
    // margin keeps a document a little longer than the last one (numbers with more digits)
    // from moving to fresh memory.
    std::swap(currentRoom, previousRoom);
    const size_t wanted = previous.size() + previous.size() / ROOM_MARGIN_DIVISOR;
    // A document whose memory grew while it was written takes it anew, once, as huge pages.
    if (current.capacity() < wanted || current.capacity() != currentRoom) {
        current = std::string();
        KeptBufferWriter::reserveRoom(current, wanted);
        currentRoom = current.capacity();
    }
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

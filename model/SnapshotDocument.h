// The snapshot document being built and the one built before it: a provider whose text has
// not changed since then copies it from there rather than building it again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class SnapshotDocument {
  public:
    // Where a provider's text lies in the document of one build.
    struct Place {
        uint64_t build = 0;
        size_t offset = 0;
        size_t size = 0;
    };

    // Starts the next document, empty; the current one becomes the previous one. Returns the
    // new document's text.
    std::string& startNext();
    std::string& text() { return current; }

    // A provider's text: copied from the previous document when the provider says it is
    // `unchanged` since and it lies there, otherwise appended anew by `build(text())`. `place`
    // follows the text into the current document either way.
    template <typename Build>
    void appendKept(Place& place, bool unchanged, Build build) {
        if (unchanged && appendFromPrevious(place)) return;
        const size_t start = current.size();
        build(current);
        remember(place, start);
    }

  private:
    // Appends the text at `place` if it lies in the previous document and moves `place` to the
    // copy; false (and nothing appended) otherwise.
    bool appendFromPrevious(Place& place);
    // `place` becomes the text appended to the current document since offset `start`.
    void remember(Place& place, size_t start) const;

    std::string current;
    std::string previous;
    // The room each document took before it was written: a capacity other than this one
    // comes from growing while it was written.
    size_t currentRoom = 0;
    size_t previousRoom = 0;
    // Numbers of the current and the previous build, unique in the process (0: none), so a
    // place from another document never matches.
    uint64_t currentBuild = 0;
    uint64_t previousBuild = 0;
};

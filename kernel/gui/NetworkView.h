// The C++ side of the network canvas: which modules are shown, which changed since the last
// refresh, and the bubbles waiting to be shown; the window gets the changes in one batch.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

class TkWindow;
class cModule;

class NetworkView {
  public:
    // At most this many bubbles wait for one refresh; the window shows no more at once anyway.
    static constexpr size_t kMaxPendingBubbles = 16;

    explicit NetworkView(TkWindow& window);

    // Draws the submodules of `top` afresh.
    void show(cModule* top);
    // Forgets the modules (they are about to be deleted); the picture stays as it is.
    void detach();

    // Called for every display-string change and bubble; cheap, nothing is drawn here.
    void markChanged(cModule* module);
    void addBubble(cModule* module, const char* text);

    // Hands the changes since the last refresh to the window.
    void flush();

  private:
    // A module that takes part in the links: its id and its transmission range.
    struct Linkable {
        int id;
        double range;
    };

    bool isShown(const cModule* module) const;
    void sendPalette();
    void addModule(cModule* module);
    void flushLinks();
    void flushPositions();
    void flushBubbles();
    static double playgroundExtent(cModule* top, const char* parameter);

    TkWindow& window_;
    cModule* top_ = nullptr;
    std::vector<cModule*> shown_;  // index: module id; null when not drawn
    std::vector<char> changed_;    // index: module id
    std::vector<int> changedIds_;
    std::vector<std::pair<int, std::string>> bubbles_;  // oldest first, one per module
    std::vector<Linkable> linkables_;                   // in id order
};

// The change feeds of a large network: what changed since a sequence number (nodes that moved,
// appeared or went, links that came up or went down), as JSON for the map page and as KML
// Update documents for a desktop viewer that loaded the scene once.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/ChannelController.h"

class ChangeFeed {
  public:
    // Sequence numbers that a gone node or a link that went down is remembered for; a client
    // that asks for changes since before that gets the whole state again.
    static constexpr uint64_t HISTORY_LENGTH = 600;

    // Reads every registered node and the links between them now, and stamps what changed
    // with the next sequence number; the sequence number moves only when something changed.
    void refresh(const std::vector<IMobileNode*>& nodes, double playgroundLat,
                 double playgroundLon);
    uint64_t getSequence() const { return sequence; }

    // The changes since `since` as one JSON object; 0 (or a number from before the kept history,
    // or from the future) gives the whole state with "full": true.
    std::string changesJson(uint64_t since) const;
    // The whole scene with unique ids, and inside it the network link that fetches the updates
    // from `host` ("name" or "name:port") every `interval` seconds.
    std::string sceneKml(const std::string& host, const char* interval) const;
    // The Update document that brings a scene at `since` to now; its cookie carries the new
    // sequence number.
    std::string updateKml(uint64_t since, const std::string& host) const;

  private:
    struct NodeState {
        std::string name;
        float lon = 0;
        float lat = 0;
        uint64_t changed = 0;   // position or presence
        uint64_t appeared = 0;  // last time it (re)joined
        bool present = false;
        uint64_t seenAt = 0;  // refresh that last saw it
    };
    struct LinkState {
        int first = 0;  // module ids, the earlier registered node first
        int second = 0;
        uint64_t changed = 0;
        bool up = false;
        uint64_t seenAt = 0;
    };

    bool isFull(uint64_t since) const {
        return since == 0 || since < forgottenBefore || since > sequence;
    }
    void readNodes(const std::vector<IMobileNode*>& nodes, double playgroundLat,
                   double playgroundLon, uint64_t next, bool& changed);
    void readLinks(const std::vector<IMobileNode*>& nodes, uint64_t next, bool& changed);
    void forgetOldTombstones();
    static uint64_t linkKey(int first, int second);
    bool linkMoved(const LinkState& link, uint64_t since) const;

    void appendNodeJson(std::string& out, int id, const NodeState& node, bool withName) const;
    void appendNodePlacemark(std::string& out, int id, const NodeState& node) const;
    void appendLinkPlacemark(std::string& out, const LinkState& link) const;
    void appendLinkCoordinates(std::string& out, const LinkState& link) const;
    void appendFolders(std::string& out) const;
    void appendIncrementalUpdate(uint64_t since, std::string& deletes, std::string& creates,
                                 std::string& changes) const;

    uint64_t sequence = 0;
    uint64_t refreshes = 0;
    // Tombstones stamped before this have been dropped.
    uint64_t forgottenBefore = 0;
    std::unordered_map<int, NodeState> nodeStates;
    std::vector<int> nodeOrder;  // ids in the order first seen, for stable output
    std::unordered_map<uint64_t, LinkState> linkStates;
    std::vector<ChannelController::NodeSample> samples;
    std::vector<ChannelController::NodePair> pairs;
    std::vector<int> ids;
};

// The channel controller: registry of every mobile node and the connectivity graph as KML.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "model/KmlHttpServer.h"
#include "model/KmlUtil.h"
#include "sim/kelvane.h"

// A node as the channel controller sees it: position and transmission range, in metres.
class IMobileNode {
  public:
    virtual double getX() = 0;
    virtual double getY() = 0;
    virtual double getTxRange() = 0;
    // The colour the snapshot draws the node in (blue, green, red as six hex digits).
    virtual std::string getColor() { return {}; }
};

class ChannelController : public cSimpleModule, public IKmlFragmentProvider {
  public:
    // A node's position and range as read for one graph.
    struct NodeSample {
        double x;
        double y;
        double txRange;
    };
    using NodePair = std::pair<int, int>;

    ChannelController();
    ~ChannelController() override;

    static ChannelController* getInstance();
    // The live controller, or null when the network has none.
    static ChannelController* findInstance() { return instance; }

    double getPlaygroundLat() const { return playgroundLat; }
    double getPlaygroundLon() const { return playgroundLon; }

    virtual void addMobileNode(IMobileNode* p);
    virtual void removeMobileNode(IMobileNode* p);
    // The registered nodes, in order of registration.
    const std::vector<IMobileNode*>& getMobileNodes() const { return nodeList; }

    // The connected pairs (i, j), i < j, in the order i ascending, then j ascending; node i's
    // range decides. Uses a grid over the nodes; the result equals the pairwise scan's.
    static void findConnectedPairs(const std::vector<NodeSample>& nodes,
                                   std::vector<NodePair>& pairs);
    // The same by examining every pair.
    static void findConnectedPairsPairwise(const std::vector<NodeSample>& nodes,
                                           std::vector<NodePair>& pairs);
    // The same for `nodes` where they stand now; `samples` is the caller's scratch space,
    // kept for its capacity, and holds the samples read afterwards.
    static void findConnectedPairs(const std::vector<IMobileNode*>& nodes,
                                   std::vector<NodeSample>& samples, std::vector<NodePair>& pairs);
    // Where `nodes` stand now, into `samples`.
    static void readSamples(const std::vector<IMobileNode*>& nodes,
                            std::vector<NodeSample>& samples);
    static NodeSample sampleOf(IMobileNode& node) {
        return {node.getX(), node.getY(), node.getTxRange()};
    }

  protected:
    void initialize() override;
    void handleMessage(cMessage* msg) override;
    std::string getKmlFragment() override;
    void appendKmlFragment(std::string& out) override;
    void appendToSnapshot(SnapshotDocument& document) override;

    int findMobileNode(IMobileNode* p);

    static ChannelController* instance;
    std::vector<IMobileNode*> nodeList;
    double playgroundLat = 0;
    double playgroundLon = 0;

  private:
    // The texts of the KML points of every sample with a link, in `pointTexts`, and the
    // size of the segments' points.
    void formatLinkedPoints();
    // The texts of `count` points of `nodes` from their longitudes and latitudes.
    void writePointTexts(const double* lons, const double* lats, const size_t* nodes, size_t count);
    // The graph of the nodes as `samples` holds them.
    void appendGraph(std::string& out);

    // Scratch buffers kept between calls only for their capacity.
    std::vector<NodeSample> samples;
    std::vector<NodePair> pairs;
    std::vector<KmlUtil::PointText> pointTexts;
    // Each sample's number of links, and the size of all points of all segments.
    std::vector<uint32_t> linkCount;
    size_t pointsSize = 0;
    // The nodes as the last snapshot's graph saw them, and where its text lies there: while
    // every node stands where it stood, with the same range, the next snapshot copies it.
    std::vector<NodeSample> snapshotSamples;
    SnapshotDocument::Place snapshotPlace;
};

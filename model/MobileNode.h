// The mobile node: the one module type of every node of the random-walk networks. It walks
// across the playground, keeps its trail, relays data by its role and describes itself in KML.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/ChannelController.h"
#include "model/FolderTexts.h"
#include "model/KmlHttpServer.h"
#include "model/KmlUtil.h"
#include "model/NodeInfo.h"
#include "sim/kelvane.h"

class MobileNode : public cSimpleModule, public IKmlFragmentProvider, public IMobileNode {
  public:
    // One relay of a server or static node; the table lives with the code.
    struct RelayRow;

    MobileNode() : cSimpleModule(0) {}
    ~MobileNode() override;

    double getX() override { return x; }
    double getY() override { return y; }
    double getTxRange() override { return txRange; }
    std::string getColor() override { return color; }
    std::string getKmlFragment() override;
    void appendKmlFragment(std::string& out) override;
    void appendToSnapshot(SnapshotDocument& document) override;
    virtual void findClusterHead();
    // Servers and static nodes relay; the messages they have sent in this run.
    bool isRelayNode() const { return relayRow != nullptr; }
    long getRelayMessagesSent() const { return relayMessagesSent; }

  protected:
    void initialize() override;
    void handleMessage(cMessage* msg) override;

    // Where the node starts: startX, startY and a random heading.
    virtual void placeInitially();
    // The speed the walk keeps.
    virtual double readSpeed();
    // One movement step of timeStep seconds.
    virtual void move();
    // A node that is not on the playground keeps no trail.
    virtual bool isOnPlayground() { return true; }
    void showPosition();

    double playgroundLat = 0;
    double playgroundLon = 0;
    double playgroundHeight = 0;
    double playgroundWidth = 0;
    double timeStep = 0;
    double heading = 0;
    double x = 0;
    double y = 0;

  private:
    // The playground's latitude is fixed: its cosine is taken once.
    double x2lon(double xoff) const {
        return KmlUtil::x2lonAtCosine(playgroundLatCosine, playgroundLon, xoff);
    }
    double y2lat(double yoff) const { return KmlUtil::y2lat(playgroundLat, yoff); }

    void readParameters();
    void chooseColor();
    void checkTimeStep();
    // Latitude, longitude and size of the playground, named as parameters of `network`.
    void checkPlayground(const std::string& network);
    void checkParameters();
    void writeGroupRow();
    void prepareElection();
    void prepareFragmentTexts();
    // The fixed texts of a folder with these index, name and colour texts.
    FolderTexts::Texts fixedTexts(const std::string& idx, const std::string& name,
                                  const std::string& nodeColor) const;
    void extendTrail();
    void updateTrailText();
    void relay();
    void buildFragment(std::string& out);

    // What a snapshot reads of the node lies together, in as few cache lines as it takes:
    // 10,000 folders are written from memory the cache no longer holds.
    double playgroundLatCosine = 1;
    unsigned int trailLength = 0;
    bool showTxRange = false;
    std::string modelURL;
    std::shared_ptr<const KmlUtil::DiskOffsets> diskOffsets;
    // The folder is fixed texts with the numbers that change between them: the position, the
    // trail's points (each formatted once, when it joins the trail), the disk's corners and
    // the model's placing. The fixed texts are written once, at initialisation: their long
    // pieces shared with the nodes whose texts differ only in their index, name and colour.
    std::shared_ptr<const FolderTexts> folderTexts;
    FolderTexts::Own ownTexts;
    // The text of the trail's points from number trailTextFirst up to (not including) number
    // trailTextEnd; the text starts at trailTextStart: the points that left the trail are cut
    // from the front only once they take more room than the live text, so a step moves a
    // point's worth of text on average, not the whole trail.
    std::string trailPoints;
    size_t trailTextStart = 0;
    size_t trailTextFirst = 0;
    size_t trailTextEnd = 0;
    // Points ever added to the trail; the trail holds the last trail.size() of them, point
    // number k at k % trailLength (the ring grows to trailLength points, then wraps).
    size_t trailPointsAdded = 0;
    std::vector<KmlUtil::Pt2D> trail;
    // The size of the text of point number k at k % trailLength, while it is in the text.
    std::vector<uint8_t> trailTextSizes;
    // Where the whole folder lies in the last snapshot, and whether it is still the folder's
    // text: a snapshot copies it from there until something the folder shows has changed.
    SnapshotDocument::Place snapshotPlace;
    bool snapshotTextCurrent = false;

    std::string color;
    double modelScale = 0;
    double txRange = 0;
    double speed = 0;
    int noofhostsinA = 0;
    int noofhostsinB = 0;
    int noofhostsinC = 0;
    int noofhostsinD = 0;
    std::vector<NodeInfo> nodeList;
    cModule* Node = nullptr;
    bool isClusterHead = false;

    cMessage* moveTimer = nullptr;
    SimTime stepDuration;
    const RelayRow* relayRow = nullptr;
    long relayMessagesSent = 0;
    bool electionPending = false;

    // Texts that do not change after initialisation.
    std::string fullName;
};

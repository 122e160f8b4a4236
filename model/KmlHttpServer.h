// The KML HTTP server module: answers HTTP/1.0 GET requests that the real-time scheduler
// delivers, with the browser page and live KML snapshots of every registered provider.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/ReplyFile.h"
#include "model/SnapshotDocument.h"
#include "model/UnchangedSince.h"
#include "sim/kelvane.h"

class cSocketRTScheduler;

// A source of KML features for the snapshot's Document element.
class IKmlFragmentProvider {
  public:
    virtual std::string getKmlFragment() = 0;
    // The same text appended to `out`: the server builds the snapshot this way, so a provider
    // that keeps its text or writes it in place spares the copy of a returned string.
    virtual void appendKmlFragment(std::string& out) { out += getKmlFragment(); }
    // The same text appended to the snapshot being built; a provider whose text has not
    // changed since the previous snapshot may copy it from there.
    virtual void appendToSnapshot(SnapshotDocument& document) {
        appendKmlFragment(document.text());
    }
};

// The browser page served for "/" and "/index.html", with the page settings filled in.
extern const char* INDEX_HTML;

// Host of the page's JavaScript API loader, and the API key the loader asks of a site.
extern cConfigOption* CFGID_KMLHTTPSERVER_LOADER_HOST;
extern cConfigOption* CFGID_KMLHTTPSERVER_API_KEY;
extern cConfigOption* CFGID_KMLHTTPSERVER_SEND_SNAPSHOT_IN_PLACE;
extern cConfigOption* CFGID_KMLHTTPSERVER_REUSE_UNCHANGED_SNAPSHOT;

class KmlHttpServer : public cSimpleModule {
  public:
    // Size of the receive buffer that the scheduler fills.
    static constexpr int RECV_BUFFER_SIZE = 4000;

    KmlHttpServer();
    ~KmlHttpServer() override;

    static KmlHttpServer* getInstance();

    virtual void addKmlFragmentProvider(IKmlFragmentProvider* p);
    virtual void removeKmlFragmentProvider(IKmlFragmentProvider* p);

  protected:
    void initialize() override;
    void handleMessage(cMessage* msg) override;

    virtual void handleSocketEvent();
    // Tells the people watching where to look: `base` is "http://localhost:PORT".
    virtual void announceAddresses(const std::string& base);
    int servedPort() const;
    virtual std::string processHttpRequest(const char* httpReqHeader);
    virtual std::string getReplyFor(const char* uri);
    virtual std::string addHttpHeader(const char* content, const char* mimetype);

    int findKmlFragmentProvider(IKmlFragmentProvider* p);

    static KmlHttpServer* instance;
    cMessage* rtEvent = nullptr;
    cSocketRTScheduler* rtScheduler = nullptr;
    char recvBuffer[RECV_BUFFER_SIZE];
    int numRecvBytes = 0;
    std::vector<IKmlFragmentProvider*> providerList;

    // Keeps the memory of a reply that has gone to the scheduler for the next reply.
    void recycleReplyBuffer(std::string&& reply);

  private:
    void preparePage();
    void sendAndClose(const std::string& reply);
    void rejectOverlongHeader();
    const char* buildSnapshot();
    std::string snapshotReply();
    void sendSnapshotBehind(const std::string& header);
    void sendKeptSnapshot();
    void keepSnapshotReply(std::string&& reply);

    // The snapshot documents and the spare reply buffer keep their memory from one request to
    // the next, so a large snapshot is not written into fresh pages each time.
    SnapshotDocument snapshotDocument;
    std::string spareReply;
    // kmlhttpserver-send-snapshot-in-place, and whether the reply being made is a snapshot's
    // header with the document still to follow.
    bool sendSnapshotInPlace = false;
    bool snapshotFollows = false;
    // kmlhttpserver-reuse-unchanged-snapshot: the last snapshot reply (in place: its header),
    // kept while no event but the server's own request events has run since it was built, and
    // what the request being answered does with it.
    bool reuseUnchangedSnapshot = false;
    std::string keptSnapshotReply;
    ReplyFile keptSnapshotFile;
    UnchangedSince keptSnapshotHolds;
    bool answeringRequest = false;
    bool snapshotBuilt = false;
    bool keptSnapshotFollows = false;
};

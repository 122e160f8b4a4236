// The KML HTTP server with a live map page: "/map.html" draws the snapshot in any current
// browser, "/status.json" tells viewers how the run stands and "/series.json" hands it the
// connectivity series; every other request gets the plain server's reply.
#pragma once

#include <string>

#include "model/ChangeFeedEndpoints.h"
#include "model/KmlHttpServer.h"
#include "model/LiveSeries.h"
#include "model/ViewerStatus.h"

class KmlMapHttpServer : public KmlHttpServer {
  protected:
    void initialize() override;
    void handleMessage(cMessage* msg) override;
    void announceAddresses(const std::string& base) override;
    std::string processHttpRequest(const char* httpReqHeader) override;
    std::string getReplyFor(const char* uri) override;

  private:
    ViewerStatus status;
    LiveSeries liveSeries{*this};
    ChangeFeedEndpoints changeFeeds;
    // The host the current request reached the server by, for the links of the KML feeds.
    std::string requestHost = "localhost";
};

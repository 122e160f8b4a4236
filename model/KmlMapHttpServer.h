// The KML HTTP server with a live map page: "/map.html" draws the snapshot in any current
// browser, "/series.json" hands it the connectivity series; every other request gets the
// plain server's reply.
#pragma once

#include <string>

#include "model/KmlHttpServer.h"
#include "model/LiveSeries.h"

class KmlMapHttpServer : public KmlHttpServer {
  protected:
    void initialize() override;
    void handleMessage(cMessage* msg) override;
    std::string getReplyFor(const char* uri) override;

  private:
    LiveSeries liveSeries{*this};
};

// The KML HTTP server with a live map page: "/map.html" draws the snapshot in any current
// browser and "/status.json" tells viewers how the run stands; every other request gets the
// plain server's reply.
#pragma once

#include <string>

#include "model/KmlHttpServer.h"
#include "model/ViewerStatus.h"

class KmlMapHttpServer : public KmlHttpServer {
  protected:
    std::string getReplyFor(const char* uri) override;

  private:
    ViewerStatus status;
};

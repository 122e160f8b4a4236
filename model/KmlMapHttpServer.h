// The KML HTTP server with a live map page: "/map.html" draws the snapshot in any current
// browser; every other request gets the plain server's reply.
#pragma once

#include <string>

#include "model/KmlHttpServer.h"

class KmlMapHttpServer : public KmlHttpServer {
  protected:
    std::string getReplyFor(const char* uri) override;
};

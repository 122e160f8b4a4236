// The KML HTTP server with a live map page at "/map.html".
#include "model/KmlMapHttpServer.h"

#include <string_view>

#include "MapPage.h"

REGISTER_MODULE_TYPE(KmlMapHttpServer)

namespace {
constexpr std::string_view MAP_URI = "/map.html";
// The page inlines Leaflet, whose text is UTF-8.
constexpr const char* MIME_HTML_UTF8 = "text/html; charset=utf-8";
}  // namespace

std::string KmlMapHttpServer::getReplyFor(const char* uri) {
    if (uri == MAP_URI) return addHttpHeader(MAP_HTML, MIME_HTML_UTF8);
    return KmlHttpServer::getReplyFor(uri);
}

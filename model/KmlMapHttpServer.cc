// The KML HTTP server with a live map page at "/map.html" and the viewers' "/status.json".
#include "model/KmlMapHttpServer.h"

#include <string_view>

#include "MapPage.h"
#include "model/ChannelController.h"

REGISTER_MODULE_TYPE(KmlMapHttpServer)

namespace {
constexpr std::string_view MAP_URI = "/map.html";
constexpr std::string_view STATUS_URI = "/status.json";
// The page inlines Leaflet, whose text is UTF-8.
constexpr const char* MIME_HTML_UTF8 = "text/html; charset=utf-8";
constexpr const char* MIME_JSON = "application/json";
}  // namespace

std::string KmlMapHttpServer::getReplyFor(const char* uri) {
    if (uri == MAP_URI) return addHttpHeader(MAP_HTML, MIME_HTML_UTF8);
    if (uri == STATUS_URI)
        return addHttpHeader(status.toJson(ChannelController::findInstance()).c_str(), MIME_JSON);
    return KmlHttpServer::getReplyFor(uri);
}

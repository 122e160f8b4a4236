// The KML HTTP server with a live map page at "/map.html".
#include "model/KmlMapHttpServer.h"

#include <string_view>

#include "MapPage.h"

REGISTER_MODULE_TYPE(KmlMapHttpServer)

namespace {
constexpr std::string_view MAP_URI = "/map.html";
// The page inlines Leaflet, whose text is UTF-8.
constexpr const char* MIME_HTML_UTF8 = "text/html; charset=utf-8";
constexpr const char* REPLY_BAD_REQUEST = "HTTP/1.0 400 Bad Request\r\n";
constexpr const char* DEFAULT_HOST = "localhost";
}  // namespace

std::string KmlMapHttpServer::processHttpRequest(const char* httpReqHeader) {
    requestHost = ChangeFeedEndpoints::hostFromHeader(httpReqHeader, DEFAULT_HOST);
    return KmlHttpServer::processHttpRequest(httpReqHeader);
}

std::string KmlMapHttpServer::getReplyFor(const char* uri) {
    if (uri == MAP_URI) return addHttpHeader(MAP_HTML, MIME_HTML_UTF8);
    if (ChangeFeedEndpoints::isFeedPath(uri)) {
        ChangeFeedEndpoints::Reply reply = changeFeeds.replyFor(uri, requestHost);
        if (reply.badRequest) return REPLY_BAD_REQUEST;
        return addHttpHeader(reply.body.c_str(), reply.mimetype);
    }
    return KmlHttpServer::getReplyFor(uri);
}

// The KML HTTP server with a live map page at "/map.html", the viewers' "/status.json" and the
// connectivity series at "/series.json".
#include "model/KmlMapHttpServer.h"

#include <string_view>

#include "MapPage.h"
#include "model/ChannelController.h"

// Answers requests for its own paths first and leaves the rest to KmlHttpServer; simulation
// messages likewise go to the live series before the base class. The host taken from a request's
// header is kept in a member, from which getReplyFor passes it to the change feeds. Queries that
// the series or the feeds reject get a constant 400 reply, which carries its own header and so
// bypasses addHttpHeader.
REGISTER_MODULE_TYPE(KmlMapHttpServer)

namespace {
constexpr std::string_view MAP_URI = "/map.html";
constexpr std::string_view STATUS_URI = "/status.json";
constexpr std::string_view SERIES_URI = "/series.json";
// The page inlines Leaflet, whose text is UTF-8.
constexpr const char* MIME_HTML_UTF8 = "text/html; charset=utf-8";
constexpr const char* MIME_JSON = "application/json";
constexpr const char* REPLY_BAD_SINCE =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain\r\n\r\n"
    "since: expected a number of simulated seconds\n";
constexpr const char* REPLY_BAD_SEQUENCE =
    "HTTP/1.0 400 Bad Request\r\nContent-Type: text/plain\r\n\r\n"
    "since: expected a sequence number\n";
constexpr const char* DEFAULT_HOST = "localhost";
}  // namespace

void KmlMapHttpServer::initialize() {
    // Must come first: rtScheduler starts out null and is not set in this class, so the test below
    // depends on the base class's setup.
    KmlHttpServer::initialize();
    // Samples are taken only where someone can read them.
    if (rtScheduler) liveSeries.start();
}

void KmlMapHttpServer::announceAddresses(const std::string& base) {
    cSimulation::getActiveEnvir()->announce("Map page:     " + base + std::string(MAP_URI));
    KmlHttpServer::announceAddresses(base);
}

void KmlMapHttpServer::handleMessage(cMessage* msg) {
    if (!liveSeries.handle(msg)) KmlHttpServer::handleMessage(msg);
}

std::string KmlMapHttpServer::processHttpRequest(const char* httpReqHeader) {
    // Stored before the base class runs, since getReplyFor receives only the URI and not the
    // header.
    requestHost = ChangeFeedEndpoints::hostFromHeader(httpReqHeader, DEFAULT_HOST);
    return KmlHttpServer::processHttpRequest(httpReqHeader);
}

std::string KmlMapHttpServer::getReplyFor(const char* uri) {
    std::string_view request(uri);
    // Compares the whole URI, so "/map.html?x=1" does not match here.
    if (request == MAP_URI) return addHttpHeader(MAP_HTML, MIME_HTML_UTF8);
    if (request == STATUS_URI)
        return addHttpHeader(status.toJson(ChannelController::findInstance()).c_str(), MIME_JSON);
    std::string_view path = request.substr(0, request.find('?'));
    if (path == SERIES_URI) {
        // "/series.json?since=5" gives the query "since=5"; without a '?' the path is the whole
        // request and the query is empty.
        std::string_view query =
            path.size() < request.size() ? request.substr(path.size() + 1) : std::string_view();
        std::string json;
        if (!liveSeries.replyFor(query, json)) return REPLY_BAD_SINCE;
        return addHttpHeader(json.c_str(), MIME_JSON);
    }
    if (ChangeFeedEndpoints::isFeedPath(uri)) {
        ChangeFeedEndpoints::Reply reply = changeFeeds.replyFor(uri, requestHost);
        if (reply.badRequest) return REPLY_BAD_SEQUENCE;
        return addHttpHeader(reply.body.c_str(), reply.mimetype);
    }
    return KmlHttpServer::getReplyFor(uri);
}

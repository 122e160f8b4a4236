// The change feeds' paths: "/changes.json?since=SEQ" for the map page, "/scene.kml" loaded once
// and "/update.kml?since=SEQ" fetched on an interval by a desktop viewer.
#include "model/ChangeFeedEndpoints.h"

#include <charconv>

namespace {

// Turns a request URI into a feed reply. The static functions work on text alone: one recognises
// the three paths, the other takes the viewer's host out of the raw request header. replyFor then
// parses the sequence number, brings its feed up to date from the live channel controller and
// picks the body and MIME type by path. The feed is a member, so it carries over from one request
// to the next.
constexpr std::string_view CHANGES_PATH = "/changes.json";
constexpr std::string_view SCENE_PATH = "/scene.kml";
constexpr std::string_view UPDATE_PATH = "/update.kml";
constexpr std::string_view SINCE_PARAMETER = "since=";
// The line break ties the match to the start of a line, so "X-Host:" is not taken for it. It must
// stay lower case, because only the header's side is lowered before comparing.
constexpr std::string_view HOST_HEADER = "\r\nhost:";
constexpr const char* MIME_JSON = "application/json";
constexpr const char* MIME_KML = "application/vnd.google-earth.kml+xml";
// How often the scene's network link asks for the next update, in seconds.
constexpr const char* UPDATE_INTERVAL = "0.1";

std::string_view pathOf(std::string_view uri) {
    return uri.substr(0, uri.find('?'));
}

// The value of the last "since=" of the query (a viewer appends its cookie to a query that may
// hold one already); 0 without one; false when a value is not a whole number.
bool sinceOf(std::string_view uri, uint64_t& since) {
    since = 0;
    size_t query = uri.find('?');
    if (query == std::string_view::npos) return true;
    std::string_view rest = uri.substr(query + 1);
    while (!rest.empty()) {
        size_t end = rest.find('&');
        std::string_view parameter = rest.substr(0, end);
        if (parameter.starts_with(SINCE_PARAMETER)) {
            std::string_view value = parameter.substr(SINCE_PARAMETER.size());
            auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), since);
            // Parsing stops at the first non-digit, so "12x" is caught by the pointer check, while
            // "-1" and a number beyond 64 bits set the error. Each value is checked, not just the
            // last: "since=5&since=9" gives 9, but "since=x&since=9" fails.
            if (error != std::errc() || ptr != value.data() + value.size() || value.empty())
                return false;
        }
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
    return true;
}

bool isHostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == '[' || c == ']';
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

size_t findHostHeader(std::string_view header) {
    for (size_t pos = header.find("\r\n"); pos != std::string_view::npos;
         pos = header.find("\r\n", pos + 2)) {
        std::string_view line = header.substr(pos, HOST_HEADER.size());
        // Too little text is left for the name here, and any later line break leaves still less,
        // so the search can end.
        if (line.size() < HOST_HEADER.size()) return std::string_view::npos;
        bool same = true;
        for (size_t k = 0; k < HOST_HEADER.size(); ++k)
            same = same && lower(line[k]) == HOST_HEADER[k];
        if (same) return pos + HOST_HEADER.size();
    }
    return std::string_view::npos;
}

}  // namespace

bool ChangeFeedEndpoints::isFeedPath(std::string_view uri) {
    std::string_view path = pathOf(uri);
    return path == CHANGES_PATH || path == SCENE_PATH || path == UPDATE_PATH;
}

std::string ChangeFeedEndpoints::hostFromHeader(std::string_view header,
                                                const std::string& fallback) {
    size_t start = findHostHeader(header);
    if (start == std::string_view::npos) return fallback;
    size_t end = header.find("\r\n", start);
    // Without a closing line break `end` is npos, and substr cuts the oversized count to the rest
    // of the header.
    std::string_view value = header.substr(start, end - start);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    if (value.empty() || value.size() > MAX_HOST_LENGTH) return fallback;
    // One character outside the set discards the whole value instead of being dropped from it.
    for (char c : value)
        if (!isHostCharacter(c)) return fallback;
    return std::string(value);
}

ChangeFeedEndpoints::Reply ChangeFeedEndpoints::replyFor(std::string_view uri,
                                                         const std::string& host) {
    Reply reply;
    uint64_t since = 0;
    // Checked before the refresh, so a malformed number leaves the feed as it was, even for the
    // scene, which makes no use of the number.
    if (!sinceOf(uri, since)) {
        reply.badRequest = true;
        return reply;
    }
    // Null without a controller, where getInstance would throw; the feed then answers from what it
    // already holds.
    ChannelController* controller = ChannelController::findInstance();
    if (controller)
        feed.refresh(controller->getMobileNodes(), controller->getPlaygroundLat(),
                     controller->getPlaygroundLon());
    std::string_view path = pathOf(uri);
    if (path == CHANGES_PATH) {
        reply.body = feed.changesJson(since);
        reply.mimetype = MIME_JSON;
    } else if (path == SCENE_PATH) {
        reply.body = feed.sceneKml(host, UPDATE_INTERVAL);
        reply.mimetype = MIME_KML;
    } else {
        // Any path but the other two ends up here, so callers need to ask isFeedPath first.
        reply.body = feed.updateKml(since, host);
        reply.mimetype = MIME_KML;
    }
    return reply;
}

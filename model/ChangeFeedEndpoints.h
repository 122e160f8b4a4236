// The HTTP side of the change feeds: which paths they answer, the sequence number a request
// asks from, the viewer's host for the KML links, and the reply texts.
#pragma once

#include <string>
#include <string_view>

#include "model/ChangeFeed.h"

class ChangeFeedEndpoints {
  public:
    struct Reply {
        bool badRequest = false;
        std::string body;
        const char* mimetype = "";
    };

    // Longest host (name and port) taken from a request's Host header.
    static constexpr size_t MAX_HOST_LENGTH = 261;

    // True for "/changes.json", "/scene.kml" and "/update.kml", with or without a query.
    static bool isFeedPath(std::string_view uri);
    // The host a viewer reached the server by, from the request header; `fallback` when the
    // header has none or one that is not a plain host name with an optional port.
    static std::string hostFromHeader(std::string_view header, const std::string& fallback);

    // Refreshes the feed from the channel controller's registry and answers `uri`.
    Reply replyFor(std::string_view uri, const std::string& host);

  private:
    ChangeFeed feed;
};

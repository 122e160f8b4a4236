// Starts the page's feeds once every part of the page is in place.
"use strict";

// The status follows the feed, whose choice sets how often the status is asked for.
kv.startFeed().then(() => kv.startStatus());

// Starts the page's feeds once every part of the page is in place.
"use strict";

kv.startFeed();
kv.startStatus();

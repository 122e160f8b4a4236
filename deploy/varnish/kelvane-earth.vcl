# Varnish in front of a running Kelvane Earth model, so that a classroom of viewers costs the
# model one snapshot per interval: the snapshot and the status are cached for just under the
# viewers' 100 ms interval, and clients that ask while a fetch is in flight wait for it rather
# than reaching the model. See docs/viewing.md for how to run it.
vcl 4.1;

# The model's port (socketrtscheduler-port). It answers one request per connection and closes;
# Varnish then opens a connection per fetch. No .max_connections: an extra fetch would get 503
# at once, not wait.
backend kelvane {
    .host = "127.0.0.1";
    .port = "4242";
    .connect_timeout = 1s;
    .first_byte_timeout = 5s;
    .between_bytes_timeout = 5s;
}

sub vcl_recv {
    if (req.method != "GET" && req.method != "HEAD") {
        return (pass);
    }
    # The live views: one fetch per interval reaches the model.
    if (req.url ~ "^/(snapshot\.kml|status\.json)$") {
        unset req.http.Cookie;
        unset req.http.Authorization;
        return (hash);
    }
    # The pages do not change while the model runs.
    if (req.url ~ "^/(|index\.html|map\.html)$") {
        unset req.http.Cookie;
        unset req.http.Authorization;
        return (hash);
    }
    # Everything else (the series with its query, unknown addresses) goes to the model as asked.
    return (pass);
}

sub vcl_backend_response {
    if (bereq.url ~ "^/(snapshot\.kml|status\.json)$") {
        # The TTL counts from the reply's arrival: 80 ms plus the fetch keeps about ten fetches
        # a second. No grace: a viewer never gets content older than one interval.
        set beresp.ttl = 0.08s;
        set beresp.grace = 0s;
        set beresp.keep = 0s;
        return (deliver);
    }
    if (bereq.url ~ "^/(|index\.html|map\.html)$") {
        set beresp.ttl = 60s;
        set beresp.grace = 10s;
        return (deliver);
    }
}

// The live bench's embedded web server: the page's static files over HTTP
// and one WebSocket per page carrying frames, values, sound and inputs in
// order. It runs the panel cycle in real time on the same single thread, so
// module code only ever runs there.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/serve/live_panel.h"

namespace gh::serve {

struct ServerOptions {
    std::string              secret;              // every request must carry it (make_secret, read_secret_file)
    std::string              bind = "127.0.0.1";
    bool                     bind_given = false;  // --bind: other hosts may reach it
    uint16_t                 port = 8098;         // 0: any free port
    std::vector<std::string> allow_hosts;         // further Host names accepted with --bind
};

// A new secret for a bench: 256 random bits as 64 hex digits; false with
// the reason when the system gives no random bytes.
bool make_secret(std::string& secret, std::string& error);
// The secret from the first line of the file `path` (its CR LF or LF not
// counted): 32 to 256 printable ASCII characters; false with a one-line
// message otherwise.
bool read_secret_file(const std::string& path, std::string& secret, std::string& error);

// The address the bench prints: http://HOST:PORT/?token=SECRET, the secret
// percent-encoded.
std::string bench_url(const ServerOptions& options, uint16_t port);
// The name of the cookie that carries the secret once the page has loaded,
// one per port, since a browser's cookies for 127.0.0.1 reach every port.
std::string secret_cookie_name(uint16_t port);
// Whether a request carries the secret: as the `token` query parameter of
// its target, or as the bench's cookie in one of its Cookie headers.
// Compared in constant time.
bool carries_secret(std::string_view target, const std::vector<std::string_view>& cookie_headers,
                    std::string_view secret, uint16_t port);

// Whether a request's Host header is one the bench answers: the bound
// address or "localhost", or with --bind an allowed name, each with the port.
bool host_allowed(const ServerOptions& options, uint16_t port, std::string_view host);
// Whether a WebSocket upgrade's Origin is the page of an allowed host.
bool origin_allowed(const ServerOptions& options, uint16_t port, std::string_view origin);

// Serves until SIGINT or SIGTERM, printing the address to open once it
// listens, then calls `stopped` with the stop signals blocked, so that a
// second one (a second Ctrl-C, or `timeout` signalling the process group as
// well as the process) cannot cut the gauges' shutdown short.
// False with a one-line message when it cannot listen; `stopped` is not
// called then.
bool run_server(LivePanel& panel, const ServerOptions& options, std::string& error,
                const std::function<void()>& stopped);

}  // namespace gh::serve

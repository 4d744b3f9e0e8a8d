#pragma once
// A small HTTPS client for the self-update exchanges: libcurl on Linux (src/http/client.cpp),
// WinHTTP on Windows (src/http/client_windows.cpp), the system's proxy settings and
// trust store on each.
//
// Every request: HTTPS only (any other scheme fails before a connection is made), redirects
// never followed (a 3xx comes back as it is), one time-out for the whole request with its
// body, the system trust store and the system's proxy handling. The body is streamed to a
// callback that may stop the transfer. Each request uses a fresh handle; nothing is shared.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::http {

struct Header {
    std::string name;
    std::string value;
};

enum class Method { Get, Head };

struct Request {
    std::string url;
    // Sent as given; libcurl adds only Host and its default Accept "*/*" (unless one is given
    // here). No User-Agent unless given.
    std::vector<Header> headers;
    std::chrono::milliseconds timeout{0};
    Method method = Method::Get;  // a HEAD response has no body
};

// What is known once the response's header section has arrived.
struct Head {
    long status = 0;
    std::optional<std::uint64_t> content_length;  // as declared, when declared
    std::vector<Header> headers{};  // the final response's header lines, names as sent
};

enum class Flow { Continue, Stop };

struct Handlers {
    // Once, before any of the body. Stop ends the transfer without reading the body.
    std::function<Flow(const Head&)> on_head;
    // Each piece of the body as it arrives.
    std::function<Flow(std::string_view piece)> on_body;
};

struct Error {
    enum class Kind {
        NotHttps,   // refused before any connection
        Timeout,    // the whole request took longer than its time-out
        Stopped,    // a handler said Stop, or the stop token was triggered
        Transfer,   // name resolution, connection, TLS, protocol or read failure
    };
    // Where a Transfer failure happened, for reports that tell the user what to fix.
    enum class Cause {
        Other,
        NameResolution,   // the host name did not resolve
        Connection,       // no connection could be made (refused, unreachable)
        TlsVerification,  // the server's certificate was not trusted for its name
        Tls,              // the TLS handshake failed otherwise
    };
    Kind kind;
    std::string text;  // the client's description, for developers; never shown to users
    Cause cause = Cause::Other;
};

// Sends GET (or HEAD) and streams the response to `handlers`. On success the head of the response.
// The transfer also ends, as Stopped, soon after `stop` is requested.
[[nodiscard]] std::expected<Head, Error> get(const Request& request, const Handlers& handlers,
                                             std::stop_token stop = {});

// How the update code reaches the network; tests pass a transport of their own.
class Transport {
public:
    virtual ~Transport() = default;
    [[nodiscard]] virtual std::expected<Head, Error> get(const Request& request,
                                                         const Handlers& handlers,
                                                         std::stop_token stop) = 0;
};

// The transport over `http::get`, the system's client.
class SystemTransport final : public Transport {
public:
    [[nodiscard]] std::expected<Head, Error> get(const Request& request, const Handlers& handlers,
                                                 std::stop_token stop) override {
        return http::get(request, handlers, std::move(stop));
    }
};

}  // namespace quorvane::http

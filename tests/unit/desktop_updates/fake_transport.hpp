#pragma once
// A scripted HTTP transport: answers every request with the next scripted response, records
// what was asked, and honours the handlers' Stop as the real client does.

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "http/client.hpp"

namespace quorvane::desktop_updates::test_support {

struct ScriptedResponse {
    long status = 200;
    std::string body{};
    std::optional<std::uint64_t> content_length{};  // declared; the body's size when unset
    bool declare_length = true;
    std::size_t piece = 4096;                     // body delivered in pieces of this size
    std::optional<http::Error> error{};       // the transfer fails after the head
    std::optional<http::Error> send_error{};  // fails before any response
    std::size_t generated = 0;  // instead of `body`: this many bytes of 'u', made as sent
};

class FakeTransport final : public http::Transport {
public:
    std::expected<http::Head, http::Error> get(const http::Request& request, const http::Handlers& handlers,
                                               std::stop_token) override {
        requests.push_back(request);
        if (script.empty()) return std::unexpected(http::Error{http::Error::Kind::Transfer, "no response scripted"});
        auto response = script.front();
        script.pop_front();
        if (response.send_error) return std::unexpected(*response.send_error);
        const std::size_t size = response.generated ? response.generated : response.body.size();
        http::Head head{.status = response.status,
                        .content_length = response.content_length ? response.content_length
                                          : response.declare_length ? std::optional<std::uint64_t>(size)
                                                                    : std::nullopt};
        auto stopped = std::unexpected(http::Error{http::Error::Kind::Stopped, "stopped"});
        if (handlers.on_head && handlers.on_head(head) == http::Flow::Stop) return stopped;
        const std::string filler(response.generated ? response.piece : 0, 'u');
        for (std::size_t at = 0; at < size; at += response.piece) {
            const std::size_t n = std::min(response.piece, size - at);
            body_bytes_delivered += n;
            const std::string_view piece = response.generated ? std::string_view(filler).substr(0, n)
                                                              : std::string_view(response.body).substr(at, n);
            if (handlers.on_body && handlers.on_body(piece) == http::Flow::Stop) return stopped;
        }
        if (response.error) return std::unexpected(*response.error);
        return head;
    }

    std::deque<ScriptedResponse> script;
    std::vector<http::Request> requests;
    std::size_t body_bytes_delivered = 0;
};

inline std::optional<std::string> header(const http::Request& request, std::string_view name) {
    for (const auto& h : request.headers)
        if (h.name == name) return h.value;
    return std::nullopt;
}

}  // namespace quorvane::desktop_updates::test_support

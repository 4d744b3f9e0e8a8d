// The HTTPS client against loopback sockets of the test's own: what fails before any
// connection, the whole-request time-out, and the stop token.

#include "http/client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace quorvane::http {
namespace {

using namespace std::chrono_literals;

// A loopback listener that accepts connections and never answers.
class SilentServer {
public:
    SilentServer() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(m_fd, 8), 0);
        socklen_t size = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~SilentServer() { close(m_fd); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::string url(const char* scheme) const { return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_port) + "/"; }
    // Connections made so far (accepted and kept open, so they stay silent).
    int connections() {
        for (;;) {
            int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) return m_accepted;
            m_clients.push_back(client);
            ++m_accepted;
        }
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
    int m_accepted = 0;
    std::vector<int> m_clients;
};

TEST(HttpClient, OtherSchemesFailBeforeAnyConnection) {
    SilentServer server;
    for (const char* scheme : {"http", "ftp", "gopher"}) {
        SCOPED_TRACE(scheme);
        auto sent = get({.url = server.url(scheme), .headers = {}, .timeout = 2s}, {});
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().kind, Error::Kind::NotHttps);
    }
    EXPECT_EQ(server.connections(), 0);
}

TEST(HttpClient, OneTimeOutForTheWholeRequest) {
    SilentServer server;
    const auto start = std::chrono::steady_clock::now();
    auto sent = get({.url = server.url("https"), .headers = {}, .timeout = 300ms}, {});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, Error::Kind::Timeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(server.connections(), 1);
}

TEST(HttpClient, TheStopTokenEndsATransferSoon) {
    SilentServer server;
    std::stop_source stop;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(200ms);
        stop.request_stop();
    });
    const auto start = std::chrono::steady_clock::now();
    auto sent = get({.url = server.url("https"), .headers = {}, .timeout = 120s}, {}, stop.get_token());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, Error::Kind::Stopped);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(HttpClient, NothingListeningIsATransferError) {
    int port = 0;
    {
        SilentServer gone;  // a port that was free a moment ago
        port = std::stoi(gone.url("https").substr(std::string("https://127.0.0.1:").size()));
    }
    auto sent = get({.url = "https://127.0.0.1:" + std::to_string(port) + "/", .headers = {}, .timeout = 5s}, {});
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, Error::Kind::Transfer);
    EXPECT_EQ(sent.error().cause, Error::Cause::Connection);
}

}  // namespace
}  // namespace quorvane::http

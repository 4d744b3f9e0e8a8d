// The HTTPS client on WinHTTP against the project's service double (started by a CTest fixture,
// tls_service.sh), trusted through a throw-away certificate authority added to this test's own
// wine prefix: statuses, redirects not followed, the whole-request time-out, streaming with a
// stop, and a certificate for another name refused.

#include <windows.h>

#include <wincrypt.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/process.hpp"
#include "http/client.hpp"

namespace quorvane::http {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class WinHttp : public testing::Test {
protected:
    static void SetUpTestSuite() {
        const char* dir = std::getenv("QUORVANE_TLS_DIR");
        if (!dir || !test_support::running_under_wine()) return;
        const fs::path tls = test_support::program_path(dir);
        s_port = slurp(tls / "port");
        while (!s_port.empty() && (s_port.back() == '\n' || s_port.back() == '\r')) s_port.pop_back();
        // The test authority, into the current user's Root store of this prefix alone.
        const std::string pem = slurp(tls / "ca.pem");
        DWORD size = 0;
        CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr);
        std::string der(size, '\0');
        CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, reinterpret_cast<BYTE*>(der.data()), &size,
                             nullptr, nullptr);
        HCERTSTORE root = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"ROOT");
        s_trusted = root && CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING,
                                                             reinterpret_cast<const BYTE*>(der.data()), size,
                                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
        if (root) CertCloseStore(root, 0);
    }
    void SetUp() override {
        // On Windows itself this would change the user's trust store.
        if (!test_support::running_under_wine()) GTEST_SKIP() << "adds a certificate authority to the Root store";
        ASSERT_FALSE(s_port.empty()) << "QUORVANE_TLS_DIR names no running service double";
        ASSERT_TRUE(s_trusted);
    }
    static std::string url(const std::string& path, const std::string& host = "localhost") {
        return "https://" + host + ":" + s_port + path;
    }
    struct Got {
        std::expected<Head, Error> result;
        std::string body;
        int heads = 0;
    };
    static Got fetch(const std::string& target, std::chrono::milliseconds timeout = 10s,
                     std::vector<Header> headers = {}) {
        Got got{std::unexpected(Error{Error::Kind::Transfer, ""}), {}, 0};
        const Handlers handlers{
            .on_head = [&](const Head&) { ++got.heads; return Flow::Continue; },
            .on_body = [&](std::string_view piece) { got.body.append(piece); return Flow::Continue; },
        };
        got.result = get({.url = target, .headers = std::move(headers), .timeout = timeout}, handlers);
        return got;
    }
    // The requests the double recorded for `path`.
    static std::vector<nlohmann::json> requests_for(const std::string& path) {
        auto got = fetch(url("/__control/requests"));
        std::vector<nlohmann::json> out;
        if (!got.result) return out;
        for (const auto& request : nlohmann::json::parse(got.body))
            if (request.value("path", "") == path) out.push_back(request);
        return out;
    }

    static inline std::string s_port;
    static inline bool s_trusted = false;
};

TEST_F(WinHttp, StatusesBodiesAndTheRequestAsSent) {
    auto empty = fetch(url("/empty"));
    ASSERT_TRUE(empty.result) << empty.result.error().text;
    EXPECT_EQ(empty.result->status, 204);
    EXPECT_EQ(empty.body, "");

    auto manifest = fetch(url("/manifest?x=1#fragment"), 10s, {{"Accept", "application/json"}, {"User-Agent", "quorvane-updater/1.3.3"}});
    ASSERT_TRUE(manifest.result) << manifest.result.error().text;
    EXPECT_EQ(manifest.result->status, 200);
    EXPECT_EQ(manifest.heads, 1);
    EXPECT_EQ(manifest.body, R"({"version": "1.3.4"})");
    EXPECT_EQ(manifest.result->content_length, manifest.body.size());
    const auto sent = requests_for("/manifest?x=1");  // the fragment is never sent
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["headers"].value("accept", ""), "application/json");
    EXPECT_EQ(sent[0]["headers"].value("user-agent", ""), "quorvane-updater/1.3.3");

    // No Accept given: "*/*", as the Linux client sends; no User-Agent unless given.
    ASSERT_TRUE(fetch(url("/empty?plain")).result);
    const auto plain = requests_for("/empty?plain");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0]["headers"].value("accept", ""), "*/*");
    EXPECT_FALSE(plain[0]["headers"].contains("user-agent"));
}

TEST_F(WinHttp, AHeadRequestHasTheHeadAlone) {
    std::string body;
    auto head = get({.url = url("/manifest"), .headers = {}, .timeout = 10s, .method = Method::Head},
                    {.on_head = {}, .on_body = [&](std::string_view piece) { body.append(piece); return Flow::Continue; }});
    ASSERT_TRUE(head) << head.error().text;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(body, "");
    const auto sent = requests_for("/manifest");
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().value("method", ""), "HEAD");
}

TEST_F(WinHttp, ARedirectComesBackUnfollowed) {
    auto moved = fetch(url("/moved"));
    ASSERT_TRUE(moved.result) << moved.result.error().text;
    EXPECT_EQ(moved.result->status, 302);
    for (const auto& request : requests_for("/manifest")) EXPECT_NE(request.value("method", ""), "GET");
}

TEST_F(WinHttp, OneTimeOutForTheWholeRequest) {
    const auto start = std::chrono::steady_clock::now();
    auto slow = fetch(url("/slow"), 700ms);
    ASSERT_FALSE(slow.result);
    EXPECT_EQ(slow.result.error().kind, Error::Kind::Timeout) << slow.result.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(WinHttp, TheBodyStreamsAndAStopEndsIt) {
    // The whole of a large body, piece by piece.
    auto large = fetch(url("/large"));
    ASSERT_TRUE(large.result) << large.result.error().text;
    EXPECT_EQ(large.body, std::string(300000, 'x'));

    // Stopped at the head: no body read; stopped after the first piece: no more pieces.
    std::string body;
    auto at_head = get({.url = url("/large"), .headers = {}, .timeout = 10s},
                       {.on_head = [](const Head& head) { return head.content_length == 300000u ? Flow::Stop : Flow::Continue; },
                        .on_body = [&](std::string_view piece) { body.append(piece); return Flow::Continue; }});
    ASSERT_FALSE(at_head);
    EXPECT_EQ(at_head.error().kind, Error::Kind::Stopped);
    EXPECT_TRUE(body.empty());
    int pieces = 0;
    auto after_one = get({.url = url("/large"), .headers = {}, .timeout = 10s},
                         {.on_head = {}, .on_body = [&](std::string_view) { ++pieces; return Flow::Stop; }});
    ASSERT_FALSE(after_one);
    EXPECT_EQ(after_one.error().kind, Error::Kind::Stopped);
    EXPECT_EQ(pieces, 1);

    // The stop token ends a transfer under way. (A stop while the server has not answered yet
    // closes the request handle, which cancels the wait on Windows; wine lets the wait run on
    // to its end or its time-out, so that case is not tested here.)
    std::stop_source stop;
    int after_stop = 0;
    auto stopped = get({.url = url("/large"), .headers = {}, .timeout = 10s},
                       {.on_head = {}, .on_body = [&](std::string_view) {
                            if (stop.stop_requested()) ++after_stop;
                            stop.request_stop();
                            return Flow::Continue;
                        }},
                       stop.get_token());
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, Error::Kind::Stopped) << stopped.error().text;
    EXPECT_EQ(after_stop, 0);
}

TEST_F(WinHttp, OnlyHttpsToTheNameTheCertificateCarries) {
    auto other_name = fetch(url("/empty", "127.0.0.1"));
    ASSERT_FALSE(other_name.result);
    EXPECT_EQ(other_name.result.error().kind, Error::Kind::Transfer);
    // Windows names the certificate's fault; wine reports any TLS failure as one of the channel.
    const auto expected_cause = test_support::running_under_wine() ? Error::Cause::Tls : Error::Cause::TlsVerification;
    EXPECT_EQ(other_name.result.error().cause, expected_cause) << other_name.result.error().text;
    EXPECT_EQ(other_name.heads, 0);
    for (const std::string scheme : {"http", "ftp"}) {
        SCOPED_TRACE(scheme);
        auto refused = fetch(scheme + "://localhost:" + s_port + "/empty");
        ASSERT_FALSE(refused.result);
        EXPECT_EQ(refused.result.error().kind, Error::Kind::NotHttps);
    }
    EXPECT_TRUE(requests_for("/empty").size() <= 1u);  // only StatusesBodies' own, if it ran first
}

}  // namespace
}  // namespace quorvane::http

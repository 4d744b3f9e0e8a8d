#include "rules/config.hpp"

#include <brotli/decode.h>
#include <sodium.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "rules/config_embedded.hpp"

namespace quorvane::config {
namespace {

std::string committed(const std::string& relative) {
    std::ifstream in(std::string(QUORVANE_TEST_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const platform::Context& context() {
    static const platform::Context built = [] {
        auto made = build_context();
        EXPECT_TRUE(made) << (made ? "" : made.error());
        return made ? std::move(*made) : platform::Context{};
    }();
    return built;
}

TEST(Config, Identity) {
    const auto& c = context();
    EXPECT_EQ(c.package.product_name, "Quorvane");
    EXPECT_EQ(c.package.version, *support::Version::parse("1.3.3"));
    EXPECT_EQ(c.package.version.to_string(), "1.3.3");
    EXPECT_EQ(c.package.package_name, "quorvane-shell");
    EXPECT_EQ(c.identifier, QUORVANE_TEST_APP_IDENTIFIER);
    EXPECT_EQ(service_origin(), QUORVANE_TEST_SERVICE_ORIGIN);
    EXPECT_EQ(update_pubkey(), QUORVANE_TEST_UPDATE_PUBKEY);
}

TEST(Config, ContentSecurityPolicyText) {
    struct Case {
        const char* name;
        CspVariant variant;
        std::vector<std::string> extra;
        std::string header;
    };
    const std::vector<Case> cases = {
        {"production", CspVariant::Production, {},
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
         "connect-src https://quorvane.com; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"development", CspVariant::Development, {},
         "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
         "connect-src https://quorvane.com http://localhost:* http://127.0.0.1:* http://[::1]:* "
         "https://localhost:* https://127.0.0.1:* https://[::1]:*; "
         "base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"hash and nonce go to script-src only", CspVariant::Production, {"'sha256-abc='", "'nonce-n1'"},
         "default-src 'none'; script-src 'self' 'sha256-abc=' 'nonce-n1'; style-src 'self'; img-src 'self'; "
         "connect-src https://quorvane.com; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(content_security_policy("https://quorvane.com", c.variant).header_value(c.extra), c.header);
    }
}

TEST(Config, TheBuiltPolicyUsesTheConfiguredOriginAndVariant) {
    const auto& csp = context().csp;
    EXPECT_EQ(csp.header_value({}),
              content_security_policy(QUORVANE_TEST_SERVICE_ORIGIN, built_csp_variant()).header_value({}));
    ASSERT_EQ(csp.directives.size(), 8u);
    EXPECT_EQ(csp.directives[4].first, "connect-src");
    EXPECT_EQ(csp.directives[4].second.front(), QUORVANE_TEST_SERVICE_ORIGIN);
}

TEST(Config, FacilitySettings) {
    struct Case {
        const char* name;
        std::string pubkey;
        const char* json;
    };
    const std::vector<Case> cases = {
        {"no update key", "",
         R"({"deep-link": {"desktop": {"schemes": ["com.quorvane.app"]},
                           "mobile": [{"host": "auth", "scheme": ["com.quorvane.app"]}]},
             "updater": {"requireSignedVersion": true}})"},
        {"update key configured", "UldTIGtleQ==",
         R"({"deep-link": {"desktop": {"schemes": ["com.quorvane.app"]},
                           "mobile": [{"host": "auth", "scheme": ["com.quorvane.app"]}]},
             "updater": {"requireSignedVersion": true, "pubkey": "UldTIGtleQ=="}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(facility_settings("com.quorvane.app", c.pubkey), nlohmann::json::parse(c.json));
    }
    EXPECT_EQ(context().facility_settings, facility_settings(QUORVANE_TEST_APP_IDENTIFIER, QUORVANE_TEST_UPDATE_PUBKEY));
}

TEST(Config, AssetsDecompressToTheCommittedFiles) {
    struct Case {
        const char* key;
        const char* file;
        const char* mime;
    };
    const std::vector<Case> cases = {
        {"/index.html", "startup/index.html", "text/html"},
        {"/startup.js", "startup/startup.js", "text/javascript"},
        {"/startup.css", "startup/startup.css", "text/css"},
        {"/quorvane.svg", "startup/quorvane.svg", "image/svg+xml"},
    };
    const auto& assets = *context().assets;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        auto asset = assets.get(c.key);
        ASSERT_TRUE(asset);
        EXPECT_EQ(asset->bytes, committed(c.file));
        EXPECT_EQ(asset->mime_type, c.mime);
        EXPECT_TRUE(asset->csp_hashes.empty());
    }
    for (const char* missing : {"/missing.js", "index.html", "/INDEX.HTML", "/", "", "/startup.js/"}) {
        SCOPED_TRACE(missing);
        EXPECT_FALSE(assets.get(missing));
    }
}

TEST(Config, AssetsAreStoredBrotliCompressed) {
    auto stored = embedded::assets();
    ASSERT_EQ(stored.size(), 4u);
    for (const auto& a : stored) {
        SCOPED_TRACE(a.key);
        const std::string original = committed("startup" + std::string(a.key));
        std::string stored_bytes(reinterpret_cast<const char*>(a.brotli.data()), a.brotli.size());
        EXPECT_NE(stored_bytes, original);
        std::string out(original.size(), '\0');
        std::size_t size = out.size();
        ASSERT_EQ(BrotliDecoderDecompress(a.brotli.size(), a.brotli.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data())),
                  BROTLI_DECODER_RESULT_SUCCESS);
        EXPECT_EQ(size, original.size());
        EXPECT_EQ(out, original);
    }
}

TEST(Config, TheScriptHashIsTheSha256OfStartupJs) {
    ASSERT_GE(sodium_init(), 0);
    const std::string script = committed("startup/startup.js");
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(script.data()), script.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    const std::string expected = "'sha256-" + std::string(b64) + "'";

    auto hashes = context().assets->global_csp_hashes();
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0], expected);
    // What the platform serves /index.html with: the page's own (none) and the global hash.
    auto index = context().assets->get("/index.html");
    ASSERT_TRUE(index);
    std::vector<std::string> sources = index->csp_hashes;
    sources.insert(sources.end(), hashes.begin(), hashes.end());
    EXPECT_NE(context().csp.header_value(sources).find("script-src 'self' " + expected + ";"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::config

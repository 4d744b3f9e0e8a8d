#include "oauth/urls.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "harness.hpp"

namespace quorvane::oauth {
namespace {

using namespace test_support;

TEST(IsUrlsafe, AcceptsOnlyTwentyTwoBase64urlCharacters) {
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {std::string(k_state_a), true},
        {std::string(k_state_c), true},
        {"abcdefghijklmnopqrstu", false},    // 21
        {"abcdefghijklmnopqrstuvw", false},  // 23
        {"abcdefghijklmnopqrstu=", false},   // padded
        {"abcdefghijklmnopqrstu+", false},   // base64, not base64url
        {"abcdefghijklmnopqrstu/", false},
        {"abcdefghijklmnopqrstu.", false},
        {"abcdefghijklmnopqrst u", false},
        {"abcdefghijklmnopqrst\xc3\xa9", false},  // 22 bytes, one a non-ASCII letter
        {std::string("abcdefghijklmnopqrstu\0", 22), false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_urlsafe(c.text), c.ok);
    }
    EXPECT_TRUE(is_urlsafe_token(k_code, 43));
    EXPECT_FALSE(is_urlsafe_token(k_code, 22));
}

// Sign-in URLs built on the configured service origin.
std::string with_query(std::string_view path_and_more) { return service() + std::string(path_and_more); }

std::string query(std::string_view state = k_state_a, std::string_view provider = "google",
                  std::string_view challenge = k_code) {
    return "?state=" + std::string(state) + "&provider=" + std::string(provider) +
           "&challenge=" + std::string(challenge);
}

// Pads a well-formed sign-in URL to exactly `bytes` with empty "&" sequences, which the
// form-urlencoded reading skips, so only the length can decide.
std::string padded_to(std::size_t bytes) {
    std::string url = sign_in_url();
    EXPECT_LE(url.size(), bytes);
    url.append(bytes - url.size(), '&');
    return url;
}

TEST(SignInUrl, Table) {
    const std::string host(dashboard_url_or_die().hostname());
    const std::string q = query();
    struct Case {
        std::string name;
        std::string url;
        bool ok;
    };
    const Case cases[] = {
        {"plain", sign_in_url(), true},
        {"keys in another order",
         with_query("/en/auth/native-bridge?challenge=" + std::string(k_code) +
                    "&provider=discord&state=" + std::string(k_state_a)),
         true},
        {"percent escapes decoded before the form test",
         with_query("/en/auth/native-bridge?state=%41AAAAAAAAAAAAAAAAAAA-_&provider=%67oogle&challenge=" +
                    std::string(k_code)),
         true},
        {"exactly 512 bytes", padded_to(512), true},
        {"513 bytes", padded_to(513), false},
        {"not a URL", "not a url", false},
        {"relative", "/en/auth/native-bridge" + q, false},
        // origin
        {"http scheme", "http://" + host + "/en/auth/native-bridge" + q, false},
        {"user name", "https://user@" + host + "/en/auth/native-bridge" + q, false},
        {"password", "https://:pw@" + host + "/en/auth/native-bridge" + q, false},
        {"another port", "https://" + host + ":8443/en/auth/native-bridge" + q, false},
        {"default port written out", "https://" + host + ":443/en/auth/native-bridge" + q, true},
        {"subdomain", "https://www." + host + "/en/auth/native-bridge" + q, false},
        {"other host", "https://example.org/en/auth/native-bridge" + q, false},
        // path and locale segment
        {"no locale segment", with_query("/auth/native-bridge" + q), false},
        {"empty locale segment", with_query("//auth/native-bridge" + q), false},
        {"two letters", with_query("/de/auth/native-bridge" + q), true},
        {"2-4-2 groups", with_query("/zh-Hant-TW/auth/native-bridge" + q), true},
        {"digits", with_query("/es-419/auth/native-bridge" + q), true},
        {"one-character group", with_query("/e/auth/native-bridge" + q), false},
        {"one-character second group", with_query("/en-x/auth/native-bridge" + q), false},
        {"nine-character group", with_query("/abcdefghi/auth/native-bridge" + q), false},
        {"empty group", with_query("/en--US/auth/native-bridge" + q), false},
        {"trailing dash", with_query("/en-/auth/native-bridge" + q), false},
        {"leading dash", with_query("/-en/auth/native-bridge" + q), false},
        {"underscore", with_query("/en_US/auth/native-bridge" + q), false},
        {"35 characters", with_query("/abcdefgh-abcdefgh-abcdefgh-abcdefgh/auth/native-bridge" + q), true},
        {"36 characters", with_query("/abcdefgh-abcdefgh-abcdefgh-abcd-abcd/auth/native-bridge" + q),
         false},
        {"two segments", with_query("/en/us/auth/native-bridge" + q), false},
        {"trailing slash", with_query("/en/auth/native-bridge/" + q), false},
        {"more after the bridge", with_query("/en/auth/native-bridge/x" + q), false},
        {"other path", with_query("/en/auth/native" + q), false},
        {"dot segments resolved by the parser", with_query("/en/x/../auth/native-bridge" + q), true},
        // fragment
        {"fragment", sign_in_url() + "#top", false},
        {"bare #", sign_in_url() + "#", false},
        // query
        {"no query", with_query("/en/auth/native-bridge"), false},
        {"empty query", with_query("/en/auth/native-bridge?"), false},
        {"fourth key", sign_in_url() + "&extra=1", false},
        {"empty key", sign_in_url() + "&=1", false},
        {"repeated state", sign_in_url() + "&state=" + std::string(k_state_a), false},
        {"repeated provider", sign_in_url() + "&provider=google", false},
        {"repeated challenge", sign_in_url() + "&challenge=" + std::string(k_code), false},
        {"missing challenge",
         with_query("/en/auth/native-bridge?state=" + std::string(k_state_a) + "&provider=google"),
         false},
        {"missing state", with_query("/en/auth/native-bridge?provider=google&challenge=" +
                                     std::string(k_code)),
         false},
        {"provider in another case", with_query("/en/auth/native-bridge" + query(k_state_a, "Google")),
         false},
        {"unknown provider", with_query("/en/auth/native-bridge" + query(k_state_a, "github")), false},
        {"21-character state",
         with_query("/en/auth/native-bridge" + query("abcdefghijklmnopqrstu")), false},
        {"23-character state",
         with_query("/en/auth/native-bridge" + query("abcdefghijklmnopqrstuvw")), false},
        {"state ending in =", with_query("/en/auth/native-bridge" + query("abcdefghijklmnopqrstu=")),
         false},
        {"state with + (read as a blank)",
         with_query("/en/auth/native-bridge" + query("abcdefghijklmnopqrstu+")), false},
        {"42-character challenge",
         with_query("/en/auth/native-bridge" + query(k_state_a, "google", k_code.substr(1))), false},
        {"state key in another case",
         with_query("/en/auth/native-bridge?State=" + std::string(k_state_a) +
                    "&provider=google&challenge=" + std::string(k_code)),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.url);
        auto checked = check_sign_in_url(c.url, dashboard_url_or_die());
        EXPECT_EQ(checked.has_value(), c.ok);
        if (checked && c.ok) {
            EXPECT_EQ(checked->state.size(), 22U);
        }
    }
}

TEST(SignInUrl, KeepsTheParsedUrlAndItsState) {
    auto host = std::string(dashboard_url_or_die().hostname());
    std::string upper = host;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    auto checked = check_sign_in_url("HTTPS://" + upper + ":443/en/auth/native-bridge" + query(),
                                     dashboard_url_or_die());
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->url.href(), "https://" + host + "/en/auth/native-bridge" + query());
    EXPECT_EQ(checked->state, k_state_a);
}

TEST(CallbackUrl, Table) {
    const std::string s(k_state_a);
    const std::string code(k_code);
    struct Case {
        std::string name;
        std::string url;
        bool ok;
    };
    const Case cases[] = {
        {"code", "com.quorvane.app://auth?state=" + s + "&code=" + code, true},
        {"error auth_failed", "com.quorvane.app://auth?state=" + s + "&error=auth_failed", true},
        {"keys in another order", "com.quorvane.app://auth?code=" + code + "&state=" + s, true},
        {"scheme in capitals", "COM.Quorvane.APP://auth?state=" + s + "&code=" + code, true},
        {"another scheme", "com.other.app://auth?state=" + s + "&code=" + code, false},
        {"https", "https://auth/?state=" + s + "&code=" + code, false},
        {"host in capitals", "com.quorvane.app://AUTH?state=" + s + "&code=" + code, false},
        {"other host", "com.quorvane.app://login?state=" + s + "&code=" + code, false},
        {"no host", "com.quorvane.app:auth?state=" + s + "&code=" + code, false},
        {"path /", "com.quorvane.app://auth/?state=" + s + "&code=" + code, false},
        {"path /x", "com.quorvane.app://auth/x?state=" + s + "&code=" + code, false},
        {"port", "com.quorvane.app://auth:8080?state=" + s + "&code=" + code, false},
        {"user name", "com.quorvane.app://u@auth?state=" + s + "&code=" + code, false},
        {"password", "com.quorvane.app://:p@auth?state=" + s + "&code=" + code, false},
        {"fragment", "com.quorvane.app://auth?state=" + s + "&code=" + code + "#x", false},
        {"bare #", "com.quorvane.app://auth?state=" + s + "&code=" + code + "#", false},
        {"no query", "com.quorvane.app://auth", false},
        {"no state", "com.quorvane.app://auth?code=" + code, false},
        {"state only", "com.quorvane.app://auth?state=" + s, false},
        {"21-character state", "com.quorvane.app://auth?state=" + s.substr(1) + "&code=" + code, false},
        {"repeated state", "com.quorvane.app://auth?state=" + s + "&state=" + s + "&code=" + code,
         false},
        {"code and error", "com.quorvane.app://auth?state=" + s + "&code=" + code + "&error=auth_failed",
         false},
        {"error and code", "com.quorvane.app://auth?state=" + s + "&error=auth_failed&code=" + code,
         false},
        {"repeated code", "com.quorvane.app://auth?state=" + s + "&code=" + code + "&code=" + code,
         false},
        {"other error", "com.quorvane.app://auth?state=" + s + "&error=access_denied", false},
        {"42-character code", "com.quorvane.app://auth?state=" + s + "&code=" + code.substr(1), false},
        {"44-character code", "com.quorvane.app://auth?state=" + s + "&code=" + code + "a", false},
        {"extra key", "com.quorvane.app://auth?state=" + s + "&code=" + code + "&x=1", false},
        {"empty key", "com.quorvane.app://auth?state=" + s + "&code=" + code + "&=1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + ": " + c.url);
        auto parsed = url::Url::parse(c.url);
        ASSERT_TRUE(parsed);
        auto state = check_callback_url(*parsed, k_scheme);
        EXPECT_EQ(state.has_value(), c.ok);
        if (state) {
            EXPECT_EQ(*state, s);
        }
    }
}

}  // namespace
}  // namespace quorvane::oauth

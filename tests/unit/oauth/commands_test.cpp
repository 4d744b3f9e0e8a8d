// The two sign-in commands through the fake bridge, as a page calls them.
#include "oauth/commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "harness.hpp"
#include "oauth/intake.hpp"
#include "oauth/oauth.hpp"

namespace quorvane::oauth {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

constexpr std::string_view k_unavailable = "Native OAuth is unavailable in this window";
constexpr std::string_view k_invalid_url = "Invalid native sign-in URL";
constexpr std::string_view k_store_broken = "Native sign-in callbacks are unavailable";
constexpr std::string_view k_no_browser = "Could not open the system browser";
constexpr std::string_view k_invalid_state = "Invalid native sign-in state";

void expect_rejected(const fakes::CommandOutcome& outcome, std::string_view message) {
    EXPECT_FALSE(outcome.resolved) << (outcome.resolved ? outcome.resolved->dump() : "");
    EXPECT_EQ(outcome.rejected.value_or("<resolved>"), message);
}

void expect_resolved(const fakes::CommandOutcome& outcome, const nlohmann::json& value) {
    EXPECT_EQ(outcome.rejected.value_or(""), "");
    EXPECT_EQ(outcome.resolved.value_or("<rejected>"), value);
}

std::optional<std::string> attempt_state(Harness& h) {
    auto held = h.pending->lock();
    if (!held || !(*held)->attempt()) return std::nullopt;
    return (*held)->attempt()->state;
}

TEST(OpenNativeOauth, RegistersTheAttemptAndOpensTheNormalisedUrl) {
    Harness h;
    h.open_window();
    std::string host(dashboard_url_or_die().hostname());
    std::string shouted = host;
    for (auto& ch : shouted) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const std::string raw = "HTTPS://" + shouted + ":443/en/auth/native-bridge?state=" +
                            std::string(k_state_a) + "&provider=google&challenge=" + std::string(k_code);
    expect_resolved(h.open(raw), nullptr);
    EXPECT_EQ(h.app->opener()->opened,
              std::vector<std::string>{"https://" + host + "/en/auth/native-bridge?state=" +
                                       std::string(k_state_a) + "&provider=google&challenge=" +
                                       std::string(k_code)});
    EXPECT_EQ(attempt_state(h), k_state_a);
}

TEST(SignInCommands, WindowCheckComesFirst) {
    struct Case {
        std::string name;
        std::string label;
        std::string page;  // empty: the dashboard
        bool readable = true;
        bool allowed;
        // A document with no host is no sender the bridge admits (bridge_admission.hpp): the
        // call never reaches the command.
        bool admitted = true;
    };
    const std::string host(dashboard_url_or_die().hostname());
    const Case cases[] = {
        {"main on the dashboard", "main", "", true, true},
        {"main on another page of the service", "main", service() + "/settings?x=1#y", true, true},
        {"main with the default port written out", "main", "https://" + host + ":443/", true, true},
        {"another window on the dashboard", "popup", "", true, false},
        {"label differing in case", "Main", "", true, false},
        {"main on the start page", "main", "quorvane://localhost/", true, false},
        {"main on http", "main", "http://" + host + "/dashboard", true, false},
        {"main with a user name", "main", "https://me@" + host + "/dashboard", true, false},
        {"main on a subdomain", "main", "https://www." + host + "/dashboard", true, false},
        {"main on another port", "main", "https://" + host + ":8443/dashboard", true, false},
        {"main on about:blank", "main", "about:blank", true, false, false},
        {"main whose URL cannot be read", "main", "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        auto window = h.open_window(c.label, c.page);
        if (!c.readable) window->set_current_url(std::unexpected(platform::Error{"gone"}));
        // The commands' own check, without the bridge in between. (A bridge that cannot read
        // the page's URL does not get as far as the command.)
        EXPECT_EQ(check_auth_webview(*window).has_value(), c.allowed);
        if (!c.readable) {
            EXPECT_EQ(open_native_oauth(*h.app, sign_in_url(), *window, *h.pending).error(),
                      OAuthError::UnavailableInWindow);
            EXPECT_EQ(read_native_oauth_callback(k_state_a, *window, *h.pending).error(),
                      OAuthError::UnavailableInWindow);
            EXPECT_TRUE(h.app->opener()->opened.empty());
            continue;
        }
        // An argument that is wrong too: the window decides the message.
        if (!c.allowed) {
            const std::string open_refusal =
                c.admitted ? std::string(k_unavailable) : platform::command_not_allowed_message("open_native_oauth");
            const std::string read_refusal = c.admitted ? std::string(k_unavailable)
                                                        : platform::command_not_allowed_message(
                                                              "read_native_oauth_callback");
            expect_rejected(h.open("not a url", c.label), open_refusal);
            expect_rejected(h.read("short", c.label), read_refusal);
            expect_rejected(h.open(sign_in_url(), c.label), open_refusal);
            expect_rejected(h.read(k_state_a, c.label), read_refusal);
            EXPECT_TRUE(h.app->opener()->opened.empty());
            EXPECT_EQ(attempt_state(h), std::nullopt);
        } else {
            expect_resolved(h.open(sign_in_url(), c.label), nullptr);
            expect_resolved(h.read(k_state_a, c.label), nullptr);
        }
    }
}

TEST(OpenNativeOauth, ChecksRunInOrder) {
    struct Case {
        std::string name;
        std::string url;
        bool break_store;
        bool browser_fails;
        std::string_view message;  // empty: resolves
        bool attempt_left;
        bool browser_asked;
    };
    const Case cases[] = {
        {"all good", sign_in_url(), false, false, "", true, true},
        {"bad URL before a broken store", "https://x/", true, true, k_invalid_url, false, false},
        {"broken store before the browser", sign_in_url(), true, true, k_store_broken, false, false},
        {"browser fails last; the attempt stays", sign_in_url(), false, true, k_no_browser, true,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.open_window();
        if (c.break_store) h.break_store();
        h.app->opener()->fails = c.browser_fails;
        auto outcome = h.open(c.url);
        if (c.message.empty())
            expect_resolved(outcome, nullptr);
        else
            expect_rejected(outcome, c.message);
        EXPECT_EQ(h.app->opener()->opened.size(), c.browser_asked ? 1U : 0U);
        if (!c.break_store) {
            EXPECT_EQ(attempt_state(h).has_value(), c.attempt_left);
        }
    }
}

TEST(OpenNativeOauth, EveryBadUrlGetsTheSameMessage) {
    Harness h;
    h.open_window();
    for (std::string url : {std::string(""), std::string("https://"), sign_in_url() + "#",
                            sign_in_url(k_state_a, "e"), std::string(513, 'a'),
                            sign_in_url("abcdefghijklmnopqrstu=")}) {
        SCOPED_TRACE(url);
        expect_rejected(h.open(url), k_invalid_url);
    }
    EXPECT_TRUE(h.app->opener()->opened.empty());
    EXPECT_EQ(attempt_state(h), std::nullopt);
}

TEST(OpenNativeOauth, NewAttemptDropsCallbacksOfOtherStates) {
    Harness h;
    h.open_window();
    // Stored with no attempt known, as at a cold start.
    const url::Url callbacks[] = {*url::Url::parse(callback_url(k_state_b)),
                                  *url::Url::parse(callback_url(k_state_a))};
    push_callbacks(*h.app, callbacks);
    expect_resolved(h.read(k_state_b), callback_url(k_state_b));
    expect_resolved(h.open(sign_in_url(k_state_a)), nullptr);
    expect_resolved(h.read(k_state_b), nullptr);
    expect_resolved(h.read(k_state_a), callback_url(k_state_a));
}

TEST(ReadNativeOauthCallback, ChecksRunInOrder) {
    struct Case {
        std::string name;
        std::string state;
        bool break_store;
        std::string_view message;
    };
    const Case cases[] = {
        {"21 characters", "abcdefghijklmnopqrstu", false, k_invalid_state},
        {"23 characters", "abcdefghijklmnopqrstuvw", false, k_invalid_state},
        {"padded", "abcdefghijklmnopqrstu=", false, k_invalid_state},
        {"empty", "", false, k_invalid_state},
        {"bad form before a broken store", "short", true, k_invalid_state},
        {"broken store", std::string(k_state_a), true, k_store_broken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.open_window();
        if (c.break_store) h.break_store();
        expect_rejected(h.read(c.state), c.message);
    }
}

TEST(ReadNativeOauthCallback, ReturnsTheStoredUrlUntilItExpires) {
    Harness h;
    ASSERT_TRUE(register_(*h.app));
    h.open_window();
    expect_resolved(h.read(k_state_a), nullptr);
    expect_resolved(h.open(sign_in_url(k_state_a)), nullptr);
    h.app->deep_links()->fire(nlohmann::json::array({callback_url(k_state_a)}).dump());
    expect_resolved(h.read(k_state_a), callback_url(k_state_a));
    h.clock.advance(119s);
    expect_resolved(h.read(k_state_a), callback_url(k_state_a));  // not consumed
    expect_resolved(h.read(k_state_b), nullptr);
    h.clock.advance(1s);
    expect_resolved(h.read(k_state_a), nullptr);
}

}  // namespace
}  // namespace quorvane::oauth

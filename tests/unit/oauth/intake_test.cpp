// The deep-link intake and the start-up hook that connects it.
#include "oauth/intake.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.hpp"
#include "oauth/oauth.hpp"

namespace quorvane::oauth {
namespace {

using namespace std::chrono_literals;
using namespace test_support;

const std::string k_event = "eval " + std::string(k_callback_event_script);
const std::vector<std::string> k_announced = {"show", "set_focus", k_event};

std::string payload(std::initializer_list<std::string> urls) {
    return nlohmann::json(std::vector<std::string>(urls)).dump();
}

std::vector<std::string> held_states(Harness& h) {
    std::vector<std::string> out;
    auto held = h.pending->lock();
    if (held)
        for (const auto& record : (*held)->queue()) out.push_back(record.state);
    return out;
}

TEST(DeepLinkIntake, EventScriptIsTheOneLineDispatch) {
    EXPECT_EQ(k_callback_event_script,
              "window.dispatchEvent(new Event('quorvane:native-oauth-callback'))");
    EXPECT_EQ(k_callback_event_script.size(), 65U);
}

TEST(DeepLinkIntake, BatchesAnnounceAtMostOnce) {
    const std::string a = callback_url(k_state_a), b = callback_url(k_state_b),
                      c3 = callback_url(k_state_c);
    const std::string error_a = std::string(k_scheme) + "://auth?error=auth_failed&state=" +
                                std::string(k_state_a);
    const std::string dropped[] = {
        std::string(k_scheme) + "://auth/?state=" + std::string(k_state_a) + "&code=" + std::string(k_code),
        std::string(k_scheme) + "://auth:1?state=" + std::string(k_state_a) + "&code=" + std::string(k_code),
        a + "&error=auth_failed",
        std::string(k_scheme) + "://auth?state=" + std::string(k_state_a) + "&error=denied",
        std::string(k_scheme) + "://auth?state=" + std::string(k_state_a) + "&code=" +
            std::string(k_code.substr(1)),
        std::string(k_scheme) + "://auth?code=" + std::string(k_code),
        "https://example.org/?state=" + std::string(k_state_a),
    };
    struct Case {
        std::string name;
        std::string payload;
        std::vector<std::string> stored;
        bool announced;
    };
    std::vector<Case> cases = {
        {"one with a code", payload({a}), {std::string(k_state_a)}, true},
        {"one with error auth_failed", payload({error_a}), {std::string(k_state_a)}, true},
        {"only the second of two is valid", payload({dropped[0], b}), {std::string(k_state_b)}, true},
        {"three stored, one event", payload({a, b, c3}),
         {std::string(k_state_a), std::string(k_state_b), std::string(k_state_c)}, true},
        {"the same state twice: the first kept", payload({a, error_a}),
         {std::string(k_state_a)}, true},
        {"empty list", "[]", {}, false},
        {"not JSON", "com.quorvane.app://auth", {}, false},
        {"not an array", nlohmann::json{{"url", a}}.dump(), {}, false},
        {"a non-string element spoils the batch", nlohmann::json::array({a, 5}).dump(), {}, false},
        {"an unparsable element spoils the batch", payload({a, "not a url"}), {}, false},
        {"a string, not a list", nlohmann::json(a).dump(), {}, false},
    };
    for (const auto& url : dropped) cases.push_back({"dropped: " + url, payload({url}), {}, false});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        ASSERT_TRUE(register_(*h.app));
        auto window = h.open_window();
        window->clear_requests();
        h.app->deep_links()->fire(c.payload);
        EXPECT_EQ(held_states(h), c.stored);
        EXPECT_EQ(window->requests(), c.announced ? k_announced : std::vector<std::string>{});
    }
}

TEST(DeepLinkIntake, CallbackForAnotherAttemptIsDroppedWithoutEvent) {
    Harness h;
    ASSERT_TRUE(register_(*h.app));
    auto window = h.open_window();
    ASSERT_TRUE(h.open(sign_in_url(k_state_a)).resolved);
    window->clear_requests();
    h.app->deep_links()->fire(payload({callback_url(k_state_b)}));
    EXPECT_TRUE(window->requests().empty());
    EXPECT_EQ(h.read(k_state_b).resolved, nlohmann::json(nullptr));
    // A repeat of a callback already stored is not announced again.
    h.app->deep_links()->fire(payload({callback_url(k_state_a)}));
    EXPECT_EQ(window->requests(), k_announced);
    window->clear_requests();
    h.app->deep_links()->fire(payload({callback_url(k_state_a)}));
    EXPECT_TRUE(window->requests().empty());
    // After 600 s the attempt is gone and any state is taken again.
    h.clock.advance(600s);
    h.app->deep_links()->fire(payload({callback_url(k_state_b)}));
    EXPECT_EQ(window->requests(), k_announced);
}

TEST(DeepLinkIntake, WindowFailuresAreIgnoredAndThePageIsNotTested) {
    const std::vector<std::string> failing[] = {{"show"}, {"set_focus"}, {"eval"},
                                                {"show", "set_focus", "eval"}};
    for (const auto& ops : failing) {
        SCOPED_TRACE(ops.front());
        Harness h;
        ASSERT_TRUE(register_(*h.app));
        // The start page, not the dashboard: the event goes to whatever page is shown.
        auto window = h.open_window("main", "quorvane://localhost/");
        for (const auto& op : ops) window->fail(op);
        window->clear_requests();
        h.app->deep_links()->fire(payload({callback_url(k_state_a)}));
        EXPECT_EQ(window->requests(), k_announced);  // never asked to unminimize
    }
}

TEST(DeepLinkIntake, BrokenStoreDropsEverything) {
    Harness h;
    ASSERT_TRUE(register_(*h.app));
    auto window = h.open_window();
    h.break_store();
    window->clear_requests();
    h.app->deep_links()->fire(payload({callback_url(k_state_a)}));
    EXPECT_TRUE(window->requests().empty());
}

TEST(DeepLinkIntake, NoMainWindowMeansStoredWithoutEvent) {
    Harness h;
    ASSERT_TRUE(register_(*h.app));
    auto other = h.open_window("other");
    other->clear_requests();
    h.app->deep_links()->fire(payload({callback_url(k_state_a)}));
    EXPECT_EQ(held_states(h), std::vector{std::string(k_state_a)});
    EXPECT_TRUE(other->requests().empty());
}

TEST(OauthRegister, ColdStartLinkIsStoredWithoutEvent) {
    struct Case {
        std::string name;
        std::vector<std::string> link;  // empty: none
        std::vector<std::string> stored;
    };
    const Case cases[] = {
        {"valid callback", {callback_url(k_state_a)}, {std::string(k_state_a)}},
        {"error callback",
         {std::string(k_scheme) + "://auth?state=" + std::string(k_state_b) + "&error=auth_failed"},
         {std::string(k_state_b)}},
        {"malformed callback", {std::string(k_scheme) + "://auth/?state=" + std::string(k_state_a)}, {}},
        {"no link", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        if (!c.link.empty()) {
            std::vector<url::Url> urls;
            for (const auto& href : c.link) urls.push_back(*url::Url::parse(href));
            h.app->deep_links()->current_link = urls;
        }
        ASSERT_TRUE(register_(*h.app));
        EXPECT_EQ(h.app->deep_links()->listener_count(), 1U);
        EXPECT_EQ(held_states(h), c.stored);
        // The window comes later, at the end of setup; it gets no event, the page reads.
        auto window = h.open_window();
        EXPECT_TRUE(window->requests().empty());
        if (!c.stored.empty()) {
            h.clock.advance(119s);
            EXPECT_EQ(h.read(c.stored.front()).resolved, nlohmann::json(c.link.front()));
        }
    }
}

TEST(OauthRegister, PassesUpTheFacilitysError) {
    Harness h;
    h.app->deep_links()->current_error = platform::Error{"deep links broken"};
    auto registered = register_(*h.app);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().message, "deep links broken");
}

TEST(SignInRoad, PageCallToPageRead) {
    Harness h;
    ASSERT_TRUE(register_(*h.app));
    auto window = h.open_window();
    ASSERT_EQ(h.open(sign_in_url(k_state_c, "zh-Hant-TW")).resolved, nlohmann::json(nullptr));
    ASSERT_EQ(h.app->opener()->opened, std::vector{sign_in_url(k_state_c, "zh-Hant-TW")});
    window->clear_requests();
    h.clock.advance(30s);
    const std::string back =
        std::string(k_scheme) + "://auth?state=" + std::string(k_state_c) + "&code=" + std::string(k_code);
    h.app->deep_links()->fire(payload({back}));
    EXPECT_EQ(window->scripts(), std::vector{std::string(k_callback_event_script)});
    EXPECT_EQ(h.read(k_state_c).resolved, nlohmann::json(back));
}

}  // namespace
}  // namespace quorvane::oauth

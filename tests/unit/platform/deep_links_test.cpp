#include "platform/deep_links.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvane::platform {
namespace {

const std::vector<std::string> k_schemes = {"com.quorvane.app"};

struct RuleCase {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> href;  // the link taken, or none
};

const std::vector<RuleCase> k_rule_cases = {
    {"no arguments at all", {}, std::nullopt},
    {"only the program path", {"/usr/bin/quorvane"}, std::nullopt},
    {"the callback URL", {"/usr/bin/quorvane", "com.quorvane.app://auth?code=c&state=s"},
     "com.quorvane.app://auth?code=c&state=s"},
    {"two arguments after the path",
     {"/usr/bin/quorvane", "com.quorvane.app://auth?state=s", "--extra"}, std::nullopt},
    {"the URL second of two", {"/usr/bin/quorvane", "--flag", "com.quorvane.app://auth"},
     std::nullopt},
    {"another scheme", {"/usr/bin/quorvane", "https://quorvane.com/dashboard"}, std::nullopt},
    {"a scheme that only starts with the identifier",
     {"/usr/bin/quorvane", "com.quorvane.application://auth"}, std::nullopt},
    // URL parsing lower-cases the scheme, so this is the application's scheme.
    {"upper-case scheme", {"/usr/bin/quorvane", "COM.QUORVANE.APP://auth?state=s"},
     "com.quorvane.app://auth?state=s"},
    {"unparseable text", {"/usr/bin/quorvane", "not a url"}, std::nullopt},
    {"unparseable host", {"/usr/bin/quorvane", "com.quorvane.app://au th"}, std::nullopt},
    {"a relative reference", {"/usr/bin/quorvane", "//auth?state=s"}, std::nullopt},
    {"the empty argument", {"/usr/bin/quorvane", ""}, std::nullopt},
    {"the identifier scheme with host auth and a path",
     {"/usr/bin/quorvane", "com.quorvane.app://auth/callback?state=s#frag"},
     "com.quorvane.app://auth/callback?state=s#frag"},
    // The link kept is the parsed serialisation: spaces around it go, spaces inside encode.
    {"surrounding spaces and an inner one", {"/usr/bin/quorvane", "  com.quorvane.app://auth/a b  "},
     "com.quorvane.app://auth/a%20b"},
};

TEST(DeepLinkRule, TakesExactlyOneUrlOfAConfiguredScheme) {
    for (const auto& c : k_rule_cases) {
        SCOPED_TRACE(c.name);
        const auto link = deep_link_from_arguments(c.args, k_schemes);
        ASSERT_EQ(link.has_value(), c.href.has_value());
        if (link) {
            EXPECT_EQ(link->href(), *c.href);
        }
    }
}

TEST(DeepLinkRule, NoConfiguredSchemeTakesNothing) {
    const std::vector<std::string> args = {"/usr/bin/quorvane", "com.quorvane.app://auth"};
    EXPECT_FALSE(deep_link_from_arguments(args, {}).has_value());
    const std::vector<std::string> several = {"x-other", "com.quorvane.app"};
    EXPECT_TRUE(deep_link_from_arguments(args, several).has_value());
}

TEST(DeepLinkSetting, ReadsTheDesktopSchemes) {
    struct Case {
        const char* name;
        const char* setting;
        std::vector<std::string> schemes;
    };
    const std::vector<Case> cases = {
        {"the built-in shape",
         R"({"desktop":{"schemes":["com.quorvane.app"]},"mobile":[{"host":"auth","scheme":["com.quorvane.app"]}]})",
         {"com.quorvane.app"}},
        {"several schemes", R"({"desktop":{"schemes":["a.b.app","c.d.app"]}})", {"a.b.app", "c.d.app"}},
        {"non-strings are skipped", R"({"desktop":{"schemes":[1,"a.b.app",null]}})", {"a.b.app"}},
        {"no desktop member", R"({"mobile":[]})", {}},
        {"schemes not a list", R"({"desktop":{"schemes":"a.b.app"}})", {}},
        {"desktop not an object", R"({"desktop":["a.b.app"]})", {}},
        {"not an object", R"(null)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(desktop_schemes(nlohmann::json::parse(c.setting)), c.schemes);
    }
    // Within the facility settings, under "deep-link".
    EXPECT_EQ(deep_link_schemes(nlohmann::json::parse(R"({"deep-link":{"desktop":{"schemes":["a.b.app"]}}})")),
              (std::vector<std::string>{"a.b.app"}));
    EXPECT_TRUE(deep_link_schemes(nlohmann::json::parse(R"({"opener":{}})")).empty());
}

TEST(DeepLinkPayload, IsAOneElementJsonArrayOfTheHref) {
    struct Case {
        const char* input;
        const char* payload;
    };
    // Non-special URLs keep a backslash in the path; JSON must escape it.
    const std::vector<Case> cases = {
        {"com.quorvane.app://auth?state=s", R"(["com.quorvane.app://auth?state=s"])"},
        {"com.quorvane.app://auth/a\\b?q=\"x\"", R"(["com.quorvane.app://auth/a\\b?q=%22x%22"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto link = url::Url::parse(c.input);
        ASSERT_TRUE(link.has_value());
        const std::string payload = deep_link_payload(*link);
        EXPECT_EQ(payload, c.payload);
        const auto read = nlohmann::json::parse(payload);
        ASSERT_TRUE(read.is_array());
        ASSERT_EQ(read.size(), 1U);
        EXPECT_EQ(read[0].get<std::string>(), link->href());
    }
}

std::optional<std::string> current_href(const ArgvDeepLinks& links) {
    auto current = links.current();
    EXPECT_TRUE(current.has_value());
    if (!current || !*current) return std::nullopt;
    EXPECT_EQ((*current)->size(), 1U);
    return (*current)->front().href();
}

TEST(ArgvDeepLinks, ColdStartKeepsTheLinkWithoutAnnouncingIt) {
    const std::vector<std::string> argv = {"/usr/bin/quorvane", "com.quorvane.app://auth?state=s"};
    ArgvDeepLinks links(k_schemes, argv);
    std::vector<std::string> heard;
    links.on_open_url([&](std::string_view payload) { heard.emplace_back(payload); });
    EXPECT_EQ(current_href(links), "com.quorvane.app://auth?state=s");
    EXPECT_TRUE(heard.empty());
}

TEST(ArgvDeepLinks, ColdStartWithoutALinkHasNone) {
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{"/usr/bin/quorvane"},
          std::vector<std::string>{"/usr/bin/quorvane", "https://quorvane.com/"}}) {
        SCOPED_TRACE(argv.back());
        ArgvDeepLinks links(k_schemes, argv);
        EXPECT_EQ(current_href(links), std::nullopt);
    }
}

TEST(ArgvDeepLinks, ForwardedArgumentsReachEveryListenerAndBecomeCurrent) {
    ArgvDeepLinks links(k_schemes, std::vector<std::string>{"/usr/bin/quorvane"});
    std::vector<std::string> first;
    std::vector<std::string> second;
    links.on_open_url([&](std::string_view payload) { first.emplace_back(payload); });
    links.on_open_url([&](std::string_view payload) { second.emplace_back(payload); });

    // Refused argument lists announce nothing and leave the current link alone.
    links.handle_cli_arguments({"/usr/bin/quorvane", "com.quorvane.app://auth?state=one"});
    links.handle_cli_arguments({"/usr/bin/quorvane"});
    links.handle_cli_arguments({"/usr/bin/quorvane", "https://quorvane.com/"});
    links.handle_cli_arguments({"/usr/bin/quorvane", "com.quorvane.app://auth", "x"});

    const std::vector<std::string> expected = {R"(["com.quorvane.app://auth?state=one"])"};
    EXPECT_EQ(first, expected);
    EXPECT_EQ(second, expected);
    EXPECT_EQ(current_href(links), "com.quorvane.app://auth?state=one");

    links.handle_cli_arguments({"/other/path", "COM.QUORVANE.APP://auth?state=two"});
    EXPECT_EQ(first.back(), R"(["com.quorvane.app://auth?state=two"])");
    EXPECT_EQ(current_href(links), "com.quorvane.app://auth?state=two");
}

TEST(ArgvDeepLinks, AFailingListenerDoesNotStopTheOthers) {
    ArgvDeepLinks links(k_schemes, std::vector<std::string>{"/usr/bin/quorvane"});
    int heard = 0;
    links.on_open_url([](std::string_view) { throw std::runtime_error("listener"); });
    links.on_open_url([&](std::string_view) { ++heard; });
    links.handle_cli_arguments({"/usr/bin/quorvane", "com.quorvane.app://auth"});
    EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace quorvane::platform

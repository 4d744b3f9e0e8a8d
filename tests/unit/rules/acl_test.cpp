#include "rules/acl.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "fakes/fake_platform.hpp"
#include "rules/config.hpp"
#include "rules/main_window.hpp"

namespace quorvane::acl {
namespace {

const std::vector<std::string> k_commands = {
    "ack_desktop_notification", "open_native_oauth", "read_desktop_notification",
    "read_native_oauth_callback", "show_desktop_notification",
};

url::Url parse(const std::string& href) {
    auto parsed = url::Url::parse(href);
    EXPECT_TRUE(parsed) << href;
    return parsed ? *parsed : *url::Url::parse("about:blank");
}

std::string host() { return std::string(parse(std::string(config::service_origin())).hostname()); }

std::string upper(std::string text) {
    for (auto& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

TEST(AccessPolicy, TheResolvedTableGrantsTheFiveCommandsToTheServiceInMain) {
    auto policy = resolved_policy();
    ASSERT_EQ(policy.allowed.size(), k_commands.size());
    for (std::size_t i = 0; i < k_commands.size(); ++i) {
        SCOPED_TRACE(k_commands[i]);
        const auto& e = policy.allowed[i];
        EXPECT_EQ(e.command, k_commands[i]);
        EXPECT_EQ(e.url_pattern, config::service_origin());
        ASSERT_EQ(e.windows.size(), 1u);
        EXPECT_EQ(e.windows[0], "main");
        EXPECT_TRUE(e.webviews.empty());
    }
    EXPECT_TRUE(policy.denied.empty());
}

TEST(AccessPolicy, EveryCommandByCaller) {
    auto authority = config::build_context()->authority;
    ASSERT_NE(authority, nullptr);
    const std::string h = host();
    struct Caller {
        std::string name;
        std::string page;
        std::string window;
        platform::Access expected;
    };
    const std::vector<Caller> callers = {
        {"dashboard", "https://" + h + "/dashboard", "main", platform::Access::Allowed},
        {"root", "https://" + h + "/", "main", platform::Access::Allowed},
        {"any path, query and fragment", "https://" + h + "/a/b?c=d&e#f", "main", platform::Access::Allowed},
        {"explicit port 443", "https://" + h + ":443/x", "main", platform::Access::Allowed},
        {"host in capitals", "https://" + upper(h) + "/", "main", platform::Access::Allowed},
        {"subdomain", "https://app." + h + "/dashboard", "main", platform::Access::Refused},
        {"suffix host", "https://" + h + ".evil.example/dashboard", "main", platform::Access::Refused},
        {"http", "http://" + h + "/dashboard", "main", platform::Access::Refused},
        {"explicit other port", "https://" + h + ":8443/dashboard", "main", platform::Access::Refused},
        {"wss", "wss://" + h + "/", "main", platform::Access::Refused},
        {"startup page", "quorvane://localhost/", "main", platform::Access::Refused},
        {"startup page, Windows form", "http://quorvane.localhost/index.html", "main", platform::Access::Refused},
        {"about:blank", "about:blank", "main", platform::Access::Refused},
        {"other window label", "https://" + h + "/dashboard", "settings", platform::Access::Refused},
        {"label differing in case", "https://" + h + "/dashboard", "Main", platform::Access::Refused},
        {"label with a suffix", "https://" + h + "/dashboard", "main2", platform::Access::Refused},
        {"empty label", "https://" + h + "/dashboard", "", platform::Access::Refused},
    };
    for (const auto& command : k_commands) {
        for (const auto& c : callers) {
            SCOPED_TRACE(command + " from " + c.name);
            EXPECT_EQ(authority->check(command, c.window, c.window, parse(c.page)), c.expected);
        }
    }
    const std::vector<std::string> unknown = {
        "Open_native_oauth", "OPEN_NATIVE_OAUTH", "open_native_oauth ", "open-native-oauth", "",
        "plugin:opener|open_url", "opener|open_url", "plugin:window|close", "plugin:updater|check",
        "dispatch", "unknown_command",
    };
    for (const auto& command : unknown) {
        SCOPED_TRACE(command);
        EXPECT_EQ(authority->check(command, "main", "main", parse("https://" + h + "/dashboard")),
                  platform::Access::Refused);
    }
}

TEST(AccessPolicy, RefusedCallsReachThePageWithTheAclMessage) {
    auto record = std::make_shared<fakes::FakeRecord>();
    fakes::FakeBuilder builder(record);
    auto app = builder.build(*config::build_context());
    ASSERT_TRUE(app);
    auto& fake = *record->app;
    ASSERT_TRUE(build_main_window(fake));
    struct Case {
        std::string command;
        std::string page;
        std::string rejected;
    };
    const std::vector<Case> cases = {
        {"open_native_oauth", "quorvane://localhost/", "Command open_native_oauth not allowed by ACL"},
        {"show_desktop_notification", "http://" + host() + "/", "Command show_desktop_notification not allowed by ACL"},
        {"Open_native_oauth", "https://" + host() + "/dashboard", "Command Open_native_oauth not allowed by ACL"},
        {"plugin:opener|open_url", "https://" + host() + "/dashboard", "Command plugin:opener|open_url not allowed by ACL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " from " + c.page);
        fake.window("main")->set_current_url(c.page);
        auto outcome = fake.invoke(c.command, nlohmann::json::object());
        EXPECT_EQ(outcome.rejected, c.rejected);
        EXPECT_FALSE(outcome.resolved);
    }
}

TEST(AccessPolicy, DeniedEntriesWinAndLabelsMatchByGlob) {
    constexpr std::string_view main_only[] = {"main"};
    constexpr std::string_view any_window[] = {"*"};
    constexpr std::string_view tools[] = {"tool-?"};
    constexpr std::string_view panel_views[] = {"panel"};
    const ResolvedEntry allowed[] = {
        {"a", "https://example.com", main_only, {}},
        {"b", "https://example.com", any_window, {}},
        {"c", "https://example.com", tools, panel_views},
        {"d", "https://example.com", any_window, {}},
        {"d", "https://other.example", main_only, {}},
    };
    const ResolvedEntry denied[] = {
        {"b", "https://example.com", main_only, {}},
        {"d", "https://other.example", main_only, {}},
    };
    auto authority = CompiledAuthority::compile({allowed, denied});
    ASSERT_TRUE(authority) << authority.error().message;
    struct Case {
        const char* command;
        const char* window;
        const char* webview;
        const char* page;
        platform::Access expected;
    };
    const auto A = platform::Access::Allowed;
    const auto R = platform::Access::Refused;
    const std::vector<Case> cases = {
        {"a", "main", "main", "https://example.com/x", A},
        {"a", "main", "main", "https://other.example/", R},
        {"b", "other", "other", "https://example.com/", A},
        {"b", "main", "main", "https://example.com/", R},  // denied for main only
        {"c", "tool-1", "x", "https://example.com/", A},
        {"c", "tool-12", "x", "https://example.com/", R},
        {"c", "tool-", "x", "https://example.com/", R},
        {"c", "x", "panel", "https://example.com/", A},  // the web view label matches
        {"c", "x", "panel2", "https://example.com/", R},
        {"d", "main", "main", "https://example.com/", A},  // the deny is for the other origin
        {"d", "main", "main", "https://other.example/", R},
        {"e", "main", "main", "https://example.com/", R},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.window + "/" + c.webview + " " + c.page);
        EXPECT_EQ((*authority)->check(c.command, c.window, c.webview, parse(c.page)), c.expected);
    }
}

TEST(AccessPolicy, APatternThatDoesNotCompileIsAnError) {
    constexpr std::string_view windows[] = {"main"};
    const ResolvedEntry allowed[] = {{"a", "https://example.com/(", windows, {}}};
    EXPECT_FALSE(CompiledAuthority::compile({allowed, {}}));
}

TEST(Glob, MatchesWholeLabels) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"main", "main", true},    {"main", "Main", false},   {"main", "main ", false},
        {"main", "mai", false},    {"main", "", false},       {"", "", true},
        {"", "main", false},       {"*", "", true},           {"*", "anything", true},
        {"?", "", false},          {"?", "a", true},          {"?", "ab", false},
        {"m*n", "main", true},     {"m*n", "mn", true},       {"m*n", "maim", false},
        {"*main", "xmain", true},  {"*main", "mainx", false}, {"main*", "main-2", true},
        {"a*b*c", "aXbYbZc", true}, {"a*b*c", "aXcYb", false}, {"**", "x", true},
        {"*?", "", false},         {"*?", "x", true},         {"a?c", "abc", true},
        {"a?c", "ac", false},      {"*a*a", "aaa", true},     {"*ab", "aab", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches);
    }
}

}  // namespace
}  // namespace quorvane::acl

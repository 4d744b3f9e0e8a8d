#include "platform/document_rules.hpp"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "rules/main_window.hpp"

namespace quorvane::platform {
namespace {

// The main window's own handlers, as the core builds them for the Windows form.
DocumentRules main_window_rules(std::vector<std::string>* new_windows = nullptr) {
    const auto dashboard = *url::Url::parse("https://quorvane.com/dashboard");
    return DocumentRules(
        [](std::string_view text) -> std::optional<url::Url> {
            auto parsed = url::Url::parse(text);
            if (!parsed) return std::nullopt;
            return std::move(*parsed);
        },
        [dashboard](const url::Url& to, NavigationInitiator from) {
            // allows_top_level() in the Windows form, which this test also runs in on Linux.
            const bool startup = from == NavigationInitiator::Shell && is_startup_page(to, true);
            return startup || allows_navigation(dashboard, to) ? NavigationDecision::Allow : NavigationDecision::Deny;
        },
        [new_windows](const url::Url& to) {
            if (new_windows) new_windows->push_back(to.href());
        });
}

TEST(DocumentRules, TopLevelNavigationsFollowTheWindowsRules) {
    auto rules = main_window_rules();
    // A page never sends the window to the startup page; the shell does.
    EXPECT_FALSE(rules.allows("http://quorvane.localhost/"));
    EXPECT_EQ(rules.initiator_of("http://quorvane.localhost/"), NavigationInitiator::Page);
    rules.shell_navigates("http://quorvane.localhost/#unavailable");
    EXPECT_EQ(rules.initiator_of("http://quorvane.localhost/"), NavigationInitiator::Shell);
    struct Case {
        const char* uri;
        bool allowed;
    } cases[] = {
        {"http://quorvane.localhost/", true},
        {"http://quorvane.localhost/#unavailable", true},
        {"http://quorvane.localhost/index.html", false},  // another document than the shell's
        {"http://quorvane.localhost/index.html?x", false},
        {"http://quorvane.localhost/startup.js", false},
        {"quorvane://localhost/", false},  // the other form is not this platform's
        {"https://quorvane.com/dashboard", true},
        {"https://quorvane.com:443/any?q#f", true},
        {"http://quorvane.com/dashboard", false},
        {"https://quorvane.com:8443/", false},
        {"https://user@quorvane.com/", false},
        {"https://api.quorvane.com/", false},
        {"https://example.com/", false},
        {"about:blank", false},
        {"data:text/html,hi", false},
        {"blob:https://quorvane.com/1234", false},
        {"", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(rules.allows(c.uri), c.allowed);
    }
}

TEST(DocumentRules, CommitsNumberDocumentsAndRefuseWhatTheRulesRefuse) {
    auto rules = main_window_rules();
    EXPECT_FALSE(rules.committed());
    EXPECT_EQ(rules.document(), 0u);
    rules.shell_navigates("http://quorvane.localhost/");
    std::set<std::uint64_t> numbers;
    auto numbered_anew = [&] { return rules.document() != 0 && numbers.insert(rules.document()).second; };

    EXPECT_EQ(rules.commit("http://quorvane.localhost/"), DocumentRules::Commit::Kept);
    EXPECT_EQ(rules.committed()->href(), "http://quorvane.localhost/");
    EXPECT_TRUE(numbered_anew());

    EXPECT_EQ(rules.commit("https://quorvane.com/dashboard"), DocumentRules::Commit::Kept);
    EXPECT_TRUE(numbered_anew());
    const auto dashboard = rules.document();
    // The dashboard's own document: the startup page is the shell's no more.
    EXPECT_FALSE(rules.allows("http://quorvane.localhost/"));
    EXPECT_EQ(rules.same_document("https://quorvane.com/dashboard#inbox"), DocumentRules::Commit::Kept);
    EXPECT_EQ(rules.committed()->href(), "https://quorvane.com/dashboard#inbox");
    EXPECT_EQ(rules.document(), dashboard);  // the same document keeps its number

    // A document that had no navigation to cancel gets no rights, and the next one a new number.
    EXPECT_EQ(rules.commit("about:blank"), DocumentRules::Commit::Refused);
    EXPECT_FALSE(rules.committed());
    EXPECT_TRUE(numbered_anew());
    EXPECT_EQ(rules.same_document("https://quorvane.com/dashboard"), DocumentRules::Commit::Refused);
    EXPECT_FALSE(rules.committed());

    EXPECT_EQ(rules.commit("https://quorvane.com/dashboard"), DocumentRules::Commit::Kept);
    EXPECT_TRUE(numbered_anew());
    rules.commit_without_rights();  // the engine's error page, under the failed load's address
    EXPECT_FALSE(rules.committed());
    EXPECT_TRUE(numbered_anew());

    // A page that sends the window off the rules within its document loses its rights.
    EXPECT_EQ(rules.commit("https://quorvane.com/dashboard"), DocumentRules::Commit::Kept);
    EXPECT_EQ(rules.same_document("https://example.com/"), DocumentRules::Commit::Refused);
    EXPECT_FALSE(rules.committed());
}

// Commits are numbered across the run: a window made again (under the same label) never meets
// a number whose decisions belong to a window before it.
TEST(DocumentRules, NoTwoWindowsShareACommitNumber) {
    auto first = main_window_rules();
    auto second = main_window_rules();
    std::set<std::uint64_t> numbers;
    for (int i = 0; i < 3; ++i) {
        (void)first.commit("https://quorvane.com/dashboard");
        (void)second.commit("https://quorvane.com/dashboard");
        EXPECT_TRUE(numbers.insert(first.document()).second);
        EXPECT_TRUE(numbers.insert(second.document()).second);
    }
}

// Redirects and responses are judged as their navigation's initiator asked: the shell's own
// startup page answers for the shell even under another address only when the rules allow that.
TEST(DocumentRules, AJudgementForAGivenInitiator) {
    auto rules = main_window_rules();
    EXPECT_TRUE(rules.allows("http://quorvane.localhost/", NavigationInitiator::Shell));
    EXPECT_FALSE(rules.allows("http://quorvane.localhost/", NavigationInitiator::Page));
    EXPECT_TRUE(rules.allows("https://quorvane.com/dashboard", NavigationInitiator::Page));
    EXPECT_FALSE(rules.allows("not a url", NavigationInitiator::Shell));
}

TEST(DocumentRules, NewWindowsOnlyOnAUsersGesture) {
    std::vector<std::string> handled;
    const auto rules = main_window_rules(&handled);
    EXPECT_FALSE(rules.new_window_target("https://quorvane.com/rooms/a", false));
    EXPECT_FALSE(rules.new_window_target("not a url", true));
    for (const char* uri : {"https://quorvane.com/rooms/a", "https://example.com/", "mailto:a@b.c"}) {
        SCOPED_TRACE(uri);
        auto target = rules.new_window_target(uri, true);
        ASSERT_TRUE(target);
        rules.run_new_window(*target);  // the core's handler decides what happens
    }
    EXPECT_EQ(handled, (std::vector<std::string>{"https://quorvane.com/rooms/a", "https://example.com/",
                                                 "mailto:a@b.c"}));
}

}  // namespace
}  // namespace quorvane::platform

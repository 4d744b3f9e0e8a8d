/*
 * Checks how a command sent by a page is admitted: its sender must share the origin of the
 * document committed in the window, and the access policy must allow the command for that
 * document. TestAuthority plays the policy and logs each question, so cases can check the answer
 * and also whether the policy was asked at all. The later cases pass in a DocumentDecisions with a
 * document number and count the questions, which shows when an earlier decision is reused.
 */
#include "platform/bridge_admission.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane::platform {
namespace {

url::Url parse(std::string_view href) {
    auto parsed = url::Url::parse(href);
    // Throws on an address that does not parse, so a mistyped one in a table fails its test
    // instead of reading an empty result.
    if (!parsed) throw std::invalid_argument(std::string(href));
    return *parsed;
}

// Admits any command but "refused" from the window "main" on https://service.test only.
class TestAuthority final : public Authority {
public:
    Access check(std::string_view command, std::string_view window, std::string_view webview,
                 const url::Url& page) const override {
        // Logged before the decision is made, so refusals count as questions too. The list is
        // mutable because check() is const.
        checked.push_back(std::string(command) + " " + std::string(window) + " " + std::string(webview) + " " +
                          page.href());
        const bool ok = command != "refused" && window == "main" && webview == "main" && page.scheme() == "https" &&
                        page.hostname() == "service.test" && !page.port_number();
        return ok ? Access::Allowed : Access::Refused;
    }
    mutable std::vector<std::string> checked;
};

TEST(BridgeOrigin, SenderMustBeTheCommittedDocumentsOrigin) {
    struct Case {
        const char* sender;
        const char* committed;
        bool same;
    };
    // Scheme, host and port must all agree, while path, query and fragment do not matter. Port 443
    // is the default of https, so naming it changes nothing, but 8443 is another origin. The URL
    // standard gives a scheme such as quorvane an opaque origin, which equals no other, yet here
    // two such addresses on one host must match. The about: and data: addresses do not match even
    // themselves.
    const std::vector<Case> cases = {
        {"https://service.test/a", "https://service.test/b?c#d", true},
        {"https://service.test:443/a", "https://service.test/", true},
        {"quorvane://localhost/", "quorvane://localhost/index.html", true},
        {"http://quorvane.localhost/", "http://quorvane.localhost/#unavailable", true},
        {"https://service.test/", "http://service.test/", false},
        {"https://service.test/", "https://sub.service.test/", false},
        {"https://service.test:8443/", "https://service.test/", false},
        {"quorvane://localhost/", "https://service.test/dashboard", false},
        {"about:blank", "about:blank", false},
        {"data:text/html,x", "data:text/html,x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.sender) + " vs " + c.committed);
        EXPECT_EQ(sent_from_committed_document(parse(c.sender), parse(c.committed)), c.same);
    }
}

TEST(BridgeAdmission, AdmitsOnlyTheCommittedDocumentsOwnCallsThatThePolicyAllows) {
    const std::optional<url::Url> dashboard = parse("https://service.test/dashboard");
    // The empty optional stands for a window in which no document has been committed so far.
    const std::optional<url::Url> other = parse("https://other.test/"), nothing;
    TestAuthority authority;
    struct Case {
        const char* name;
        std::string_view label;
        const std::optional<url::Url>* committed;
        const char* sender;
        const char* command;
        const Authority* authority;
        Access access;
    };
    // The rows start from an allowed call and then vary the label, the committed page, the sender,
    // the command or the policy. Whatever is missing counts as a refusal: no committed page, an
    // empty or unreadable sender, or a null policy.
    const std::vector<Case> cases = {
        {"the dashboard's own call", "main", &dashboard, "https://service.test/dashboard", "echo", &authority,
         Access::Allowed},
        {"from another place of the same origin", "main", &dashboard, "https://service.test/a?b#c", "echo",
         &authority, Access::Allowed},
        {"refused by the access policy", "main", &dashboard, "https://service.test/dashboard", "refused", &authority,
         Access::Refused},
        {"another window", "other", &dashboard, "https://service.test/dashboard", "echo", &authority,
         Access::Refused},
        {"a committed page off the service origin", "main", &other, "https://other.test/", "echo", &authority,
         Access::Refused},
        {"nothing committed yet", "main", &nothing, "https://service.test/dashboard", "echo", &authority,
         Access::Refused},
        // The page being replaced still sends; the next page (the service) has committed.
        {"a sender that is not the committed document", "main", &dashboard, "quorvane://localhost/", "echo",
         &authority, Access::Refused},
        {"a sender whose location does not parse", "main", &dashboard, "::", "echo", &authority, Access::Refused},
        {"no sender named", "main", &dashboard, "", "echo", &authority, Access::Refused},
        {"no access policy", "main", &dashboard, "https://service.test/dashboard", "echo", nullptr, Access::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // No document number and no decisions are passed here, so the rows share no remembered
        // answers.
        EXPECT_EQ(admit_bridge_command(c.command, c.sender, BridgeAdmission{c.label, *c.committed}, c.authority),
                  c.access);
    }
}

TEST(BridgeAdmission, ChecksTheCommittedPageNotTheSendersClaim) {
    TestAuthority authority;
    const std::optional<url::Url> committed = parse("https://service.test/dashboard");
    EXPECT_EQ(admit_bridge_command("echo", "https://service.test/a?b#c", BridgeAdmission{"main", committed}, &authority),
              Access::Allowed);
    // The sender named /a?b#c, but the policy was asked about /dashboard, the committed address,
    // and exactly once. The window's label is passed as both window and webview.
    EXPECT_EQ(authority.checked, std::vector<std::string>{"echo main main https://service.test/dashboard"});
}

// The access decision and the sender check are kept per committed document: asked once per
// document and command, asked again after every commit, and never carried to the next page.
TEST(BridgeAdmission, KeepsDecisionsForOneCommittedDocumentOnly) {
    TestAuthority authority;
    DocumentDecisions decisions;
    const std::optional<url::Url> on_dashboard = parse("https://service.test/dashboard");
    const std::optional<url::Url> on_other = parse("https://other.test/"), nothing;
    struct Step {
        const char* name;
        // Goes up with each commit in the steps, even when the address stays the same. It tells
        // one document from the next where the URL could not.
        std::uint64_t document;
        const std::optional<url::Url>* committed;
        const char* sender;
        const char* command;
        Access access;
        std::size_t checks;  // the access policy's questions so far
    };
    const char* dashboard = "https://service.test/dashboard";
    // How the count grows: document 1 asks once for "echo" and once for "refused", giving 2, and
    // repeats add nothing. A sender of another origin is refused without a question and does not
    // spoil the kept answer for "echo". Document 2 has the same address but asks again, giving 3.
    // In document 3 nothing is committed, so the policy is not reached. Document 4 refuses the
    // late dashboard message by its origin, then asks for its own, giving 4. Document 5 asks anew,
    // giving 5.
    const std::vector<Step> steps = {
        {"first call of the document", 1, &on_dashboard, dashboard, "echo", Access::Allowed, 1},
        {"same command, same document: decided already", 1, &on_dashboard, dashboard, "echo", Access::Allowed, 1},
        {"another command is asked", 1, &on_dashboard, dashboard, "refused", Access::Refused, 2},
        {"a refusal is kept too", 1, &on_dashboard, dashboard, "refused", Access::Refused, 2},
        {"a sender of another origin within the document", 1, &on_dashboard, "https://other.test/", "echo",
         Access::Refused, 2},
        {"and the document's own location again", 1, &on_dashboard, "https://service.test/dashboard#moved", "echo",
         Access::Allowed, 2},
        // The next commit (same URL even) asks again.
        {"a new commit of the same page", 2, &on_dashboard, dashboard, "echo", Access::Allowed, 3},
        {"a refused document: nothing committed", 3, &nothing, dashboard, "echo", Access::Refused, 3},
        // A page off the service origin commits; a message of the dashboard still in flight
        // must not run with the decisions made for the dashboard.
        {"the dashboard's late message after another page commits", 4, &on_other, dashboard, "echo",
         Access::Refused, 3},
        {"that page's own message is asked about", 4, &on_other, "https://other.test/", "echo", Access::Refused, 4},
        {"back on the dashboard", 5, &on_dashboard, dashboard, "echo", Access::Allowed, 5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // Built anew for each step, while `decisions` is shared by them all. Answers from an
        // earlier document must therefore be dropped because the number changed, as the test
        // itself clears nothing.
        const BridgeAdmission window{"main", *step.committed, step.document, &decisions};
        EXPECT_EQ(admit_bridge_command(step.command, step.sender, window, &authority), step.access);
        // The count is cumulative, so one question too many or too few also fails the steps after
        // it.
        EXPECT_EQ(authority.checked.size(), step.checks);
    }
}

// Page-chosen command names cannot grow the decisions without bound; past the limit every
// request is still decided, just not remembered.
TEST(BridgeAdmission, RemembersABoundedNumberOfCommandsPerDocument) {
    TestAuthority authority;
    DocumentDecisions decisions;
    const std::optional<url::Url> committed = parse("https://service.test/dashboard");
    // The document number stays 1, so no new commit empties the decisions while they fill up.
    auto admit = [&](const std::string& command) {
        return admit_bridge_command(command, "https://service.test/dashboard",
                                    BridgeAdmission{"main", committed, 1, &decisions}, &authority);
    };
    // Distinct names, one for each place, use up the whole limit before "echo" is first asked
    // about.
    for (std::size_t i = 0; i < DocumentDecisions::k_max_commands; ++i) (void)admit("name" + std::to_string(i));
    const auto asked = authority.checked.size();
    EXPECT_EQ(admit("echo"), Access::Allowed);
    EXPECT_EQ(admit("echo"), Access::Allowed);
    // Both calls reached the policy, hence two more questions: the first answer found no room and
    // was not kept for the second.
    EXPECT_EQ(authority.checked.size(), asked + 2);
    (void)admit("name0");
    // The earliest name is still answered from memory, so a full store keeps what it has and does
    // not drop old entries for new ones.
    EXPECT_EQ(authority.checked.size(), asked + 2) << "a remembered name was asked again";
}

}  // namespace
}  // namespace quorvane::platform

#include "platform/gtk/bridge.hpp"
#include "platform/gtk/bridge_batch.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_platform.hpp"

namespace quorvane::platform::gtk {
namespace {

using Json = nlohmann::json;

constexpr std::string_view k_key = "0123456789abcdef0123456789abcdef";

url::Url parse(std::string_view href) {
    auto parsed = url::Url::parse(href);
    if (!parsed) throw std::invalid_argument(std::string(href));
    return *parsed;
}

std::string quoted(std::string_view text) { return Json(std::string(text)).dump(); }

// A request as the web-process extension writes it: key, href, command, args, in that order.
std::string message(std::string_view key, std::string_view command, const Json& args,
                    std::string_view href = "https://service.test/dashboard") {
    return R"({"key":)" + quoted(key) + R"(,"href":)" + quoted(href) + R"(,"command":)" + quoted(command) +
           R"(,"args":)" + args.dump() + "}";
}

// A well-formed message of exactly `size` bytes.
std::string padded_to(std::size_t size) {
    const auto bare = message(k_key, "c", {{"a", ""}}).size();
    return message(k_key, "c", {{"a", std::string(size - bare, 'x')}});
}

// Admits the command "allowed" from the window "main" on https://service.test only.
class TestAuthority final : public Authority {
public:
    Access check(std::string_view command, std::string_view window, std::string_view webview,
                 const url::Url& page) const override {
        checked.push_back(std::string(command) + " " + std::string(window) + " " +
                          std::string(webview) + " " + page.href());
        const bool ok = command != "refused" && window == "main" && webview == "main" &&
                        page.scheme() == "https" && page.hostname() == "service.test" &&
                        !page.port_number();
        return ok ? Access::Allowed : Access::Refused;
    }
    mutable std::vector<std::string> checked;
};

// Writes what the bridge sends into the test's list.
class RecordingReply final : public BridgeReply {
public:
    explicit RecordingReply(std::vector<std::string>& sent) : m_sent(sent) {}
    void send(std::string text) override { m_sent.push_back(std::move(text)); }

private:
    std::vector<std::string>& m_sent;
};

std::unique_ptr<BridgeReply> recording(std::vector<std::string>& sent) {
    return std::make_unique<RecordingReply>(sent);
}

// A deferred answer the "later" command left for the test to give.
std::unique_ptr<Responder> g_later;

// Commands of the handler: "echo" resolves with its args, "fail" rejects, "silent" takes the
// request and never answers, "twice" answers twice, "throws" throws; anything else is unknown.
Handled test_handler(CommandRequest& request, Responder& responder) {
    if (request.command == "echo") {
        responder.resolve(std::get<Json>(request.payload));
    } else if (request.command == "fail") {
        responder.reject("Invalid desktop notification");
    } else if (request.command == "silent") {
    } else if (request.command == "twice") {
        responder.resolve("first");
        responder.reject("second");
    } else if (request.command == "throws") {
        throw std::runtime_error("boom");
    } else if (request.command == "later") {
        g_later = responder.defer();
        responder.resolve("ignored: deferred");
    } else if (request.command == "window") {
        responder.resolve(request.window ? request.window->label() : "none");
    } else {
        return Handled::No;
    }
    return Handled::Yes;
}

WindowConfig main_config() {
    WindowConfig config;
    config.label = "main";
    return config;
}

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest() : app(Context{}, std::make_shared<fakes::FakeRecord>()) {}

    std::vector<std::string> answer(std::string_view text, std::optional<url::Url> committed,
                                    std::string label = "main") {
        std::vector<std::string> sent;
        const BridgeCall call{label, committed, window};
        answer_bridge_message(text, k_key, call, &authority, test_handler, app, recording(sent));
        return sent;
    }

    fakes::FakeApp app;
    std::shared_ptr<Window> window = std::make_shared<fakes::FakeWindow>(main_config());
    TestAuthority authority;
};

TEST_F(BridgeTest, AnswersEveryRequestExactlyOnce) {
    const auto dashboard = parse("https://service.test/dashboard");
    struct Case {
        const char* name;
        std::string text;
        std::optional<url::Url> committed;
        std::string label;
        Json reply;
    };
    const std::vector<Case> cases = {
        {"the command's result", message(k_key, "echo", {{"url", "x"}}), dashboard, "main",
         Json::array({0, {{"url", "x"}}})},
        {"the command's own rejection", message(k_key, "fail", Json::object()), dashboard, "main",
         Json::array({1, "Invalid desktop notification"})},
        {"a name the handler does not know", message(k_key, "echo_", Json::object()), dashboard,
         "main", Json::array({1, "Command echo_ not found"})},
        // The access policy runs first: the handler does not know "refused" either.
        {"refused by the access policy", message(k_key, "refused", Json::object()), dashboard,
         "main", Json::array({1, "Command refused not allowed by ACL"})},
        {"another window", message(k_key, "echo", Json::object()), dashboard, "other",
         Json::array({1, "Command echo not allowed by ACL"})},
        {"a committed page off the service origin",
         message(k_key, "echo", Json::object(), "https://other.test/"), parse("https://other.test/"),
         "main", Json::array({1, "Command echo not allowed by ACL"})},
        {"nothing committed yet", message(k_key, "echo", Json::object()), std::nullopt, "main",
         Json::array({1, "Command echo not allowed by ACL"})},
        // The page being replaced still sends; the next page (the service) has committed.
        {"a sender that is not the committed document",
         message(k_key, "echo", Json::object(), "quorvane://localhost/"), dashboard, "main",
         Json::array({1, "Command echo not allowed by ACL"})},
        {"a sender whose location does not parse", message(k_key, "echo", Json::object(), "::"),
         dashboard, "main", Json::array({1, "Command echo not allowed by ACL"})},
        {"a handler that never answers", message(k_key, "silent", Json::object()), dashboard, "main",
         Json::array({1, "Command silent did not answer"})},
        {"a handler that answers twice", message(k_key, "twice", Json::object()), dashboard, "main",
         Json::array({0, "first"})},
        {"a handler that throws", message(k_key, "throws", Json::object()), dashboard, "main",
         Json::array({1, "Command throws failed"})},
        {"the calling window reaches the handler", message(k_key, "window", Json::object()),
         dashboard, "main", Json::array({0, "main"})},
        {"another run's key", message("fedcba9876543210fedcba9876543210", "echo", Json::object()),
         dashboard, "main", Json::array({1, k_bridge_refusal})},
        {"no key (a frame posting to the channel)",
         Json{{"command", "echo"}, {"args", Json::object()}, {"href", "https://service.test/"}}.dump(),
         dashboard, "main", Json::array({1, k_bridge_refusal})},
        {"text that is no JSON", "{", dashboard, "main", Json::array({1, k_bridge_refusal})},
        {"an empty text (a message that was no string)", "", dashboard, "main",
         Json::array({1, k_bridge_refusal})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent = answer(c.text, c.committed, c.label);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Json::parse(sent[0]), c.reply);
    }
}

// A command that answers later: nothing goes to the page until it does, the answer comes
// once whichever thread gives it (carried to the main thread), and a deferred answer that is
// dropped unanswered still answers the page.
TEST_F(BridgeTest, ADeferredAnswerComesOnceFromAnyThread) {
    const auto dashboard = parse("https://service.test/dashboard");
    auto iterate = [] {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    };
    // This thread plays the main thread: it owns the default context while the bridge runs.
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<Responder>)> finish;
        Json reply;
    };
    const std::vector<Case> cases = {
        {"resolved on this thread", [](std::unique_ptr<Responder> later) { later->resolve(7); },
         Json::array({0, 7})},
        {"rejected from another thread",
         [](std::unique_ptr<Responder> later) {
             std::thread([&] {
                 later->reject("Could not show desktop notification");
                 later->resolve("too late");
             }).join();
         },
         Json::array({1, "Could not show desktop notification"})},
        {"handed on again, then answered",
         [](std::unique_ptr<Responder> later) {
             auto again = later->defer();
             later->resolve("ignored");
             again->resolve("second hand");
         },
         Json::array({0, "second hand"})},
        {"dropped unanswered", [](std::unique_ptr<Responder> later) { later.reset(); },
         Json::array({1, "Command later did not answer"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> sent;
        const BridgeCall call{"main", dashboard, window};
        answer_bridge_message(message(k_key, "later", Json::object()), k_key, call, &authority, test_handler,
                              app, recording(sent));
        iterate();
        EXPECT_TRUE(sent.empty()) << "answered before the command did";
        ASSERT_TRUE(g_later);
        c.finish(std::move(g_later));
        iterate();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(Json::parse(sent[0]), c.reply);
    }
    g_main_context_release(nullptr);
}

// The requests of one user message: every answer given while it is handled goes back in its
// one reply, in request order; an answer given later goes on its own, under its request's
// number, and only once.
TEST_F(BridgeTest, AnswersOneMessagesRequestsTogetherAndLaterOnesByNumber) {
    const auto dashboard = parse("https://service.test/dashboard");
    ASSERT_TRUE(g_main_context_acquire(nullptr));
    std::vector<std::pair<std::uint64_t, std::string>> later;
    auto batch = BridgeBatch::make(40, 5, [&](std::uint64_t number, std::string text) {
        later.emplace_back(number, std::move(text));
    });
    const std::vector<std::string> requests = {
        message(k_key, "echo", {{"n", 1}}),
        message(k_key, "later", Json::object()),
        "not a request",
        message(k_key, "refused", Json::object()),
        message(k_key, "twice", Json::object()),
    };
    const BridgeCall call{"main", dashboard, window};
    for (std::size_t i = 0; i < requests.size(); ++i)
        answer_bridge_message(requests[i], k_key, call, &authority, test_handler, app, batch->reply_for(i));
    auto deferred = std::move(g_later);
    ASSERT_TRUE(deferred);
    const auto answers = batch->close();
    ASSERT_EQ(answers.size(), requests.size());
    const std::vector<std::optional<Json>> expected = {
        Json::array({0, {{"n", 1}}}),
        std::nullopt,  // answered later
        Json::array({1, std::string(k_bridge_refusal)}),
        Json::array({1, "Command refused not allowed by ACL"}),
        Json::array({0, "first"}),
    };
    for (std::size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE("request " + std::to_string(i) + ": " + answers[i]);
        if (!expected[i]) {
            EXPECT_TRUE(answers[i].empty());
        } else {
            ASSERT_FALSE(answers[i].empty());
            EXPECT_EQ(Json::parse(answers[i]), *expected[i]);
        }
    }
    EXPECT_TRUE(later.empty()) << later.front().second;
    deferred->resolve(7);
    deferred->resolve(8);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].first, 41u);
    EXPECT_EQ(Json::parse(later[0].second), Json::array({0, 7}));
    g_main_context_release(nullptr);
}

// A message's text: the first request's number, then each request after a line feed; the
// reply's text: the answers in order, an empty one for each answered later.
TEST(BridgeRequests, ReadsTheNumberAndEachRequestOfAMessage) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::pair<std::uint64_t, std::vector<std::string_view>>> read;
    };
    const std::vector<Case> cases = {
        {"one", "7\n{\"a\":1}", {{7, {"{\"a\":1}"}}}},
        {"three, one empty", "18446744073709551615\nx\n\ny", {{18446744073709551615u, {"x", "", "y"}}}},
        {"no request", "7", std::nullopt},
        {"no number", "\nx", std::nullopt},
        {"not a number", "7a\nx", std::nullopt},
        {"signed", "-1\nx", std::nullopt},
        {"too large", "18446744073709551616\nx", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_bridge_requests(c.text);
        ASSERT_EQ(read.has_value(), c.read.has_value());
        if (!read) continue;
        EXPECT_EQ(read->first, c.read->first);
        EXPECT_EQ(read->texts, c.read->second);
    }
    EXPECT_EQ(bridge_answers_text({"[0,1]", "", "[1,\"no\"]"}), "[0,1]\n\n[1,\"no\"]");
    EXPECT_EQ(bridge_answers_text({""}), "");
}

// Page-chosen command names cannot grow the decisions without bound; past the limit every
// request is still decided, just not remembered.
TEST_F(BridgeTest, RemembersABoundedNumberOfCommandsPerDocument) {
    const std::optional<url::Url> committed = parse("https://service.test/dashboard");
    DocumentDecisions decisions;
    auto send = [&](const std::string& command) {
        std::vector<std::string> sent;
        const BridgeCall call{"main", committed, window, 1, &decisions};
        answer_bridge_message(message(k_key, command, Json::object()), k_key, call, &authority, test_handler,
                              app, recording(sent));
        return Json::parse(sent.at(0));
    };
    for (std::size_t i = 0; i < DocumentDecisions::k_max_commands; ++i) (void)send("name" + std::to_string(i));
    const auto asked = authority.checked.size();
    EXPECT_EQ(send("echo"), Json::array({0, Json::object()}));
    EXPECT_EQ(send("echo"), Json::array({0, Json::object()}));
    EXPECT_EQ(authority.checked.size(), asked + 2);
    (void)send("name0");
    EXPECT_EQ(authority.checked.size(), asked + 2) << "a remembered name was asked again";
}

TEST(BridgeMessage, ReadsOnlyWellFormedMessagesWithThisRunsKey) {
    struct Case {
        const char* name;
        std::string text;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"complete", message(k_key, "c", {{"a", 1}}), true},
        {"args of any JSON type", message(k_key, "c", Json::array({1, "x"})), true},
        // The extension always writes args, and always in its own layout.
        {"without args", R"({"key":)" + quoted(k_key) + R"(,"href":"https://x/","command":"c"})", false},
        {"members in another order", Json{{"key", k_key}, {"command", "c"}, {"args", Json::object()},
                                          {"href", "https://x/"}}.dump(), false},
        {"white space between members",
         R"({"key": )" + quoted(k_key) + R"(, "href": "https://x/", "command": "c", "args": {}})", false},
        {"key of another length", message(k_key.substr(1), "c", Json::object()), false},
        {"key differing in the last digit", message("0123456789abcdef0123456789abcdee", "c", Json::object()), false},
        {"key not a string", R"({"key":1,"href":"https://x/","command":"c","args":{}})", false},
        {"command not a string", R"({"key":)" + quoted(k_key) + R"(,"href":"https://x/","command":1,"args":{}})",
         false},
        {"href not a string", R"({"key":)" + quoted(k_key) + R"(,"href":null,"command":"c","args":{}})", false},
        {"a raw control character in the command", message(k_key, "c", Json::object()).replace(
                                                       message(k_key, "c", Json::object()).find("\"c\"") + 1, 1, "\n"),
         false},
        {"a location that is not UTF-8",
         R"({"key":)" + quoted(k_key) + R"(,"href":"https://x/)" + "\xff" + R"(","command":"c","args":{}})", false},
        {"an unterminated command", R"({"key":)" + quoted(k_key) + R"(,"href":"https://x/","command":"c)", false},
        {"args that are no JSON", R"({"key":)" + quoted(k_key) + R"(,"href":"https://x/","command":"c","args":{})",
         false},
        {"an array", Json::array({k_key, "c"}).dump(), false},
        {"a string", Json(k_key).dump(), false},
        {"trailing garbage", message(k_key, "c", Json::object()) + "x", false},
        {"at the size limit", padded_to(k_bridge_message_limit), true},
        {"over the size limit", padded_to(k_bridge_message_limit + 1), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_bridge_message(c.text, k_key).has_value(), c.taken);
    }
    const auto read = read_bridge_message(message(k_key, "open_native_oauth", {{"url", "u"}}), k_key);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->command, "open_native_oauth");
    EXPECT_EQ(read->args, (Json{{"url", "u"}}));
    EXPECT_EQ(read->href, "https://service.test/dashboard");
    // Escapes and text beyond ASCII are decoded as JSON.
    const auto escaped = read_bridge_message(R"({"key":)" + quoted(k_key) +
                                                 R"(,"href":"https:\/\/service.test\/caf\u00e9?q=\"\u00e9\"",)"
                                                 R"("command":"a\"b","args":{}})",
                                             k_key);
    ASSERT_TRUE(escaped);
    EXPECT_EQ(escaped->href, "https://service.test/caf\u00e9?q=\"\u00e9\"");
    EXPECT_EQ(escaped->command, "a\"b");
    const auto beyond_ascii = read_bridge_message(message(k_key, "c", Json::object(), "https://service.test/caf\u00e9"), k_key);
    ASSERT_TRUE(beyond_ascii);
    EXPECT_EQ(beyond_ascii->href, "https://service.test/caf\u00e9");
}

TEST(BridgeMessage, RepliesSurviveTextThatIsNotUtf8) {
    const auto reply = Json::parse(resolved_reply(Json(std::string("a\xff") + "b")));
    EXPECT_EQ(reply[0], 0);
    EXPECT_TRUE(reply[1].is_string());
    EXPECT_EQ(Json::parse(rejected_reply("Command x not found")), Json::array({1, "Command x not found"}));
}

TEST(BridgeKey, IsFreshHexEachTime) {
    std::set<std::string> keys;
    for (int i = 0; i < 8; ++i) {
        auto key = make_bridge_key();
        ASSERT_TRUE(key) << key.error().message;
        EXPECT_EQ(key->size(), 32u);
        EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos);
        keys.insert(*key);
    }
    EXPECT_EQ(keys.size(), 8u);
}

}  // namespace
}  // namespace quorvane::platform::gtk

#include "platform/windows/bridge.hpp"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/fake_platform.hpp"

namespace quorvane::platform::windows {
namespace {

using Json = nlohmann::json;

constexpr std::string_view k_key = "0123456789abcdef0123456789abcdef";

// Admits "ping" from the window "main" on https://service.test, as the compiled policy admits
// the shell's commands from the service origin.
class TestAuthority final : public Authority {
public:
    Access check(std::string_view command, std::string_view window_label, std::string_view webview_label,
                 const url::Url& page_url) const override {
        const bool ok = (command == "ping" || command == "silent") && window_label == "main" &&
                        webview_label == "main" && page_url.scheme() == "https" &&
                        page_url.hostname() == "service.test" && !page_url.port_number();
        return ok ? Access::Allowed : Access::Refused;
    }
};

std::string request(std::string_view command, const Json& args = Json::object(), std::string_view key = k_key,
                    int id = 7) {
    return Json{{"id", id}, {"doc", "d-1"}, {"key", key}, {"command", command}, {"args", args}}.dump();
}

class WindowsBridge : public ::testing::Test {
protected:
    // Answers `text` sent by `sender` while `committed` is the window's document; the posted replies.
    std::vector<Json> answer(const std::string& text, std::string_view sender,
                             const std::optional<url::Url>& committed, const std::string& label = "main") {
        m_posted.clear();
        const BridgeCall call{label, committed, sender, nullptr};
        answer_bridge_message(text, k_key, call, &m_authority, m_handler, *m_app,
                              [this](std::string reply) { m_posted.push_back(Json::parse(reply)); });
        return m_posted;
    }

    static std::optional<url::Url> page(const char* href) { return *url::Url::parse(href); }

    TestAuthority m_authority;
    std::vector<Json> m_posted;
    std::vector<std::string> m_handled;
    CommandHandler m_handler = [this](CommandRequest& request, Responder& responder) {
        m_handled.push_back(request.command);
        if (request.command == "ping") {
            responder.resolve(std::get<Json>(request.payload));
            responder.reject("answered twice");  // ignored: one answer per request
            return Handled::Yes;
        }
        if (request.command == "silent") return Handled::Yes;  // takes it and never answers
        return Handled::No;
    };
    std::shared_ptr<fakes::FakeApp> m_app =
        std::make_shared<fakes::FakeApp>(Context{}, std::make_shared<fakes::FakeRecord>());
};

TEST_F(WindowsBridge, AnswersTheCommittedDocumentOnce) {
    const auto replies = answer(request("ping", {{"a", 1}}), "https://service.test/dashboard#x",
                                page("https://service.test/dashboard"));
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], (Json{{"doc", "d-1"}, {"id", 7}, {"reply", {0, {{"a", 1}}}}}));
    EXPECT_EQ(m_handled, std::vector<std::string>{"ping"});
}

TEST_F(WindowsBridge, TheSenderMustBeTheCommittedDocumentsOrigin) {
    struct Case {
        const char* sender;
        std::optional<url::Url> committed;
    } cases[] = {
        // A message still in flight from the startup page after the dashboard committed, or from
        // the dashboard after the window went back to the startup page.
        {"http://quorvane.localhost/", page("https://service.test/dashboard")},
        {"https://service.test/dashboard", page("http://quorvane.localhost/")},
        {"https://evil.test/", page("https://service.test/dashboard")},
        {"https://service.test:8443/", page("https://service.test/dashboard")},
        {"", page("https://service.test/dashboard")},
        {"about:blank", page("https://service.test/dashboard")},
        // Nothing committed (before the first commit, or a refused document).
        {"https://service.test/dashboard", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sender);
        const auto replies = answer(request("ping"), c.sender, c.committed);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["reply"], (Json{1, "Command ping not allowed by ACL"}));
    }
    EXPECT_TRUE(m_handled.empty());
}

TEST_F(WindowsBridge, ThePolicyTheHandlerAndTheirMessages) {
    const auto dashboard = page("https://service.test/dashboard");
    const char* sender = "https://service.test/dashboard";
    EXPECT_EQ(answer(request("Ping"), sender, dashboard)[0]["reply"], (Json{1, "Command Ping not allowed by ACL"}));
    EXPECT_EQ(answer(request("ping"), sender, dashboard, "other")[0]["reply"],
              (Json{1, "Command ping not allowed by ACL"}));
    EXPECT_EQ(answer(request("silent"), sender, dashboard)[0]["reply"], (Json{1, "Command silent did not answer"}));
    CommandHandler none;
    std::swap(m_handler, none);
    EXPECT_EQ(answer(request("ping"), sender, dashboard)[0]["reply"], (Json{1, "Command ping not found"}));
}

TEST_F(WindowsBridge, RequestsOfAnotherShapeOrKeyAreRefused) {
    const auto dashboard = page("https://service.test/dashboard");
    const char* sender = "https://service.test/dashboard";
    const std::string refused[] = {
        request("ping", Json::object(), "ffffffffffffffffffffffffffffffff"),
        request("ping", Json::object(), ""),
        Json{{"id", 7}, {"doc", "d-1"}, {"key", k_key}, {"command", "ping"}}.dump(),
        Json{{"id", 7}, {"doc", "d-1"}, {"key", k_key}, {"command", 5}, {"args", {}}}.dump(),
        Json{{"id", 7}, {"doc", "d-1"}, {"key", k_key}, {"command", "ping"}, {"args", {}}, {"x", 1}}.dump(),
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text.substr(0, 120));
        const auto replies = answer(text, sender, dashboard);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["reply"][0], 1);
    }
    // Nothing names a request to answer, or it is larger than the page's bridge ever sends: dropped.
    for (const char* text : {"", "not json", "[1,2]", "{\"id\":\"7\",\"doc\":\"d\"}", "\"ping\""})
        EXPECT_TRUE(answer(text, sender, dashboard).empty()) << text;
    EXPECT_TRUE(answer(request("ping", std::string(1024 * 1024, 'x')), sender, dashboard).empty());
    EXPECT_TRUE(m_handled.empty());
}

TEST_F(WindowsBridge, ADeferredAnswerReachesThePageOnceThroughTheMainThread) {
    std::unique_ptr<Responder> later, never;
    m_handler = [&](CommandRequest& request, Responder& responder) {
        (request.command == "ping" ? later : never) = responder.defer();
        responder.resolve("too early");  // the deferred responder answers, not this one
        return Handled::Yes;
    };
    const auto dashboard = page("https://service.test/dashboard");
    EXPECT_TRUE(answer(request("ping"), "https://service.test/", dashboard).empty());
    std::thread([&] {
        later->resolve(Json{{"done", true}});
        later->reject("twice");
    }).join();
    EXPECT_TRUE(m_posted.empty());  // carried to the main thread first
    m_app->drain_jobs();
    ASSERT_EQ(m_posted.size(), 1u);
    EXPECT_EQ(m_posted[0], (Json{{"doc", "d-1"}, {"id", 7}, {"reply", {0, {{"done", true}}}}}));

    // Dropped without an answer: the page still hears one.
    (void)answer(request("silent", Json::object(), k_key, 8), "https://service.test/", dashboard);
    never.reset();
    m_app->drain_jobs();
    ASSERT_EQ(m_posted.size(), 1u);
    EXPECT_EQ(m_posted[0]["reply"], (Json{1, "Command silent did not answer"}));
}

TEST_F(WindowsBridge, ArgumentsReachTheHandlerAsSent) {
    Json seen;
    m_handler = [&](CommandRequest& request, Responder& responder) {
        seen = std::get<Json>(request.payload);
        responder.resolve(nullptr);
        return Handled::Yes;
    };
    const Json args = {{"binding", "b"}, {"id", 2147483648LL}, {"text", "\xc3\xa9\xe2\x82\xac"}, {"list", {1, 2}}};
    const auto replies = answer(request("ping", args), "https://service.test/", page("https://service.test/dashboard"));
    EXPECT_EQ(seen, args);
    EXPECT_EQ(replies[0]["reply"], (Json{0, nullptr}));
}

TEST_F(WindowsBridge, StringsWithU0000AreReadWhole) {
    // The page script's JSON.stringify writes U+0000 as an escape; the name and the values
    // arrive whole, so a name that only starts like one of the table's is none of them.
    using namespace std::string_literals;
    const auto dashboard = page("https://service.test/dashboard");
    const char* sender = "https://service.test/dashboard";
    for (const auto& name : {"ping\0"s, "ping\0x"s, "\0ping"s}) {
        SCOPED_TRACE(Json(name).dump());
        const auto replies = answer(request(name), sender, dashboard);
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0]["reply"], (Json{1, "Command " + name + " not allowed by ACL"}));
    }
    EXPECT_TRUE(m_handled.empty());
    Json seen;
    m_handler = [&](CommandRequest& request, Responder& responder) {
        seen = std::get<Json>(request.payload);
        responder.resolve(nullptr);
        return Handled::Yes;
    };
    const Json args = {{"state", std::string(22, 'F') + "\0"s}};
    (void)answer(request("ping", args), sender, dashboard);
    ASSERT_TRUE(seen.contains("state"));
    EXPECT_EQ(seen["state"].get<std::string>().size(), 23u);
}

TEST_F(WindowsBridge, ArgumentTextPastTheLimitIsNotRead) {
    // What the page's JSON.stringify writes for array holes is plain "null" text, held to the
    // limit before it is parsed; below it, nulls are read like any value.
    const auto dashboard = page("https://service.test/dashboard");
    const char* sender = "https://service.test/dashboard";
    auto nulls = [](std::size_t count) {
        std::string text = R"({"id":7,"doc":"d-1","key":")" + std::string(k_key) + R"(","command":"ping","args":[)";
        for (std::size_t i = 0; i < count; ++i) text += i ? ",null" : "null";
        return text + "]}";
    };
    const auto few = answer(nulls(50000), sender, dashboard);
    ASSERT_EQ(few.size(), 1u);
    EXPECT_EQ(few[0]["reply"][1].size(), 50000u);
    EXPECT_TRUE(answer(nulls(k_bridge_message_limit / 5 + 1), sender, dashboard).empty());
}

TEST(WindowsBridgeScripts, TheKeyStaysInTheBridgeScriptAndFramesAreLeftAlone) {
    const auto script = bridge_page_script(k_key);
    EXPECT_NE(script.find(std::string("\"") + std::string(k_key) + "\""), std::string::npos);
    EXPECT_NE(script.find("if (window.top !== window) return;"), std::string::npos);
    EXPECT_NE(script.find("__QUORVANE_BRIDGE__"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::platform::windows

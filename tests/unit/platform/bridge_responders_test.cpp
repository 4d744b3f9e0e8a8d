#include "platform/bridge_responders.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/fake_platform.hpp"

namespace quorvane::platform {
namespace {

using Json = nlohmann::json;

// The sending document: the committed one, while one is.
constexpr std::string_view k_sender = "https://service.test/dashboard";

// Admits every command but "refused".
class TestAuthority final : public Authority {
public:
    Access check(std::string_view command, std::string_view, std::string_view, const url::Url&) const override {
        return command == "refused" ? Access::Refused : Access::Allowed;
    }
};

// Each answer as [0, result] or [1, message], the form both backends' pages read.
struct Delivered {
    std::mutex mutex;
    std::vector<Json> answers;  // guarded
    std::vector<Json> taken() {
        std::scoped_lock lock(mutex);
        return answers;
    }
};

class RecordingSink final : public BridgeReplySink {
public:
    explicit RecordingSink(std::shared_ptr<Delivered> delivered) : m_delivered(std::move(delivered)) {}
    void deliver(BridgeOutcome outcome, const Json& value) override {
        std::scoped_lock lock(m_delivered->mutex);
        m_delivered->answers.push_back(Json::array({outcome == BridgeOutcome::Resolved ? 0 : 1, value}));
    }

private:
    std::shared_ptr<Delivered> m_delivered;
};

// The main thread's queue, which the test runs by hand.
class MainQueue {
public:
    MainThreadPost post() {
        return [this](std::function<void()> job) {
            std::scoped_lock lock(m_mutex);
            m_jobs.push_back(std::move(job));
        };
    }
    void run() {
        for (;;) {
            std::vector<std::function<void()>> jobs;
            {
                std::scoped_lock lock(m_mutex);
                jobs.swap(m_jobs);
            }
            if (jobs.empty()) return;
            for (auto& job : jobs) job();
        }
    }

private:
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_jobs;
};

// A deferred answer the "later" command left for the test to give.
std::unique_ptr<Responder> g_later;

// "echo" resolves with its args, "fail" rejects, "silent" takes the request and never answers,
// "twice" answers twice, "throws" throws, "later" defers (and answers the first responder too,
// which must go nowhere); anything else is unknown.
Handled test_handler(CommandRequest& request, Responder& responder) {
    if (request.command == "echo" || request.command == "refused") {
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

class BridgeResponders : public ::testing::Test {
protected:
    BridgeResponders() : app(Context{}, std::make_shared<fakes::FakeRecord>()) {}

    std::shared_ptr<Delivered> answer(std::string command, const Json& args = Json::object()) {
        auto delivered = std::make_shared<Delivered>();
        answer_bridge_command(BridgeCommand{std::move(command), CommandPayload{args}, std::string(k_sender), window},
                              BridgeAdmission{"main", committed}, &authority, test_handler, app,
                              std::make_unique<RecordingSink>(delivered), queue.post());
        return delivered;
    }

    fakes::FakeApp app;
    std::shared_ptr<Window> window = [] {
        WindowConfig config;
        config.label = "main";
        return std::make_shared<fakes::FakeWindow>(std::move(config));
    }();
    TestAuthority authority;
    std::optional<url::Url> committed = *url::Url::parse(k_sender);
    MainQueue queue;
};

TEST_F(BridgeResponders, AnswersEveryAdmittedRequestExactlyOnce) {
    struct Case {
        const char* command;
        Json reply;
    };
    const std::vector<Case> cases = {
        {"echo", Json::array({0, {{"url", "x"}}})},
        {"fail", Json::array({1, "Invalid desktop notification"})},
        {"echo_", Json::array({1, "Command echo_ not found"})},
        // The admission check runs first: the handler would answer "refused".
        {"refused", Json::array({1, "Command refused not allowed by ACL"})},
        {"silent", Json::array({1, "Command silent did not answer"})},
        {"twice", Json::array({0, "first"})},
        {"throws", Json::array({1, "Command throws failed"})},
        {"window", Json::array({0, "main"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto delivered = answer(c.command, {{"url", "x"}});
        queue.run();
        EXPECT_EQ(delivered->taken(), std::vector<Json>{c.reply});
    }
}

TEST_F(BridgeResponders, RefusesEverythingWhenTheAdmissionCheckDoes) {
    committed.reset();  // a refused document shows
    const auto delivered = answer("echo");
    EXPECT_EQ(delivered->taken(), std::vector<Json>{Json::array({1, "Command echo not allowed by ACL"})});
}

// A command that answers later: nothing reaches the sink until it does, the answer comes
// once whichever thread gives it, through the main thread's queue, and a deferred answer that
// is dropped unanswered still answers the page.
TEST_F(BridgeResponders, ADeferredAnswerComesOnceThroughTheMainThread) {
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
        {"dropped unanswered on another thread",
         [](std::unique_ptr<Responder> later) { std::thread([dropped = std::move(later)]() mutable {
                                                    dropped.reset();
                                                }).join(); },
         Json::array({1, "Command later did not answer"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto delivered = answer("later");
        queue.run();
        EXPECT_TRUE(delivered->taken().empty()) << "answered before the command did";
        ASSERT_TRUE(g_later);
        c.finish(std::move(g_later));
        EXPECT_TRUE(delivered->taken().empty()) << "answered outside the main thread";
        queue.run();
        EXPECT_EQ(delivered->taken(), std::vector<Json>{c.reply});
    }
}

}  // namespace
}  // namespace quorvane::platform

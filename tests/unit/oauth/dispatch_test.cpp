// The command dispatcher: names, argument taking and the bridge's argument errors.
#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace quorvane {
namespace {

using oauth::test_support::Harness;
using namespace oauth::test_support;

TEST(Dispatch, OnlyTheExactNamesAreHandled) {
    // The notification commands' own names are handled (tests/unit/desktop_notifications).
    const std::string unknown[] = {"Open_native_oauth",          "OPEN_NATIVE_OAUTH",
                                   "open_native_oauth ",         "open-native-oauth",
                                   "Show_desktop_notification",  "read_desktop_notification ",
                                   "ack-desktop-notification",   "",
                                   "openNativeOauth"};
    for (const auto& name : unknown) {
        SCOPED_TRACE(name);
        Harness h;
        h.open_window();
        auto outcome = h.app->invoke(name, nlohmann::json{{"url", sign_in_url()}});
        EXPECT_EQ(outcome.rejected, "Command " + name + " not found");
        EXPECT_TRUE(h.app->opener()->opened.empty());
    }
}

TEST(Dispatch, ArgumentErrors) {
    const std::string open = "open_native_oauth", read = "read_native_oauth_callback";
    struct Case {
        std::string name;
        std::string command;
        platform::CommandPayload payload;
        std::string rejection;
    };
    const Case cases[] = {
        {"url missing", open, nlohmann::json::object(),
         "command open_native_oauth missing required key url"},
        {"state missing", read, nlohmann::json{{"url", k_state_a}},
         "command read_native_oauth_callback missing required key state"},
        {"key in another case", open, nlohmann::json{{"URL", sign_in_url()}},
         "command open_native_oauth missing required key url"},
        {"payload not an object", open, nlohmann::json::array({sign_in_url()}),
         "command open_native_oauth missing required key url"},
        {"payload null", read, nlohmann::json(nullptr),
         "command read_native_oauth_callback missing required key state"},
        {"url null", open, nlohmann::json{{"url", nullptr}},
         "invalid args `url` for command `open_native_oauth`: invalid type: null, expected a string"},
        {"url a number", open, nlohmann::json{{"url", 5}},
         "invalid args `url` for command `open_native_oauth`: invalid type: integer `5`, expected a "
         "string"},
        {"url a boolean", open, nlohmann::json{{"url", true}},
         "invalid args `url` for command `open_native_oauth`: invalid type: boolean `true`, "
         "expected a string"},
        {"state a list", read, nlohmann::json{{"state", nlohmann::json::array({k_state_a})}},
         "invalid args `state` for command `read_native_oauth_callback`: invalid type: sequence, "
         "expected a string"},
        {"state an object", read, nlohmann::json{{"state", nlohmann::json::object()}},
         "invalid args `state` for command `read_native_oauth_callback`: invalid type: map, "
         "expected a string"},
        {"bytes payload", open, std::vector<std::byte>{std::byte{'{'}, std::byte{'}'}},
         "command open_native_oauth expected a value for key url but the IPC call used a bytes "
         "payload"},
        {"bytes payload, empty", read, std::vector<std::byte>{},
         "command read_native_oauth_callback expected a value for key state but the IPC call used "
         "a bytes payload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.open_window();
        auto outcome = h.app->invoke(c.command, c.payload);
        EXPECT_FALSE(outcome.resolved);
        EXPECT_EQ(outcome.rejected, c.rejection);
        // The command's function never ran.
        EXPECT_TRUE(h.app->opener()->opened.empty());
        auto held = h.pending->lock();
        ASSERT_TRUE(held);
        EXPECT_FALSE((*held)->attempt());
    }
}

TEST(Dispatch, ArgumentsAreTakenInTableOrder) {
    // The page argument comes before the state, so a missing key wins over missing state.
    Harness h(Harness::Store::Missing);
    h.open_window();
    EXPECT_EQ(h.app->invoke("open_native_oauth", nlohmann::json::object()).rejected,
              "command open_native_oauth missing required key url");
    EXPECT_EQ(h.open(sign_in_url()).rejected,
              "state not managed for field `pending` on command `open_native_oauth`");
    EXPECT_EQ(h.read(k_state_a).rejected,
              "state not managed for field `pending` on command `read_native_oauth_callback`");
    EXPECT_TRUE(h.app->opener()->opened.empty());
}

TEST(Dispatch, ExtraKeysChangeNothing) {
    Harness h;
    h.open_window();
    auto outcome = h.app->invoke("open_native_oauth",
                                 nlohmann::json{{"url", sign_in_url()}, {"state", 5}, {"Url", nullptr}});
    EXPECT_EQ(outcome.resolved, nlohmann::json(nullptr));
    EXPECT_EQ(h.app->opener()->opened, std::vector{sign_in_url()});
    outcome = h.app->invoke("read_native_oauth_callback",
                            nlohmann::json{{"state", k_state_a}, {"url", 1}});
    EXPECT_EQ(outcome.resolved, nlohmann::json(nullptr));
}

TEST(Dispatch, CommandFailuresReachThePageAsTheirMessage) {
    Harness h;
    h.open_window();
    EXPECT_EQ(h.open("https://example.org/").rejected, "Invalid native sign-in URL");
    EXPECT_EQ(h.read("x").rejected, "Invalid native sign-in state");
}

TEST(Dispatch, RequestWithoutACallingWindowIsRefused) {
    struct Recorder final : platform::Responder {
        std::vector<std::string> answers;
        void resolve(nlohmann::json value) override { answers.push_back("resolve " + value.dump()); }
        void reject(std::string message) override { answers.push_back("reject " + message); }
        // Refused before anything could be deferred.
        std::unique_ptr<platform::Responder> defer() override { std::abort(); }
    };
    const std::pair<std::string, nlohmann::json> calls[] = {
        {"open_native_oauth", {{"url", sign_in_url()}}},
        {"read_native_oauth_callback", {{"state", k_state_a}}},
    };
    for (const auto& [command, args] : calls) {
        SCOPED_TRACE(command);
        Harness h;
        Recorder responder;
        platform::CommandRequest request{command, args, nullptr, *h.app};
        EXPECT_EQ(dispatch(request, responder), platform::Handled::Yes);
        EXPECT_EQ(responder.answers,
                  std::vector<std::string>{"reject Native OAuth is unavailable in this window"});
        EXPECT_TRUE(h.app->opener()->opened.empty());
    }
}

}  // namespace
}  // namespace quorvane

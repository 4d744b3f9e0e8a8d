// The notification commands in the dispatcher: names, the order in which arguments are taken,
// and the bridge's argument errors.
#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "harness.hpp"

namespace quorvane::desktop_notifications {
namespace {

using nlohmann::json;
using test_support::Harness;
using test_support::k_null;

const std::string k_show = "show_desktop_notification";
const std::string k_read = "read_desktop_notification";
const std::string k_ack = "ack_desktop_notification";

TEST(NotificationDispatch, TheThreeNamesAreHandled) {
    Harness h;
    h.open_window();
    EXPECT_EQ(h.app->invoke(k_show, json{{"binding", "b"}, {"messageId", "m"}, {"path", "/messages"}})
                  .resolved,
              k_null);
    EXPECT_EQ(h.app->invoke(k_read, json{{"binding", "b"}}).resolved, k_null);
    EXPECT_EQ(h.app->invoke(k_ack, json{{"binding", "b"}, {"id", 1}}).resolved, k_null);
    EXPECT_EQ(h.app->invoke("Read_desktop_notification", json{{"binding", "b"}}).rejected,
              "Command Read_desktop_notification not found");
}

TEST(NotificationDispatch, ArgumentErrors) {
    struct Case {
        std::string name;
        std::string command;
        platform::CommandPayload payload;
        std::string rejection;
    };
    const Case cases[] = {
        {"binding missing", k_show, json{{"messageId", "m"}, {"path", "/messages"}},
         "command show_desktop_notification missing required key binding"},
        {"messageId missing", k_show, json{{"binding", "b"}, {"path", "/messages"}},
         "command show_desktop_notification missing required key messageId"},
        {"messageId in snake case", k_show,
         json{{"binding", "b"}, {"message_id", "m"}, {"path", "/messages"}},
         "command show_desktop_notification missing required key messageId"},
        {"path missing", k_show, json{{"binding", "b"}, {"messageId", "m"}},
         "command show_desktop_notification missing required key path"},
        {"binding first", k_show, json::object(),
         "command show_desktop_notification missing required key binding"},
        {"path a number", k_show, json{{"binding", "b"}, {"messageId", "m"}, {"path", 7}},
         "invalid args `path` for command `show_desktop_notification`: invalid type: integer `7`, "
         "expected a string"},
        {"binding null", k_read, json{{"binding", nullptr}},
         "invalid args `binding` for command `read_desktop_notification`: invalid type: null, "
         "expected a string"},
        {"read without binding", k_read, json{{"id", 1}},
         "command read_desktop_notification missing required key binding"},
        {"id missing", k_ack, json{{"binding", "b"}},
         "command ack_desktop_notification missing required key id"},
        {"id a string", k_ack, json{{"binding", "b"}, {"id", "1"}},
         "invalid args `id` for command `ack_desktop_notification`: invalid type: string \"1\", "
         "expected i32"},
        {"id a fraction", k_ack, json{{"binding", "b"}, {"id", 1.5}},
         "invalid args `id` for command `ack_desktop_notification`: invalid type: floating point "
         "`1.5`, expected i32"},
        {"id past the 32-bit range", k_ack, json{{"binding", "b"}, {"id", 2147483648LL}},
         "invalid args `id` for command `ack_desktop_notification`: invalid value: integer "
         "`2147483648`, expected i32"},
        {"binding taken before id", k_ack, json{{"id", "x"}},
         "command ack_desktop_notification missing required key binding"},
        {"bytes payload", k_read, std::vector<std::byte>{std::byte{'{'}, std::byte{'}'}},
         "command read_desktop_notification expected a value for key binding but the IPC call "
         "used a bytes payload"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.open_window();
        auto outcome = h.app->invoke(c.command, c.payload);
        EXPECT_FALSE(outcome.resolved);
        EXPECT_EQ(outcome.rejected, c.rejection);
        EXPECT_TRUE(h.toasts().empty());
        EXPECT_EQ(h.queued(), 0u);
    }
}

TEST(NotificationDispatch, TheWindowAndTheStateComeBeforeThePagesKeys) {
    Harness h(Harness::State::Missing);
    h.open_window();
    for (const auto& command : {k_show, k_read, k_ack}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(h.app->invoke(command, json::object()).rejected,
                  "state not managed for field `state` on command `" + command + "`");
    }
}

TEST(NotificationDispatch, ARequestWithoutACallingWindowIsInvalid) {
    struct Recorder final : platform::Responder {
        std::vector<std::string> answers;
        void resolve(json value) override { answers.push_back("resolve " + value.dump()); }
        void reject(std::string message) override { answers.push_back("reject " + message); }
        // Refused before anything could be deferred.
        std::unique_ptr<platform::Responder> defer() override { std::abort(); }
    };
    const std::pair<std::string, json> calls[] = {
        {k_show, {{"binding", "b"}, {"messageId", "m"}, {"path", "/messages"}}},
        {k_read, {{"binding", "b"}}},
        {k_ack, json::object()},  // refused before its keys are looked at
    };
    for (const auto& [command, args] : calls) {
        SCOPED_TRACE(command);
        Harness h;
        Recorder responder;
        platform::CommandRequest request{command, args, nullptr, *h.app};
        EXPECT_EQ(dispatch(request, responder), platform::Handled::Yes);
        EXPECT_EQ(responder.answers, std::vector<std::string>{"reject Invalid desktop notification"});
        EXPECT_TRUE(h.toasts().empty());
    }
}

}  // namespace
}  // namespace quorvane::desktop_notifications

// libFuzzer target for sequences of page commands on the fake platform: the shell's commands
// (and unknown names) with argument objects of any shape, from the main window or another, on
// the dashboard or elsewhere, between toast clicks, the desktop's late answers for toasts,
// main-thread turns and steps of the clock. Beyond "no crash, no sanitizer report":
// - every command is answered exactly once: at once (the fake platform aborts otherwise) or,
//   for a toast, once the desktop has answered and the main thread has had its turn;
// - the notification queue holds at most its cap, each id once, at most one clicked
//   notification per binding, and nothing older than its lifetime after a read;
// - a read answers the binding's clicked notification as {"id", "path"} or null;
// - every toast shown is of a notification queued when it was shown.
//
// Input layout: a sequence of steps, each a selector byte and its operands.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_notifications/commands.hpp"
#include "fuzz_app.hpp"

namespace {

using namespace quorvane;
using fuzz::fail;
namespace notes = desktop_notifications;

constexpr std::array<std::string_view, 6> k_commands = {
    "show_desktop_notification", "read_desktop_notification", "ack_desktop_notification",
    "open_native_oauth",         "read_native_oauth_callback", "show_desktop_Notification"};
constexpr std::array<std::string_view, 7> k_keys = {"binding", "messageId", "path", "id", "state", "url", "extra"};
constexpr std::array<std::string_view, 4> k_tokens = {"b1", "b2", "m-1", "m_2"};
constexpr std::array<std::string_view, 4> k_paths = {"/messages", "/messages?with=u1", "/messages?with=group:g1",
                                                     "/rooms/r1"};

nlohmann::json value_from(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: return std::string(k_tokens[in.ConsumeIntegralInRange<std::size_t>(0, k_tokens.size() - 1)]);
        case 1: return std::string(k_paths[in.ConsumeIntegralInRange<std::size_t>(0, k_paths.size() - 1)]);
        case 2: return in.ConsumeIntegralInRange<std::int32_t>(-3, 70);
        case 3: return in.ConsumeIntegral<std::int64_t>();
        case 4: return in.ConsumeFloatingPoint<double>();
        case 5: return nullptr;
        case 6: return nlohmann::json::array({in.ConsumeBool()});
        default: return in.ConsumeRandomLengthString(128);
    }
}

nlohmann::json args_from(FuzzedDataProvider& in) {
    if (in.ConsumeIntegralInRange(0, 15) == 0) return value_from(in);  // not an object at all
    nlohmann::json args = nlohmann::json::object();
    const auto count = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < count; ++i)
        args[std::string(k_keys[in.ConsumeIntegralInRange<std::size_t>(0, k_keys.size() - 1)])] = value_from(in);
    return args;
}

void check_queue(fuzz::FuzzApp& f) {
    auto queue = f.notifications->lock();
    if (!queue) fail("the notification queue broke");
    const auto& held = (*queue)->queue();
    if (held.size() > notes::k_max_notifications) fail("the queue holds more than its cap");
    for (std::size_t i = 0; i < held.size(); ++i)
        for (std::size_t j = i + 1; j < held.size(); ++j) {
            if (held[i].id == held[j].id) fail("two queued notifications share an id");
            if (held[i].tapped && held[j].tapped && held[i].binding == held[j].binding)
                fail("two clicked notifications in one binding");
        }
}

std::vector<std::int32_t> queued_ids(fuzz::FuzzApp& f) {
    auto queue = f.notifications->lock();
    if (!queue) fail("the notification queue broke");
    std::vector<std::int32_t> ids;
    for (const auto& n : (*queue)->queue()) ids.push_back(n.id);
    return ids;
}

void check_read(fuzz::FuzzApp& f, const nlohmann::json& args, const fakes::CommandOutcome& outcome) {
    if (!outcome.resolved) return;
    {
        auto queue = f.notifications->lock();
        if (!queue) fail("the notification queue broke");
        for (const auto& n : (*queue)->queue())
            if (f.clock.now() - n.created_at >= notes::k_notification_lifetime) fail("an expired notification outlived a read");
    }
    if (outcome.resolved->is_null()) return;
    const auto& answer = *outcome.resolved;
    if (!answer.is_object() || answer.size() != 2 || !answer.contains("id") || !answer.contains("path"))
        fail("a read answered another shape than {id, path}", answer.dump());
    if (!args.is_object() || !args.contains("binding") || !args["binding"].is_string())
        fail("a read resolved without a binding", args.dump());
    auto queue = f.notifications->lock();
    if (!queue) fail("the notification queue broke");
    const auto* pending = (*queue)->pending(args["binding"].get<std::string>());
    if (!pending || answer["id"] != pending->id || answer["path"] != pending->path)
        fail("a read answered other than the binding's clicked notification", answer.dump());
}

}  // namespace

namespace {

void run(fuzz::FuzzApp& f, const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    auto* toasts = f.app->notifications();
    toasts->hold = in.ConsumeBool();  // the desktop answers later, when told
    toasts->on_show = [&f](const platform::Toast& toast) {
        const auto ids = queued_ids(f);
        if (std::ranges::find(ids, toast.id) == ids.end()) fail("a toast of no queued notification");
    };
    std::vector<fakes::PendingCommand> deferred;

    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 7)) {
            case 0:
            case 1: {  // a page command
                const std::string command = in.ConsumeIntegralInRange(0, 9) == 0
                                                ? in.ConsumeRandomLengthString(32)
                                                : std::string(k_commands[in.ConsumeIntegralInRange<std::size_t>(
                                                      0, k_commands.size() - 1)]);
                const std::string label = in.ConsumeIntegralInRange(0, 7) == 0 ? "other" : "main";
                auto args = args_from(in);
                auto pending = f.app->start(command, args, label);
                if (pending.answers() > 1) fail("a command answered twice", command);
                if (pending.answers() == 1) {
                    const auto outcome = pending.outcome();
                    if (outcome.resolved.has_value() == outcome.rejected.has_value())
                        fail("an answer both resolved and rejected, or neither", command);
                    if (command == "read_desktop_notification") check_read(f, args, outcome);
                } else if (command != "show_desktop_notification") {
                    fail("a command other than a toast's left its answer for later", command);
                } else {
                    deferred.push_back(pending);
                }
                break;
            }
            case 2: {  // a click on a toast, of a shown one or any id
                platform::ToastAction action{in.ConsumeBool() ? "tap" : in.ConsumeRandomLengthString(16), std::nullopt};
                if (in.ConsumeBool() && !toasts->shown.empty())
                    action.toast_id = toasts->shown[in.ConsumeIntegralInRange<std::size_t>(0, toasts->shown.size() - 1)].id;
                else if (in.ConsumeBool())
                    action.toast_id = in.ConsumeIntegral<std::int32_t>();
                toasts->fire(action);
                break;
            }
            case 3:  // the desktop answers the oldest toast it holds
                (void)toasts->answer(in.ConsumeBool() ? platform::Result<>{}
                                                      : std::unexpected(platform::Error{"the desktop refused"}));
                break;
            case 4:  // the main thread's turn
                f.app->drain_jobs();
                break;
            case 5:  // time passes
                f.clock.advance(std::chrono::seconds(in.ConsumeIntegralInRange(0, 1000)));
                break;
            case 6:  // the main window gains or loses the focus
                f.main->set_focused(in.ConsumeBool());
                break;
            case 7: {  // the main window's page goes elsewhere, or back to the dashboard
                auto page = in.ConsumeBool() ? url::Url::parse(in.ConsumeRandomLengthString(64))
                                             : std::expected<url::Url, url::ParseError>(dashboard_url_or_die());
                if (page) f.main->set_current_url(std::move(*page));
                break;
            }
        }
        check_queue(f);
        for (const auto& pending : deferred)
            if (pending.answers() > 1) fail("a toast's command answered twice");
    }

    // The desktop answers every toast it still holds; then each command has its one answer.
    while (toasts->answer(platform::Result<>{})) {
    }
    f.app->drain_jobs();
    for (const auto& pending : deferred)
        if (pending.answers() != 1) fail("a toast's command was not answered exactly once");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static constexpr std::array<std::string_view, 1> more_windows = {"other"};
    return fuzz::run_on_app([&](fuzz::FuzzApp& f) { run(f, data, size); }, more_windows);
}

#include "app/commands.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "desktop_notifications/commands.hpp"
#include "desktop_notifications/queue.hpp"
#include "oauth/callbacks.hpp"
#include "oauth/commands.hpp"
#include "rules/json_args.hpp"

namespace quorvane {

namespace {

using platform::CommandRequest;
using platform::Responder;

// Each command takes its arguments in its table order; the first that cannot be taken answers
// the page and the command's function is not called.

// A request that names no calling window cannot come from the main window's page.
void reject_windowless(Responder& responder) {
    responder.reject(std::string(oauth::message(oauth::OAuthError::UnavailableInWindow)));
}

namespace notifications = desktop_notifications;

void reject(Responder& responder, notifications::NotificationError error) {
    responder.reject(std::string(notifications::message(error)));
}

// The notification commands take the calling window and their state before the page's keys.
notifications::DesktopNotifications* take_notification_state(CommandRequest& request,
                                                              Responder& responder) {
    if (!request.window) {
        reject(responder, notifications::NotificationError::Invalid);
        return nullptr;
    }
    auto state = json_args::take_state<notifications::DesktopNotifications>(
        request.app, request.command, "state");
    if (!state) {
        responder.reject(std::move(state.error()));
        return nullptr;
    }
    return *state;
}

void open_native_oauth(CommandRequest& request, Responder& responder) {
    auto url = json_args::take_string(request.payload, request.command, "url");
    if (!url) return responder.reject(std::move(url.error()));
    if (!request.window) return reject_windowless(responder);
    auto pending = json_args::take_state<oauth::PendingDeepLinks>(request.app, request.command,
                                                                  "pending");
    if (!pending) return responder.reject(std::move(pending.error()));
    auto done = oauth::open_native_oauth(request.app, *url, *request.window, **pending);
    if (!done) return responder.reject(std::string(oauth::message(done.error())));
    responder.resolve(nullptr);
}

void read_native_oauth_callback(CommandRequest& request, Responder& responder) {
    auto state = json_args::take_string(request.payload, request.command, "state");
    if (!state) return responder.reject(std::move(state.error()));
    if (!request.window) return reject_windowless(responder);
    auto pending = json_args::take_state<oauth::PendingDeepLinks>(request.app, request.command,
                                                                  "pending");
    if (!pending) return responder.reject(std::move(pending.error()));
    auto found = oauth::read_native_oauth_callback(*state, *request.window, **pending);
    if (!found) return responder.reject(std::string(oauth::message(found.error())));
    if (*found) return responder.resolve(std::move(**found));
    responder.resolve(nullptr);
}

void show_desktop_notification(CommandRequest& request, Responder& responder) {
    auto* state = take_notification_state(request, responder);
    if (!state) return;
    auto binding = json_args::take_string(request.payload, request.command, "binding");
    if (!binding) return responder.reject(std::move(binding.error()));
    auto message_id = json_args::take_string(request.payload, request.command, "messageId");
    if (!message_id) return responder.reject(std::move(message_id.error()));
    auto path = json_args::take_string(request.payload, request.command, "path");
    if (!path) return responder.reject(std::move(path.error()));
    // The desktop's answer for a toast may take a while: the page waits for it, nothing else does.
    std::shared_ptr<Responder> later = responder.defer();
    notifications::show_desktop_notification(
        request.app, *request.window, *state, *binding, *message_id, *path,
        [later](notifications::ShowOutcome shown) {
            if (!shown) return reject(*later, shown.error());
            later->resolve(nullptr);
        });
}

void read_desktop_notification(CommandRequest& request, Responder& responder) {
    auto* state = take_notification_state(request, responder);
    if (!state) return;
    auto binding = json_args::take_string(request.payload, request.command, "binding");
    if (!binding) return responder.reject(std::move(binding.error()));
    auto clicked = notifications::read_desktop_notification(*request.window, *state, *binding);
    if (!clicked) return reject(responder, clicked.error());
    responder.resolve(std::move(*clicked));
}

void ack_desktop_notification(CommandRequest& request, Responder& responder) {
    auto* state = take_notification_state(request, responder);
    if (!state) return;
    auto binding = json_args::take_string(request.payload, request.command, "binding");
    if (!binding) return responder.reject(std::move(binding.error()));
    auto id = json_args::take_i32(request.payload, request.command, "id");
    if (!id) return responder.reject(std::move(id.error()));
    auto done = notifications::ack_desktop_notification(*request.window, *state, *binding, *id);
    if (!done) return reject(responder, done.error());
    responder.resolve(nullptr);
}

struct Command {
    std::string_view name;
    void (*run)(CommandRequest&, Responder&);
};

// Names are matched exactly, letter case included.
constexpr std::array k_commands{
    Command{"open_native_oauth", &open_native_oauth},
    Command{"read_native_oauth_callback", &read_native_oauth_callback},
    Command{"show_desktop_notification", &show_desktop_notification},
    Command{"read_desktop_notification", &read_desktop_notification},
    Command{"ack_desktop_notification", &ack_desktop_notification},
};

}  // namespace

platform::Handled dispatch(platform::CommandRequest& request, platform::Responder& responder) {
    const auto* command = std::ranges::find(k_commands, std::string_view(request.command),
                                            &Command::name);
    if (command == k_commands.end()) return platform::Handled::No;
    command->run(request, responder);
    return platform::Handled::Yes;
}

}  // namespace quorvane

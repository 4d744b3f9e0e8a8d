#include "platform/gtk/application.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

#include <algorithm>
#include <array>
#include <chrono>
#include <iostream>
#include <utility>

#include "platform/asset_origin.hpp"
#include "platform/gtk/activation.hpp"
#include "platform/gtk/bridge.hpp"
#include "platform/deep_links.hpp"
#include "platform/gtk/languages.hpp"
#include "platform/gtk/main_context.hpp"
#include "platform/gtk/notifications.hpp"
#include "platform/gtk/opener.hpp"
#include "platform/gtk/pages.hpp"
#include "platform/gtk/process.hpp"
#include "platform/gtk/updater.hpp"
#include "platform/page_notifications.hpp"

namespace quorvane::platform::gtk {

namespace {

constexpr unsigned k_pool_threads = 4;
// How long an exit held back (an update being installed) may take once the display has gone.
constexpr auto k_display_gone_wait = std::chrono::seconds(120);
// A logout (SIGHUP), `kill` (SIGTERM) or Ctrl-C in a terminal (SIGINT).
constexpr std::array<int, 3> k_exit_signals = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

Application::Application(Context context, Registrations registrations)
    : m_context(std::move(context)),
      m_registrations(std::move(registrations)),
      m_main_thread(std::this_thread::get_id()),
      m_state(std::exchange(m_registrations.state, {})) {}

Application::~Application() {
    stop_watching_exit_signals();
    stop_tasks();
    if (m_pool) g_thread_pool_free(m_pool, FALSE, TRUE);
    if (m_loop) g_main_loop_unref(m_loop);
}

Result<std::shared_ptr<Application>> Application::create(Context context, Registrations registrations,
                                                         ModuleOpener open_module) {
    std::shared_ptr<Application> app(new Application(std::move(context), std::move(registrations)));
    const auto& order = app->m_registrations.facilities;
    const bool unique = std::ranges::find(order, FacilityKind::InstanceLock) != order.end();
    if (unique) {
        if (app->m_registrations.lock_error) return std::unexpected(*app->m_registrations.lock_error);
        auto early = std::move(app->m_registrations.lock);
        if (early && early->identifier() == app->m_context.identifier) {
            app->m_lock = std::move(early);
        } else {
            early.reset();  // taken under another id: let it go first
            auto lock = InstanceLock::acquire(app->m_context.identifier, Uniqueness::Unique, nullptr);
            if (!lock) return std::unexpected(lock.error());
            app->m_lock = std::move(*lock);
        }
        app->m_lock->on_command_line([raw = app.get()](std::vector<std::string> args, std::string cwd,
                                                       std::optional<std::string> activation_token) {
            raw->on_second_instance(std::move(args), std::move(cwd), std::move(activation_token));
        });
        if (app->m_lock->is_remote()) {
            // A copy is running: hand it this launch and end without a window.
            app->m_forwarded = true;
            forward_this_launch(*app->m_lock);
            return app;
        }
    }
    if (auto started = app->start_primary(open_module); !started) return std::unexpected(started.error());
    return app;
}

Result<> Application::start_primary(const ModuleOpener& open_module) {
    auto key = make_bridge_key();
    if (!key) return std::unexpected(key.error());
    m_bridge_key = std::move(*key);
    m_loop = g_main_loop_new(nullptr, FALSE);

    // Desktop shells match windows to the installed entry by this name (WM_CLASS, app_id).
    if (!m_context.identifier.empty()) g_set_prgname(m_context.identifier.c_str());
    WebViewSettings settings{
        .identifier = m_context.identifier,
        .asset_scheme = std::string(k_asset_scheme),
        .bridge_key = m_bridge_key,
        .web_extension_directory = {},  // the module loader knows where the extension is
        .languages = preferred_languages_from_environment(),
    };
    m_languages_script = navigator_languages_script(settings.languages, k_asset_scheme);
    auto module = open_module(*this, settings);
    if (!module) return std::unexpected(module.error());
    m_module = std::move(*module);
    create_facilities();
    return {};
}

void Application::create_facilities() {
    for (auto kind : m_registrations.facilities) {
        switch (kind) {
            case FacilityKind::InstanceLock:
                break;  // taken in create()
            case FacilityKind::Notifications: {
                auto notifications = std::make_shared<DbusNotifications>(m_context.package.product_name,
                                                                         m_context.identifier);
                m_facilities.add<Notifications>(std::move(notifications));
                m_web_notifications = true;
                break;
            }
            case FacilityKind::DeepLinks: {
                const auto argv = own_arguments();
                m_facilities.add<DeepLinks>(
                    std::make_shared<ArgvDeepLinks>(deep_link_schemes(m_context.facility_settings), argv));
                break;
            }
            case FacilityKind::Opener: {
                auto opener = std::make_shared<GioOpener>([this]() -> GAppLaunchContext* {
                    return on_main_thread() && m_module ? m_module->new_launch_context() : nullptr;
                });
                m_facilities.add<Opener>(std::move(opener));
                m_link_interception = m_registrations.link_interception == LinkInterception::On;
                break;
            }
        }
    }
}

void Application::on_second_instance(std::vector<std::string> args, std::string cwd,
                                     std::optional<std::string> activation_token) {
    // The launcher's token raises the window that the handler shows and focuses (and, as the
    // startup id, ends the launcher's busy cursor); one kept from earlier is replaced.
    if (activation_token) remember_activation_token(std::move(*activation_token));
    if (m_registrations.on_second_instance)
        m_registrations.on_second_instance(*this, std::move(args), std::move(cwd));
}

// --- the loop -----------------------------------------------------------------------------

int Application::run(RunEventHandler on_event) {
    if (m_forwarded) return 0;
    m_on_event = std::move(on_event);
    watch_exit_signals();
    if (!run_setup(m_registrations.setup, *this)) {
        stop_watching_exit_signals();
        return k_setup_failure_status;
    }
    emit(Ready{});
    if (!m_ending) g_main_loop_run(m_loop);
    stop_watching_exit_signals();  // nothing dispatches them any more: a signal ends the process
    emit(Exit{});
    m_exited = true;  // windows torn down from here on raise no more events
    stop_tasks();
    return m_status;
}

void Application::watch_exit_signals() {
    for (std::size_t i = 0; i < k_exit_signals.size(); ++i) {
        m_signal_sources[i] = g_unix_signal_add(
            k_exit_signals[i],
            [](gpointer data) noexcept -> gboolean {
                auto* self = static_cast<Application*>(data);
                try {
                    self->on_exit_signal();
                } catch (...) {
                    std::cerr << "[platform] handling an exit signal failed\n";
                }
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void Application::stop_watching_exit_signals() {
    // With no source left for a signal GLib gives it back its default action.
    GSource* current = g_main_current_source();
    for (auto& id : m_signal_sources) {
        if (id != 0 && (current == nullptr || g_source_get_id(current) != id)) g_source_remove(id);
        id = 0;
    }
}

void Application::on_exit_signal() {
    // A logout, kill or Ctrl-C asks for the same exit as closing the window, so run events
    // (and whatever waits for the exit, such as an update installed on quit) happen. From here
    // a second signal ends the process at once.
    stop_watching_exit_signals();
    request_exit(std::nullopt);
}

void Application::request_exit(std::optional<int> code) {
    if (m_ending || m_exited) return;
    ExitDecision control;
    emit(ExitRequested{code, &control});
    if (control.prevented()) return;
    m_ending = true;
    m_status = code.value_or(0);
    if (m_loop) g_main_loop_quit(m_loop);
}

void Application::emit(const RunEvent& event) {
    if (!m_exited) deliver_run_event(m_on_event, *this, event);
}

// --- AppHandle ----------------------------------------------------------------------------

std::shared_ptr<Window> Application::get_window(std::string_view label) const { return m_windows.find(label); }

Result<std::shared_ptr<Window>> Application::create_window(WindowConfig config) {
    if (!on_main_thread()) return std::unexpected(Error{"windows are created on the main thread"});
    if (!m_module) return std::unexpected(Error{"this copy has no web view"});
    if (auto free = m_windows.check_new_label(config.label); !free) return std::unexpected(free.error());

    WebViewWindowRequest request;
    request.initial_uri = initial_asset_uri(config.initial_asset_path);
    if (m_link_interception) request.platform_scripts.push_back(link_interception_script());
    if (m_web_notifications) request.platform_scripts.push_back(web_notification_script());
    if (!m_languages_script.empty()) request.platform_scripts.push_back(m_languages_script);
    const auto label = config.label;
    request.config = std::move(config);

    auto window = m_module->create_window(std::move(request));
    if (!window) return std::unexpected(window.error());
    m_windows.add(label, *window);
    return *window;
}

void Application::exit(int status) {
    {
        std::scoped_lock lock(m_exit_mutex);
        m_asked_status = status;
    }
    m_exit_asked.notify_all();
    // Always through the loop: callers may be handlers of the very events an exit raises.
    post_to_main_context([this, status] { request_exit(status); });
}

Result<> Application::register_updater(std::string) {
    // The core verifies signatures with the key itself; this facility only installs.
    if (!on_main_thread()) return std::unexpected(Error{"the updater is registered on the main thread"});
    if (m_facilities.contains(typeid(Updater))) return std::unexpected(Error{"the updater is registered already"});
    auto updater = std::make_shared<LinuxUpdater>(m_context.package.package_name,
                                                   m_context.package.product_name, m_context.identifier);
    m_facilities.add<Updater>(std::move(updater));
    return {};
}

void Application::spawn(std::function<void(std::stop_token)> task) {
    std::scoped_lock lock(m_tasks_mutex);
    if (m_tasks_closed) return;
    m_tasks.emplace_back([task = std::move(task)](std::stop_token stop) noexcept {
        try {
            task(std::move(stop));
        } catch (...) {
            std::cerr << "[platform] a background task failed\n";
        }
    });
}

void Application::stop_tasks() {
    std::vector<std::jthread> tasks;
    {
        std::scoped_lock lock(m_tasks_mutex);
        m_tasks_closed = true;
        tasks.swap(m_tasks);
    }
    for (auto& task : tasks) task.request_stop();
    tasks.clear();  // joins each
}

void Application::spawn_blocking(std::function<void()> job) {
    std::call_once(m_pool_once, [this] {
        m_pool = g_thread_pool_new(
            [](gpointer data, gpointer) noexcept {
                std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
                try {
                    (*fn)();
                } catch (...) {
                    std::cerr << "[platform] a background job failed\n";
                }
            },
            nullptr, static_cast<gint>(k_pool_threads), FALSE, nullptr);
    });
    auto* heap = new std::function<void()>(std::move(job));
    if (!m_pool || !g_thread_pool_push(m_pool, heap, nullptr)) {
        delete heap;
        std::cerr << "[platform] a background job could not be started\n";
    }
}

void Application::run_on_main_thread(std::function<void()> job) { post_to_main_context(std::move(job)); }

void* Application::state_by_type(std::type_index type) const { return m_state.find(type); }

bool Application::place_state(std::type_index type, std::shared_ptr<void> value) {
    return m_state.place(type, std::move(value));
}

void* Application::facility_by_type(std::type_index type) const { return m_facilities.find(type); }

// --- WebViewHost --------------------------------------------------------------------------

std::optional<url::Url> Application::parse_url(std::string_view text) const {
    auto parsed = url::Url::parse(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

AssetReply Application::asset(std::string_view uri) const { return asset_reply(m_context, uri); }

void Application::bridge_message(const std::string& label, const std::optional<url::Url>& committed,
                                 std::uint64_t document, std::string text,
                                 std::unique_ptr<BridgeReply> reply) {
    const BridgeCall call{label, committed, get_window(label), document, &m_bridge_decisions[label]};
    answer_bridge_message(text, m_bridge_key, call, m_context.authority.get(),
                          m_registrations.command_handler, *this, std::move(reply));
}

void Application::window_event(const std::string& label, WindowEvent::Kind kind) {
    emit(WindowEvent{label, kind});
}

void Application::window_destroyed(const std::string& label) {
    const bool none_left = m_windows.remove(label);
    if (auto found = m_bridge_decisions.find(label); found != m_bridge_decisions.end())
        m_bridge_decisions.erase(found);
    emit(WindowEvent{label, WindowEvent::Kind::Destroyed});
    if (none_left) request_exit(std::nullopt);
}

std::optional<std::string> Application::take_activation_token() { return gtk::take_activation_token(); }

int Application::display_closed() {
    // The end of the session: the same exit request as a logout's SIGTERM, so what waits for
    // the exit (an update installed on quit) happens. The loop cannot run again without the
    // display, so an exit held back is waited for here: the install job asks for its own.
    std::cerr << "[platform] the display has closed; ending\n";
    stop_watching_exit_signals();
    request_exit(std::nullopt);
    if (!m_ending && !m_exited) {
        std::unique_lock lock(m_exit_mutex);
        const bool asked = m_exit_asked.wait_for(lock, k_display_gone_wait, [this] { return m_asked_status.has_value(); });
        const int status = asked ? *m_asked_status : 0;
        lock.unlock();
        request_exit(status);
    }
    if (m_loop) g_main_loop_quit(m_loop);
    return m_status;
}

}  // namespace quorvane::platform::gtk

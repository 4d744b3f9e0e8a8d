#include "platform/gtk/application.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <csignal>

#include <array>
#include <chrono>
#include <iostream>
#include <utility>

#include "platform/asset_origin.hpp"
#include "platform/gtk/activation.hpp"
#include "platform/gtk/bridge.hpp"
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

Application::Application(Context context, platform::Registrations registrations, ModuleOpener open_module,
                         std::unique_ptr<InstanceLock> early_lock, std::optional<Error> lock_error)
    : ApplicationCore(std::move(context), std::move(registrations)),
      m_open_module(std::move(open_module)),
      m_early_lock(std::move(early_lock)),
      m_lock_error(std::move(lock_error)) {}

// Tasks are joined before the pool goes, because a running task may still call spawn_blocking().
// FALSE and TRUE let the queued jobs finish and wait for them, while the other members still
// exist. Pool and loop can be null here, for instance in a forwarding copy.
Application::~Application() {
    stop_watching_exit_signals();
    stop_tasks();
    if (m_pool) g_thread_pool_free(m_pool, FALSE, TRUE);
    if (m_loop) g_main_loop_unref(m_loop);
}

Result<std::shared_ptr<Application>> Application::create(Context context, Registrations registrations,
                                                         ModuleOpener open_module) {
    auto early_lock = std::move(registrations.lock);
    auto lock_error = std::move(registrations.lock_error);
    std::shared_ptr<Application> app(new Application(std::move(context), std::move(registrations),
                                                     std::move(open_module), std::move(early_lock),
                                                     std::move(lock_error)));
    if (auto started = app->start(); !started) return std::unexpected(started.error());
    return app;
}

Result<LockOutcome> Application::take_instance_lock() {
    if (m_lock_error) return std::unexpected(*m_lock_error);
    auto early = std::move(m_early_lock);
    if (early && early->identifier() == context().identifier) {
        m_lock = std::move(early);
    } else {
        early.reset();  // taken under another id: let it go first
        auto lock = InstanceLock::acquire(context().identifier, Uniqueness::Unique, nullptr);
        if (!lock) return std::unexpected(lock.error());
        m_lock = std::move(*lock);
    }
    m_lock->on_command_line([this](std::vector<std::string> args, std::string cwd,
                                   std::optional<std::string> activation_token) {
        // The launcher's token raises the window that the handler shows and focuses (and, as
        // the startup id, ends the launcher's busy cursor); one kept from earlier is replaced.
        if (activation_token) remember_activation_token(std::move(*activation_token));
        later_launch(std::move(args), std::move(cwd));
    });
    if (!m_lock->is_remote()) return LockOutcome::Primary;
    // A copy is running: hand it this launch and end without a window.
    forward_this_launch(*m_lock);
    return LockOutcome::Forwarded;
}

Result<std::unique_ptr<platform::WebView>> Application::open_primary() {
    auto key = make_bridge_key();
    if (!key) return std::unexpected(key.error());
    m_bridge_key = std::move(*key);
    m_loop = g_main_loop_new(nullptr, FALSE);

    // Desktop shells match windows to the installed entry by this name (WM_CLASS, app_id).
    if (!context().identifier.empty()) g_set_prgname(context().identifier.c_str());
    WebViewSettings settings{
        .identifier = context().identifier,
        .asset_scheme = std::string(k_asset_scheme),
        .bridge_key = m_bridge_key,
        .web_extension_directory = {},  // the module loader knows where the extension is
        .languages = preferred_languages_from_environment(),
    };
    m_languages_script = navigator_languages_script(settings.languages, k_asset_scheme);
    auto module = m_open_module(*this, settings);
    if (!module) return std::unexpected(module.error());
    m_module = module->get();
    return std::unique_ptr<platform::WebView>(std::move(*module));
}

std::shared_ptr<Notifications> Application::make_notifications() {
    return std::make_shared<DbusNotifications>(context().package.product_name, context().identifier);
}

std::shared_ptr<Opener> Application::make_opener() {
    return std::make_shared<GioOpener>([this]() -> GAppLaunchContext* {
        return on_main_thread() && m_module ? m_module->new_launch_context() : nullptr;
    });
}

Result<std::shared_ptr<Updater>> Application::make_updater() {
    return std::make_shared<LinuxUpdater>(context().package.package_name, context().package.product_name,
                                          context().identifier);
}

std::vector<std::string> Application::launch_arguments() const { return own_arguments(); }

void Application::add_platform_scripts(std::vector<std::string>& scripts) const {
    // The page's standard notification object is replaced when there are notifications.
    if (registered(FacilityKind::Notifications)) scripts.push_back(web_notification_script());
    if (!m_languages_script.empty()) scripts.push_back(m_languages_script);
}

// --- the loop -----------------------------------------------------------------------------

void Application::run_loop() { g_main_loop_run(m_loop); }

void Application::quit_loop() {
    if (m_loop) g_main_loop_quit(m_loop);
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
    // Outside a dispatch the current source is null and each remaining id is removed. Inside one,
    // a signal source being dispatched is skipped, because its callback ends it by returning
    // G_SOURCE_REMOVE. Zeroed ids make a repeated call do nothing, as when a signal comes first
    // and run() then ends.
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

// --- AppHandle ----------------------------------------------------------------------------

void Application::exit(int status) {
    {
        std::scoped_lock lock(m_exit_mutex);
        m_asked_status = status;
    }
    m_exit_asked.notify_all();
    ApplicationCore::exit(status);
}

// Once stop_tasks() has closed the list the task is dropped without a word to the caller, so
// nothing can start behind the join.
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

// The threads are swapped out under the mutex and joined outside it, so a task that calls spawn()
// meanwhile is refused instead of deadlocking with the join. All are asked before the first join:
// three tasks that need a second each to stop take about one second, not three. The wait has no
// limit, so a task must heed its stop_token. A second call finds an empty list.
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

// The tasks first (a task may wait for a job of the pool), then the pool's jobs, to their end:
// nothing of the run's work goes on once the run is over. Closed tasks close the pool too, so a
// job still running that asks for another is refused, and the wait holds no lock.
void Application::stop_background_work() {
    stop_tasks();
    GThreadPool* pool = nullptr;
    {
        std::scoped_lock lock(m_tasks_mutex);
        pool = std::exchange(m_pool, nullptr);
    }
    if (pool) g_thread_pool_free(pool, FALSE, TRUE);
}

void Application::spawn_blocking(std::function<void()> job) {
    auto heap = std::make_unique<std::function<void()>>(std::move(job));
    std::scoped_lock lock(m_tasks_mutex);
    if (!m_pool && !m_tasks_closed)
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
    if (!m_pool || m_tasks_closed || !g_thread_pool_push(m_pool, heap.get(), nullptr)) {
        std::cerr << "[platform] a background job could not be started\n";
        return;
    }
    (void)heap.release();  // the pool's now
}

void Application::run_on_main_thread(std::function<void()> job) { post_to_main_context(std::move(job)); }

// --- WebViewHost --------------------------------------------------------------------------

std::optional<url::Url> Application::parse_url(std::string_view text) const {
    auto parsed = url::Url::parse(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

AssetReply Application::asset(std::string_view uri) const { return asset_reply(context(), uri); }

void Application::bridge_message(const std::string& label, const std::optional<url::Url>& committed,
                                 std::uint64_t document, std::string text,
                                 std::unique_ptr<BridgeReply> reply) {
    const BridgeCall call{label, committed, get_window(label), document, &m_bridge_decisions[label]};
    answer_bridge_message(text, m_bridge_key, call, context().authority.get(),
                          registrations().command_handler, *this, std::move(reply));
}

void Application::window_destroyed(const std::string& label) {
    if (auto found = m_bridge_decisions.find(label); found != m_bridge_decisions.end())
        m_bridge_decisions.erase(found);
    ApplicationCore::window_destroyed(label);
}

// The qualification matters: unqualified, the name would find this member and call itself without
// end.
std::optional<std::string> Application::take_activation_token() { return gtk::take_activation_token(); }

int Application::display_closed() {
    // The end of the session: the same exit request as a logout's SIGTERM, so what waits for
    // the exit (an update installed on quit) happens. The loop cannot run again without the
    // display, so an exit held back is waited for here: the install job asks for its own.
    std::cerr << "[platform] the display has closed; ending\n";
    stop_watching_exit_signals();
    request_exit(std::nullopt);
    if (!ending() && !exited()) {
        std::unique_lock lock(m_exit_mutex);
        const bool asked = m_exit_asked.wait_for(lock, k_display_gone_wait, [this] { return m_asked_status.has_value(); });
        const int asked_status = asked ? *m_asked_status : 0;
        lock.unlock();
        request_exit(asked_status);
    }
    quit_loop();
    return status();
}

}  // namespace quorvane::platform::gtk

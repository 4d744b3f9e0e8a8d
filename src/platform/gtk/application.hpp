#pragma once
// The running application of the Linux backend: GApplication for uniqueness, the default
// GLib main context as the event loop, run events with exit control, managed state, the
// facilities, a worker pool, and the windows that the web-view module makes.
//
// This part links GLib/GIO only. The module with GTK and WebKit is opened only by the primary
// copy, after the instance lock has been taken.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include "platform/app.hpp"
#include "platform/application_core.hpp"
#include "platform/gtk/bridge.hpp"
#include "platform/gtk/instance_lock.hpp"
#include "platform/gtk/webview_module.hpp"
#include "platform/registrations.hpp"
#include "platform/running_app.hpp"

using GMainLoop = struct _GMainLoop;
using GThreadPool = struct _GThreadPool;

namespace quorvane::platform::gtk {

using platform::FacilityKind;

// What the builder collected, in the order of the calls, and the instance lock when the builder
// took it already (at registration, before the configuration was built), or why it could not.
struct Registrations : platform::Registrations {
    std::unique_ptr<InstanceLock> lock;
    std::optional<Error> lock_error;
};

// How the application opens its web views; the real one loads the module.
using ModuleOpener =
    std::function<Result<std::unique_ptr<WebViewModule>>(WebViewHost&, const WebViewSettings&)>;

class Application final : public ApplicationCore, public WebViewHost {
public:
    // Takes the instance lock (when registered). A later copy forwards its command line to the
    // running one here and comes back as a copy whose run() returns 0 at once. The primary copy
    // opens the web-view module and creates the facilities in registration order.
    [[nodiscard]] static Result<std::shared_ptr<Application>> create(Context context,
                                                                     Registrations registrations,
                                                                     ModuleOpener open_module);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // AppHandle
    void exit(int status) override;
    void spawn(std::function<void(std::stop_token)> task) override;
    void spawn_blocking(std::function<void()> job) override;
    void run_on_main_thread(std::function<void()> job) override;

    // WebViewHost (the window events are the core's)
    [[nodiscard]] std::optional<url::Url> parse_url(std::string_view text) const override;
    [[nodiscard]] AssetReply asset(std::string_view uri) const override;
    void bridge_message(const std::string& label, const std::optional<url::Url>& committed,
                        std::uint64_t document, std::string text,
                        std::unique_ptr<BridgeReply> reply) override;
    void window_event(const std::string& label, WindowEvent::Kind kind) override {
        ApplicationCore::window_event(label, kind);
    }
    void window_destroyed(const std::string& label) override;
    [[nodiscard]] std::optional<std::string> take_activation_token() override;
    int display_closed() override;

private:
    Application(Context context, platform::Registrations registrations, ModuleOpener open_module,
                std::unique_ptr<InstanceLock> early_lock, std::optional<Error> lock_error);

    // ApplicationCore
    Result<LockOutcome> take_instance_lock() override;
    Result<std::unique_ptr<platform::WebView>> open_primary() override;
    std::shared_ptr<Notifications> make_notifications() override;
    std::shared_ptr<Opener> make_opener() override;
    Result<std::shared_ptr<Updater>> make_updater() override;
    std::vector<std::string> launch_arguments() const override;
    void add_platform_scripts(std::vector<std::string>& scripts) const override;
    void run_loop() override;
    void quit_loop() override;
    void run_starting() override { watch_exit_signals(); }
    // Nothing dispatches the signals any more: a signal ends the process.
    void loop_ended() override { stop_watching_exit_signals(); }
    void stop_background_work() override;

    // SIGTERM, SIGINT and SIGHUP raise ExitRequested on the main thread, as closing the window
    // does; after the first, the next one takes its default action and ends the process.
    void watch_exit_signals();
    void stop_watching_exit_signals();
    void on_exit_signal();
    // Asks every task to stop and waits for them; later spawns are refused.
    void stop_tasks();

    ModuleOpener m_open_module;
    std::unique_ptr<InstanceLock> m_early_lock;  // taken by the builder, until create() decides
    std::optional<Error> m_lock_error;
    std::unique_ptr<InstanceLock> m_lock;
    WebViewModule* m_module = nullptr;  // the core's web view
    std::string m_bridge_key;
    std::string m_languages_script;  // the user's whole language list for the built-in pages

    // Main thread only.
    std::map<std::string, DocumentDecisions, std::less<>> m_bridge_decisions;  // per window
    GMainLoop* m_loop = nullptr;
    std::array<unsigned, 3> m_signal_sources{};

    // The status of the last exit() asked for, from any thread; waited for when the display has
    // gone and the loop cannot run any more.
    std::mutex m_exit_mutex;
    std::condition_variable m_exit_asked;
    std::optional<int> m_asked_status;  // guarded by m_exit_mutex

    // The asynchronous runtime's workers; stopped and joined when the loop has ended.
    std::mutex m_tasks_mutex;
    std::vector<std::jthread> m_tasks;  // guarded by m_tasks_mutex
    bool m_tasks_closed = false;        // guarded by m_tasks_mutex

    GThreadPool* m_pool = nullptr;  // guarded by m_tasks_mutex
};

}  // namespace quorvane::platform::gtk

namespace quorvane::platform::gtk {

using platform::Lifetime;

// The backend's builder with a chosen way to open web views (tests pass one of their own).
// With `early_identifier`, registering the instance lock takes it at once under that id: a
// later launch then forwards and ends right there, before the configuration is built.
[[nodiscard]] std::unique_ptr<Builder> make_builder(
    ModuleOpener open_module, std::optional<std::string> early_identifier = std::nullopt,
    Lifetime lifetime = Lifetime::UntilAppDestroyed);

// The same with the instance lock already taken (by the program, before the core was loaded):
// registering the instance lock takes this one.
[[nodiscard]] std::unique_ptr<Builder> make_builder(ModuleOpener open_module,
                                                    std::unique_ptr<InstanceLock> taken, Lifetime lifetime);

}  // namespace quorvane::platform::gtk

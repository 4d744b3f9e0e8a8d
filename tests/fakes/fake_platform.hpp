#pragma once
// An in-memory platform for unit tests. It records every request the core makes (facility and
// state registration order, windows created, shown and focused, URLs opened, toasts, scripts)
// and lets a test fire what the desktop would send (a second launch, a deep link, a toast click,
// an exit request, a page command).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/app.hpp"
#include "platform/application_core.hpp"
#include "platform/registrations.hpp"
#include "platform/web_view.hpp"

namespace quorvane::fakes {

// Requests made of one window, in order: "show", "set_focus", "unminimize", "is_focused",
// "navigate <href>", "eval <script>".
class FakeWindow final : public platform::Window {
public:
    explicit FakeWindow(platform::WindowConfig config);

    const std::string& label() const override { return m_config.label; }
    platform::Result<> show() override;
    platform::Result<> set_focus() override;
    platform::Result<> unminimize() override;
    platform::Result<bool> is_focused() const override;
    platform::Result<url::Url> current_url() const override;
    platform::Result<> navigate(const url::Url& to) override;
    platform::Result<> eval(std::string_view script) override;

    const platform::WindowConfig& config() const { return m_config; }
    std::vector<std::string> requests() const;
    std::vector<std::string> scripts() const;  // the eval'd scripts alone
    void clear_requests();

    // What the window answers. By default: not focused, showing the built-in start page.
    void set_focused(platform::Result<bool> answer);
    void set_current_url(platform::Result<url::Url> answer);
    void set_current_url(std::string_view href);
    // Makes the named operation ("show", "set_focus", "unminimize", "navigate", "eval") fail.
    void fail(const std::string& operation);

private:
    platform::Result<> record(std::string entry, const std::string& operation);

    platform::WindowConfig m_config;
    mutable std::mutex m_mutex;
    mutable std::vector<std::string> m_requests;
    platform::Result<bool> m_focused = false;
    platform::Result<url::Url> m_url;
    std::vector<std::string> m_failing;
};

class FakeDeepLinks final : public platform::DeepLinks {
public:
    void on_open_url(std::function<void(std::string_view)> listener) override;
    platform::Result<std::optional<std::vector<url::Url>>> current() const override;
    void handle_cli_arguments(const std::vector<std::string>& args) override;

    // Announces a deep-link event with this payload to every listener.
    void fire(std::string_view payload);
    std::optional<std::vector<url::Url>> current_link;
    std::optional<platform::Error> current_error;
    std::vector<std::vector<std::string>> cli_calls;  // what handle_cli_arguments received
    // Called from handle_cli_arguments after recording, so a test can see what else had
    // happened by then.
    std::function<void(const std::vector<std::string>&)> on_cli_arguments;
    std::size_t listener_count() const { return m_listeners.size(); }

private:
    std::vector<std::function<void(std::string_view)>> m_listeners;
};

class FakeOpener final : public platform::Opener {
public:
    platform::Result<> open_url(std::string_view url) override;
    std::vector<std::string> opened;
    bool fails = false;
};

class FakeNotifications final : public platform::Notifications {
public:
    void show(const platform::Toast& toast, platform::ToastShown done) override;
    void on_action(std::function<void(const platform::ToastAction&)> listener) override;
    void fire(const platform::ToastAction& action);
    // With `hold`, show() keeps its callbacks, as for a desktop that has not answered yet;
    // answer() then gives the oldest kept one its outcome. False when none was kept.
    bool answer(platform::Result<> outcome);
    std::size_t unanswered() const;

    std::vector<platform::Toast> shown;  // read it once no other thread shows toasts
    bool fails = false;
    bool hold = false;
    // Called from show() after recording, so a test can see what else holds at that moment.
    std::function<void(const platform::Toast&)> on_show;
    std::size_t listener_count() const { return m_listeners.size(); }

private:
    mutable std::mutex m_mutex;
    std::vector<std::function<void(const platform::ToastAction&)>> m_listeners;
    std::vector<platform::ToastShown> m_held;
};

class FakeUpdater final : public platform::Updater {
public:
    platform::Result<> install(const platform::InstallRequest& request) override;
    struct Installed {
        platform::PackageKind kind;
        std::string payload;
        std::string version;
        bool allow_downgrades;
    };
    std::vector<Installed> installed;
    bool fails = false;
};

// The outcome of one page command through the fake bridge.
struct CommandOutcome {
    std::optional<nlohmann::json> resolved;
    std::optional<std::string> rejected;
    [[nodiscard]] bool answered() const { return resolved || rejected; }
};

// A page command that may be answered later (a deferred reply): the outcome so far.
class PendingCommand {
public:
    struct Answers {
        mutable std::mutex mutex;
        CommandOutcome outcome;  // guarded
        int count = 0;           // guarded
    };
    explicit PendingCommand(std::shared_ptr<Answers> answers) : m_answers(std::move(answers)) {}
    [[nodiscard]] CommandOutcome outcome() const;
    [[nodiscard]] int answers() const;

private:
    std::shared_ptr<Answers> m_answers;
};

class FakeApp;

// What the fake records across builder and application; shared with the test.
struct FakeRecord {
    std::vector<std::string> registrations;  // "instance_lock", "notifications", "deep_links",
                                             // "opener", "state <type>", "invoke_handler",
                                             // "setup", "build"
    std::optional<platform::LinkInterception> link_interception;
    std::vector<std::string> run_events;     // "ready", "window <label>", "exit_requested", "exit"
    std::shared_ptr<FakeApp> app;            // set by build()
    // Set before build(): the instance lock finds another copy running, so the application
    // built forwards its launch and its run() ends at once.
    bool another_copy_running = false;
    int web_views_opened = 0;  // by primary copies

    template <class T>
    static std::string state_entry() {
        return std::string("state ") + typeid(T).name();
    }
};

// The application on the platform's own core: the fake supplies the native halves (fake
// facilities, a web view of FakeWindows, no loop of its own: the test drives it).
class FakeApp final : public platform::ApplicationCore {
public:
    // Built as the builder builds it, or bare (no facilities) by a test that needs only the handle.
    FakeApp(platform::Context context, std::shared_ptr<FakeRecord> record,
            platform::Registrations registrations = {});

    // AppHandle: exit() decides at once (the test plays the loop); jobs wait for drain_jobs().
    void exit(int status) override;
    platform::Result<> register_updater(std::string pubkey) override;
    void spawn(std::function<void(std::stop_token)> task) override;
    void spawn_blocking(std::function<void()> job) override;
    void run_on_main_thread(std::function<void()> job) override;

    // Runs setup, reports Ready, calls the test's while-running hook (unless an exit went ahead
    // by then), then reports Exit.
    int run(platform::RunEventHandler on_event);

    // Driving the fake from a test (on the test's thread, which plays the main thread).
    // A later launch as the instance lock hands it over, straight to the handler.
    void fire_second_instance(std::vector<std::string> args, std::string cwd = "/");
    // Returns true when the exit went ahead, false when a handler held it back.
    bool fire_exit_request(std::optional<int> code = std::nullopt);
    void fire_window_event(const std::string& label, platform::WindowEvent::Kind kind);
    // The web view reports the window gone.
    void fire_window_gone(const std::string& label);
    // A page command from the window `label` whose committed page is `page_url`, through the
    // access policy and the installed command handler, as the real bridge does.
    // The command must have answered by the time its handler returns.
    CommandOutcome invoke(const std::string& command, platform::CommandPayload payload,
                          const std::string& label = "main");
    // The same, for a command whose answer may come later.
    PendingCommand start(const std::string& command, platform::CommandPayload payload,
                         const std::string& label = "main");
    // Runs the jobs handed to spawn_blocking / run_on_main_thread so far.
    void drain_jobs();
    // Takes the tasks handed to spawn so far; the test runs them as it likes.
    std::vector<std::function<void(std::stop_token)>> take_tasks();

    std::shared_ptr<FakeWindow> window(std::string_view label) const;
    FakeDeepLinks* deep_links() const { return m_deep_links; }
    FakeOpener* opener() const { return m_opener; }
    FakeNotifications* notifications() const { return m_notifications; }
    FakeUpdater* updater() const { return m_updater; }
    // The status the run ends with, once an exit has gone ahead.
    std::optional<int> exit_status() const { return ending() ? std::optional<int>(status()) : std::nullopt; }
    std::optional<std::string> updater_pubkey() const { return m_updater_pubkey; }
    // The windows made and not gone, in the order they were made.
    std::vector<std::shared_ptr<FakeWindow>> windows() const;
    // What the web view was asked for, in order.
    const std::vector<platform::WebViewWindowRequest>& window_requests() const { return m_requests; }

    // Filled by the builder.
    platform::CommandHandler command_handler;
    std::function<void(FakeApp&)> while_running;
    bool fail_window_creation = false;
    bool fail_updater_registration = false;

private:
    class FakeWebView;

    // ApplicationCore
    platform::Result<platform::LockOutcome> take_instance_lock() override;
    platform::Result<std::unique_ptr<platform::WebView>> open_primary() override;
    std::shared_ptr<platform::Notifications> make_notifications() override;
    std::shared_ptr<platform::DeepLinks> make_deep_links() override;
    std::shared_ptr<platform::Opener> make_opener() override;
    platform::Result<std::shared_ptr<platform::Updater>> make_updater() override;
    std::vector<std::string> launch_arguments() const override { return {}; }
    void run_loop() override;
    void quit_loop() override {}
    void stop_background_work() override {}

    std::weak_ptr<FakeRecord> m_record;  // the record owns the app, not the other way round
    std::vector<std::shared_ptr<FakeWindow>> m_windows;
    std::vector<platform::WebViewWindowRequest> m_requests;
    // Owned by the core's facilities.
    FakeDeepLinks* m_deep_links = nullptr;
    FakeOpener* m_opener = nullptr;
    FakeNotifications* m_notifications = nullptr;
    FakeUpdater* m_updater = nullptr;
    std::optional<std::string> m_updater_pubkey;
    std::mutex m_jobs_mutex;
    std::vector<std::function<void()>> m_jobs;
    std::vector<std::function<void(std::stop_token)>> m_tasks;
};

class FakeBuilder final : public platform::RecordingBuilder<platform::Registrations> {
public:
    explicit FakeBuilder(std::shared_ptr<FakeRecord> record) : m_record(std::move(record)) {}

    Builder& instance_lock(platform::SecondInstanceHandler on_second_instance) override;
    Builder& notifications() override;
    Builder& deep_links() override;
    Builder& opener(platform::LinkInterception interception) override;
    Builder& invoke_handler(platform::CommandHandler handler) override;
    Builder& setup(platform::SetupHandler handler) override;
    platform::Result<std::unique_ptr<platform::App>> build(platform::Context context) override;

    // Test knobs.
    std::optional<platform::Error> build_error;
    std::function<void(FakeApp&)> while_running;

protected:
    void place_state(std::type_index type, std::shared_ptr<void> value) override;

private:
    std::shared_ptr<FakeRecord> m_record;
};

}  // namespace quorvane::fakes

#pragma once
// The running application of the Windows backend: the instance lock decided first (and its
// pipe served before the web view starts, launches forwarded meanwhile handled after setup), a
// Win32 message loop on the main thread as the event loop, run events with exit control,
// managed state, the facilities (the toasts withdrawn at the end), the asynchronous runtime,
// and windows from the web-view backend.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/app.hpp"
#include "platform/application_core.hpp"
#include "platform/registrations.hpp"
#include "platform/running_app.hpp"
#include "platform/windows/instance_lock.hpp"
#include "platform/windows/runtime.hpp"
#include "platform/windows/webview_backend.hpp"

namespace quorvane::platform::windows {

using platform::FacilityKind;
using platform::Registrations;

// What a build brings besides the backend's own facilities: the web view and the toasts (each
// may be absent), and the process's command line and working directory.
struct Backends {
    std::function<Result<std::unique_ptr<WebView>>(const Context&, WindowHost&)> webview;
    std::function<std::shared_ptr<Notifications>(const Context&)> notifications;
    std::vector<std::string> arguments;  // program path first
    std::string working_directory;
};

class Application final : public ApplicationCore, public WindowHost {
public:
    // Takes the instance lock (when registered). A later copy forwards its command line to the
    // running one here and comes back as a copy whose run() returns 0 at once.
    [[nodiscard]] static Result<std::shared_ptr<Application>> create(Context context, Registrations registrations,
                                                                     Backends backends);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // AppHandle
    void spawn(std::function<void(std::stop_token)> task) override;
    void spawn_blocking(std::function<void()> job) override;
    void run_on_main_thread(std::function<void()> job) override;

    // WindowHost
    void window_event(const std::string& label, WindowEvent::Kind kind) override {
        ApplicationCore::window_event(label, kind);
    }
    void window_destroyed(const std::string& label) override { ApplicationCore::window_destroyed(label); }
    [[nodiscard]] AppHandle& app() override { return *this; }
    [[nodiscard]] const CommandHandler& command_handler() const override { return registrations().command_handler; }

    struct Loop;

private:
    Application(Context context, Registrations registrations, Backends backends);

    // ApplicationCore
    Result<LockOutcome> take_instance_lock() override;
    Result<std::unique_ptr<WebView>> open_primary() override;
    std::shared_ptr<Notifications> make_notifications() override;
    std::shared_ptr<Opener> make_opener() override;
    Result<std::shared_ptr<Updater>> make_updater() override;
    std::vector<std::string> launch_arguments() const override { return m_backends.arguments; }
    void run_loop() override;
    void quit_loop() override;
    void stop_background_work() override { m_runtime.stop(); }

    void run_posted_jobs();

    Backends m_backends;
    std::unique_ptr<InstanceLock> m_lock;

    // Jobs for the main thread, and the window that wakes the loop for them.
    std::mutex m_posted_mutex;
    std::vector<std::function<void()>> m_posted;  // guarded by m_posted_mutex
    void* m_message_window = nullptr;              // HWND

    Runtime m_runtime;
};

using platform::Lifetime;

// The backend's builder with the given backends (tests bring their own command line).
[[nodiscard]] std::unique_ptr<Builder> make_builder(Backends backends, Lifetime lifetime = Lifetime::UntilAppDestroyed);

// This process's command line (GetCommandLineW, split as the C runtime splits it), as UTF-8.
[[nodiscard]] std::vector<std::string> own_arguments();
[[nodiscard]] std::string working_directory();

}  // namespace quorvane::platform::windows

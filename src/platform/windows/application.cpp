#include "platform/windows/application.hpp"

#include <windows.h>

#include <shellapi.h>

#include <iostream>

#include "platform/windows/opener.hpp"
#include "platform/windows/updater.hpp"
#include "support/text_windows.hpp"

namespace quorvane::platform::windows {

namespace {

// Numbers from WM_APP up are left to applications, so this cannot clash with a system message.
constexpr UINT k_run_posted = WM_APP + 1;
constexpr const wchar_t* k_window_class = L"QuorvaneMessageWindow";

// Toasts when the build brings none: each request fails, as on a desktop without a
// notification server.
class NoNotifications final : public Notifications {
public:
    // Answers before show() returns, on the caller's thread; an empty callback is allowed.
    void show(const Toast&, ToastShown done) override {
        if (done) done(std::unexpected(Error{"this build shows no system toasts"}));
    }
    // No toast appears, so no action can follow and the handler is dropped.
    void on_action(std::function<void(const ToastAction&)>) override {}
};

// The outcome is only reported. create() hands back the forwarding copy whether or not the forward
// succeeded.
void forward_this_launch(const InstanceLock& lock, const Backends& backends) {
    report_forwarded(lock.forward(backends.arguments, backends.working_directory));
}

}  // namespace

struct Application::Loop {
    // The hidden top-level window: posted jobs wake the loop through it, and it hears the
    // session end (WM_QUERYENDSESSION / WM_ENDSESSION), which a message-only window would not.
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept {
        auto* self = reinterpret_cast<Application*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        try {
            switch (message) {
                case k_run_posted:
                    if (self) self->run_posted_jobs();
                    return 0;
                case WM_ENDSESSION:
                    // A logout or shutdown ends the program with status 0, an exit with a status:
                    // what waits for a plain quit (an update's install) does not start, since the
                    // session may end the installer half-way; the update waits for the next quit.
                    if (self && wparam) self->request_exit(0);
                    return 0;
                default:
                    break;
            }
        } catch (...) {
            std::cerr << "[platform] handling a window message failed\n";
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }
};

Application::Application(Context context, Registrations registrations, Backends backends)
    : ApplicationCore(std::move(context), std::move(registrations)), m_backends(std::move(backends)) {}

// The order matters: background tasks and the lock's callback both post jobs through the window,
// so the window goes last. After a normal run() the runtime is stopped here a second time.
Application::~Application() {
    m_runtime.stop();
    m_lock.reset();
    // DestroyWindow works only on the thread that created the window.
    if (m_message_window) DestroyWindow(static_cast<HWND>(m_message_window));
}

Result<std::shared_ptr<Application>> Application::create(Context context, Registrations registrations,
                                                         Backends backends) {
    std::shared_ptr<Application> app(new Application(std::move(context), std::move(registrations), std::move(backends)));
    if (auto started = app->start(); !started) return std::unexpected(started.error());
    return app;
}

Result<LockOutcome> Application::take_instance_lock() {
    auto lock = InstanceLock::acquire(context().identifier);
    if (!lock) return std::unexpected(lock.error());
    m_lock = std::move(*lock);
    if (!m_lock->is_remote()) return LockOutcome::Primary;
    forward_this_launch(*m_lock, m_backends);
    return LockOutcome::Forwarded;
}

Result<std::unique_ptr<WebView>> Application::open_primary() {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = &Loop::procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = k_window_class;
    RegisterClassExW(&window_class);  // fails harmlessly when a second application registers it again
    HWND window = CreateWindowExW(0, k_window_class, L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    // Without a desktop to show windows on (a service session, wine without a display) a
    // message-only window still carries the posted jobs.
    if (!window)
        window = CreateWindowExW(0, k_window_class, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr);
    if (!window) return std::unexpected(Error{"cannot create the application's window: " + error_text(GetLastError())});
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    m_message_window = window;
    if (m_lock) {
        // Served from now on, before the web view's seconds of start-up: a launch made in the
        // meantime (a sign-in callback, a toast click) is taken, and handled after setup.
        auto served = m_lock->serve([this](std::vector<std::string> args, std::string cwd) {
            run_on_main_thread([this, args = std::move(args), cwd = std::move(cwd)]() mutable {
                later_launch(std::move(args), std::move(cwd));
            });
        });
        if (!served) return std::unexpected(served.error());
    }
    // A web view that cannot be had (no WebView2 runtime) ends start-up here.
    if (!m_backends.webview) return std::unique_ptr<WebView>();
    return m_backends.webview(context(), *this);
}

std::shared_ptr<Notifications> Application::make_notifications() {
    std::shared_ptr<Notifications> notifications =
        m_backends.notifications ? m_backends.notifications(context()) : nullptr;
    if (!notifications) notifications = std::make_shared<NoNotifications>();
    return notifications;
}

std::shared_ptr<Opener> Application::make_opener() { return std::make_shared<ShellOpener>(); }

Result<std::shared_ptr<Updater>> Application::make_updater() {
    auto updater = std::make_shared<WindowsUpdater>(context().package.product_name);
    spawn_blocking([updater] { updater->remove_earlier_installers(); });
    return updater;
}

void Application::run_loop() {
    MSG message{};
    while (!ending() && GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void Application::quit_loop() { PostQuitMessage(status()); }

void Application::run_posted_jobs() {
    std::vector<std::function<void()>> jobs;
    {
        std::scoped_lock lock(m_posted_mutex);
        // Taking the whole list and running it unlocked lets a job post another without deadlock.
        // If three jobs are posted before the first message is handled, that message runs all
        // three and the other two find an empty list.
        jobs.swap(m_posted);
    }
    for (auto& job : jobs) {
        // Caught per job, so one failure does not lose the rest of the batch.
        try {
            job();
        } catch (...) {
            std::cerr << "[platform] a job on the main thread failed\n";
        }
    }
}

void Application::spawn(std::function<void(std::stop_token)> task) { m_runtime.spawn(std::move(task)); }

void Application::spawn_blocking(std::function<void()> job) {
    if (!m_runtime.spawn_blocking(std::move(job))) std::cerr << "[platform] a background job could not be started\n";
}

// The job is stored before the message is posted, so the wake-up cannot overtake it. Even a call
// from the main thread waits its turn and never runs the job inline.
void Application::run_on_main_thread(std::function<void()> job) {
    {
        std::scoped_lock lock(m_posted_mutex);
        m_posted.push_back(std::move(job));
    }
    if (m_message_window) PostMessageW(static_cast<HWND>(m_message_window), k_run_posted, 0, 0);
}

std::vector<std::string> own_arguments() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    if (!argv) return args;
    for (int i = 0; i < count; ++i) args.push_back(narrow(argv[i]));
    // The array and its strings are one block, freed by one call.
    LocalFree(argv);
    return args;
}

// The first call counts the terminating null and the second does not: for a path of 6 characters
// they give 7 and 6, and the buffer is cut to 6. A failed first call gives an empty string.
std::string working_directory() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring buffer(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, buffer.data());
    buffer.resize(length);
    return narrow(buffer);
}

}  // namespace quorvane::platform::windows

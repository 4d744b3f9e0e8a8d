#pragma once
// The application every backend runs, written once: the instance lock decided first, the
// facilities made in registration order, setup, the run events with the exit decision, the
// windows by label, the updater, managed state, and what a window's end does. A backend derives
// from ApplicationCore and supplies, through the hooks below, only its loop, posting to the
// main thread, its web view, and each facility's native half.

#include <functional>
#include <map>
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
#include "platform/registrations.hpp"
#include "platform/web_view.hpp"

namespace quorvane::platform {

// The status run() returns when setup fails.
inline constexpr int k_setup_failure_status = 101;

// The built-in page a new window opens: `asset_path` at the asset origin ("/" when empty, a
// leading '/' added when missing).
[[nodiscard]] std::string initial_asset_uri(std::string_view asset_path);

// Managed state: one value per type, placed once. Thread-safe.
class StateStore {
public:
    // Starts with the builder's values (the first of a type stays).
    explicit StateStore(std::vector<std::pair<std::type_index, std::shared_ptr<void>>> placed);
    [[nodiscard]] void* find(std::type_index type) const;
    // False when a value of that type is already there.
    bool place(std::type_index type, std::shared_ptr<void> value);

private:
    mutable std::mutex m_mutex;
    std::map<std::type_index, std::shared_ptr<void>> m_values;  // guarded by m_mutex
};

// The facilities an application owns, looked up by interface type. Main thread only.
class FacilitySet {
public:
    // Owns `facility` and makes it the one found as `Interface`.
    template <class Interface, class Facility>
    void add(std::shared_ptr<Facility> facility) {
        m_by_type[typeid(Interface)] = static_cast<Interface*>(facility.get());
        m_owned.push_back(std::move(facility));
    }
    [[nodiscard]] bool contains(std::type_index type) const { return m_by_type.contains(type); }
    [[nodiscard]] void* find(std::type_index type) const;

private:
    std::vector<std::shared_ptr<void>> m_owned;
    std::map<std::type_index, void*> m_by_type;
};

// The application's windows by label. Thread-safe.
class WindowRegistry {
public:
    [[nodiscard]] std::shared_ptr<Window> find(std::string_view label) const;
    // Whether a new window may take `label`: not empty, and not taken.
    [[nodiscard]] Result<> check_new_label(const std::string& label) const;
    void add(std::string label, std::shared_ptr<Window> window);
    // Forgets the window; true when none is left.
    bool remove(std::string_view label);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Window>, std::less<>> m_windows;  // guarded by m_mutex
};

// What taking the instance lock came to.
enum class LockOutcome {
    Primary,    // this copy runs
    Forwarded,  // another copy runs and has this launch: this one ends without a window
};

class ApplicationCore : public AppHandle {
public:
    ~ApplicationCore() override = default;
    ApplicationCore(const ApplicationCore&) = delete;
    ApplicationCore& operator=(const ApplicationCore&) = delete;

    // Runs setup, reports Ready, hands on the launches that came before it, then runs the loop
    // until an exit goes ahead; reports Exit, withdraws the program's notifications, stops the
    // background work and returns the status (101 when setup fails, 0 at once for a copy that
    // forwarded its launch).
    int run(RunEventHandler on_event);
    [[nodiscard]] bool is_forwarding_copy() const { return m_forwarded; }

    // AppHandle
    [[nodiscard]] const Context& context() const final { return m_context; }
    [[nodiscard]] std::shared_ptr<Window> get_window(std::string_view label) const final;
    [[nodiscard]] Result<std::shared_ptr<Window>> create_window(WindowConfig config) final;
    // Asks for the exit through the loop: callers may be handlers of the very events it raises.
    void exit(int status) override;
    Result<> register_updater(std::string pubkey) override;

    // What the web view reports (a backend's WebViewEvents hand it on): the event is raised, and
    // a window gone is forgotten; after the last one the application asks to exit.
    void window_event(const std::string& label, WindowEvent::Kind kind);
    void window_destroyed(const std::string& label);

protected:
    ApplicationCore(Context context, Registrations registrations);

    // Takes the instance lock when one is registered, then (in the primary copy) opens the web
    // view and makes the facilities in registration order. A backend's create() calls it once
    // the object is whole.
    [[nodiscard]] Result<> start();

    // --- the backend's half ------------------------------------------------------------------
    // Takes the lock; a later copy forwards its launch from here. Launches that reach the
    // running copy go to later_launch() on the main thread.
    [[nodiscard]] virtual Result<LockOutcome> take_instance_lock() = 0;
    // What the primary copy needs before its facilities; answers the web view (null when the
    // build has none: creating a window then fails).
    [[nodiscard]] virtual Result<std::unique_ptr<WebView>> open_primary() = 0;
    // Each facility's native half.
    [[nodiscard]] virtual std::shared_ptr<Notifications> make_notifications() = 0;
    [[nodiscard]] virtual std::shared_ptr<Opener> make_opener() = 0;
    // Deep links read from launch_arguments() unless a backend knows better.
    [[nodiscard]] virtual std::shared_ptr<DeepLinks> make_deep_links();
    [[nodiscard]] virtual Result<std::shared_ptr<Updater>> make_updater() = 0;
    // This launch's command line, program path first (what deep links read).
    [[nodiscard]] virtual std::vector<std::string> launch_arguments() const = 0;
    // The platform's own page scripts after the link interception's, for every window.
    virtual void add_platform_scripts(std::vector<std::string>&) const {}
    // Runs the loop until quit_loop(); quit_loop() may come before it runs.
    virtual void run_loop() = 0;
    virtual void quit_loop() = 0;
    // Around the run: before setup, and once the loop has ended (or setup failed).
    virtual void run_starting() {}
    virtual void loop_ended() {}
    // After Exit: asks the background work to stop and waits for it.
    virtual void stop_background_work() = 0;

    // --- what a backend calls ----------------------------------------------------------------
    // Raises ExitRequested; ends the loop with the status unless a handler holds it back.
    void request_exit(std::optional<int> code);
    // A later launch that reached this copy, on the main thread; until setup has run it waits,
    // since the handler may look for the main window.
    void later_launch(std::vector<std::string> args, std::string cwd);
    void emit(const RunEvent& event);
    [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == m_main_thread; }
    [[nodiscard]] bool ending() const { return m_ending; }
    [[nodiscard]] bool exited() const { return m_exited; }
    [[nodiscard]] int status() const { return m_status; }
    [[nodiscard]] bool registered(FacilityKind kind) const;
    [[nodiscard]] const Registrations& registrations() const { return m_registrations; }

    [[nodiscard]] void* state_by_type(std::type_index type) const final { return m_state.find(type); }
    bool place_state(std::type_index type, std::shared_ptr<void> value) final {
        return m_state.place(type, std::move(value));
    }
    [[nodiscard]] void* facility_by_type(std::type_index type) const final { return m_facilities.find(type); }

private:
    void create_facilities();

    Context m_context;
    Registrations m_registrations;
    const std::thread::id m_main_thread;
    bool m_forwarded = false;

    // Declared in this order so that the windows go first and the web view last.
    std::unique_ptr<WebView> m_web_view;
    bool m_link_interception = false;
    FacilitySet m_facilities;
    StateStore m_state;
    WindowRegistry m_windows;

    // Main thread only.
    RunEventHandler m_on_event;
    bool m_ready = false;  // setup has run
    std::vector<std::pair<std::vector<std::string>, std::string>> m_early_launches;
    bool m_ending = false;
    bool m_exited = false;
    int m_status = 0;
};

}  // namespace quorvane::platform

#pragma once
// The desktop-shell platform as the program sees it: a builder that registers facilities and
// state in order, and the application handle that handlers and commands work through.

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <utility>

#include "platform/command.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/facilities.hpp"
#include "platform/run_event.hpp"
#include "platform/window.hpp"

namespace quorvane::platform {

// The running application. One object lives from build() until the process ends, so handlers
// and background work may keep a reference to it. Thread-safe unless a method says otherwise.
class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Managed state: one value per type, placed once, looked up by type. Null when absent.
    template <class T>
    [[nodiscard]] T* state() const {
        return static_cast<T*>(state_by_type(typeid(T)));
    }
    // Places a value at run time; false when a value of that type is already there.
    template <class T>
    bool manage(std::shared_ptr<T> value) {
        return place_state(typeid(T), std::move(value));
    }
    // A registered facility (DeepLinks, Opener, Notifications, Updater). Null when absent.
    template <class F>
    [[nodiscard]] F* facility() const {
        return static_cast<F*>(facility_by_type(typeid(F)));
    }

    [[nodiscard]] virtual const Context& context() const = 0;
    [[nodiscard]] virtual std::shared_ptr<Window> get_window(std::string_view label) const = 0;
    // Main thread only (the setup step).
    [[nodiscard]] virtual Result<std::shared_ptr<Window>> create_window(WindowConfig config) = 0;
    // Asks the loop to end with `status`; raises an exit request carrying it first.
    virtual void exit(int status) = 0;
    // Registers the updater facility with a minisign public key (base64 of the key file).
    virtual Result<> register_updater(std::string pubkey) = 0;
    // Runs `task` on a worker thread of the platform's asynchronous runtime. Once the loop has
    // ended, the platform asks every task still running to stop (through its token) and waits
    // for it before the program goes on to end, so tasks must heed the token.
    virtual void spawn(std::function<void(std::stop_token)> task) = 0;
    // Runs `job` on the platform's pool for blocking work.
    virtual void spawn_blocking(std::function<void()> job) = 0;
    // Runs `job` on the main thread, after what is already queued there.
    virtual void run_on_main_thread(std::function<void()> job) = 0;

protected:
    [[nodiscard]] virtual void* state_by_type(std::type_index type) const = 0;
    virtual bool place_state(std::type_index type, std::shared_ptr<void> value) = 0;
    [[nodiscard]] virtual void* facility_by_type(std::type_index type) const = 0;
};

// Runs once on the main thread when the loop is ready, before any window exists. An error
// stops the application with "Failed to setup app: " and its text.
using SetupHandler = std::function<Result<>(AppHandle& app)>;
// Sees every run event, after the platform's own handling of it.
using RunEventHandler = std::function<void(AppHandle& app, const RunEvent& event)>;

class App {
public:
    virtual ~App() = default;
    [[nodiscard]] virtual AppHandle& handle() = 0;
    // Runs the event loop on the calling (main) thread until it ends; returns the exit status.
    virtual int run(RunEventHandler on_event) = 0;
};

class Builder {
public:
    virtual ~Builder() = default;

    // Facilities, registered in the order of the calls.
    virtual Builder& instance_lock(SecondInstanceHandler on_second_instance) = 0;
    virtual Builder& notifications() = 0;
    virtual Builder& deep_links() = 0;
    virtual Builder& opener(LinkInterception interception) = 0;

    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        place_state(typeid(T), std::move(value));
        return *this;
    }

    virtual Builder& invoke_handler(CommandHandler handler) = 0;
    virtual Builder& setup(SetupHandler handler) = 0;
    [[nodiscard]] virtual Result<std::unique_ptr<App>> build(Context context) = 0;

protected:
    virtual void place_state(std::type_index type, std::shared_ptr<void> value) = 0;
};

// The builder of the platform this program was built for, with the platform's defaults.
[[nodiscard]] std::unique_ptr<Builder> default_builder();

}  // namespace quorvane::platform

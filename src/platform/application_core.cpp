#include "platform/application_core.hpp"

#include <algorithm>
#include <exception>
#include <iostream>

#include "platform/asset_origin.hpp"
#include "platform/deep_links.hpp"
#include "platform/link_interception.hpp"

namespace quorvane::platform {

namespace {

// Runs `setup` when there is one. On an error or a throw, prints "Failed to setup app: " and its
// text and returns false.
[[nodiscard]] bool run_setup(const SetupHandler& setup, AppHandle& app) {
    if (!setup) return true;
    Result<> done;
    try {
        done = setup(app);
    } catch (const std::exception& error) {
        done = std::unexpected(Error{error.what()});
    } catch (...) {
        done = std::unexpected(Error{"unknown error"});
    }
    if (done) return true;
    std::cerr << "Failed to setup app: " << done.error().message << '\n';
    return false;
}

// The ExitControl of one exit request: whether a handler held the exit back.
class ExitDecision final : public ExitControl {
public:
    void prevent_exit() override { m_prevented = true; }
    [[nodiscard]] bool prevented() const { return m_prevented; }

private:
    bool m_prevented = false;
};

}  // namespace

std::string initial_asset_uri(std::string_view asset_path) {
    std::string path = asset_path.empty() ? std::string("/") : std::string(asset_path);
    if (!path.starts_with('/')) path.insert(path.begin(), '/');
    return std::string(k_asset_scheme) + "://" + std::string(k_asset_host) + path;
}

StateStore::StateStore(std::vector<std::pair<std::type_index, std::shared_ptr<void>>> placed) {
    for (auto& [type, value] : placed) m_values.emplace(type, std::move(value));
}

void* StateStore::find(std::type_index type) const {
    std::scoped_lock lock(m_mutex);
    auto found = m_values.find(type);
    return found == m_values.end() ? nullptr : found->second.get();
}

bool StateStore::place(std::type_index type, std::shared_ptr<void> value) {
    std::scoped_lock lock(m_mutex);
    return m_values.emplace(type, std::move(value)).second;
}

void* FacilitySet::find(std::type_index type) const {
    auto found = m_by_type.find(type);
    return found == m_by_type.end() ? nullptr : found->second;
}

std::shared_ptr<Window> WindowRegistry::find(std::string_view label) const {
    std::scoped_lock lock(m_mutex);
    auto found = m_windows.find(label);
    return found == m_windows.end() ? nullptr : found->second;
}

Result<> WindowRegistry::check_new_label(const std::string& label) const {
    if (label.empty()) return std::unexpected(Error{"a window needs a label"});
    if (find(label)) return std::unexpected(Error{"a window labelled \"" + label + "\" already exists"});
    return {};
}

void WindowRegistry::add(std::string label, std::shared_ptr<Window> window) {
    std::scoped_lock lock(m_mutex);
    m_windows.emplace(std::move(label), std::move(window));
}

bool WindowRegistry::remove(std::string_view label) {
    std::scoped_lock lock(m_mutex);
    if (auto found = m_windows.find(label); found != m_windows.end()) m_windows.erase(found);
    return m_windows.empty();
}

// --- the sequence -------------------------------------------------------------------------

ApplicationCore::ApplicationCore(Context context, Registrations registrations)
    : m_context(std::move(context)),
      m_registrations(std::move(registrations)),
      m_main_thread(std::this_thread::get_id()),
      m_state(std::exchange(m_registrations.state, {})) {}

bool ApplicationCore::registered(FacilityKind kind) const {
    return std::ranges::find(m_registrations.facilities, kind) != m_registrations.facilities.end();
}

Result<> ApplicationCore::start() {
    if (registered(FacilityKind::InstanceLock)) {
        auto taken = take_instance_lock();
        if (!taken) return std::unexpected(taken.error());
        switch (*taken) {
            case LockOutcome::Primary:
                break;
            case LockOutcome::Forwarded:
                m_forwarded = true;
                return {};
        }
    }
    auto web_view = open_primary();
    if (!web_view) return std::unexpected(web_view.error());
    m_web_view = std::move(*web_view);
    create_facilities();
    return {};
}

void ApplicationCore::create_facilities() {
    for (auto kind : m_registrations.facilities) {
        switch (kind) {
            case FacilityKind::InstanceLock:
                break;  // taken in start()
            case FacilityKind::Notifications:
                m_facilities.add<Notifications>(make_notifications());
                break;
            case FacilityKind::DeepLinks:
                m_facilities.add<DeepLinks>(make_deep_links());
                break;
            case FacilityKind::Opener:
                m_facilities.add<Opener>(make_opener());
                m_link_interception = m_registrations.link_interception == LinkInterception::On;
                break;
        }
    }
}

std::shared_ptr<DeepLinks> ApplicationCore::make_deep_links() {
    const auto argv = launch_arguments();
    return std::make_shared<ArgvDeepLinks>(deep_link_schemes(m_context.facility_settings), argv);
}

int ApplicationCore::run(RunEventHandler on_event) {
    if (m_forwarded) return 0;
    m_on_event = std::move(on_event);
    run_starting();
    if (!run_setup(m_registrations.setup, *this)) {
        loop_ended();
        return k_setup_failure_status;
    }
    emit(Ready{});
    m_ready = true;
    for (auto& [args, cwd] : std::exchange(m_early_launches, {})) later_launch(std::move(args), std::move(cwd));
    if (!m_ending) run_loop();
    loop_ended();
    emit(Exit{});
    m_exited = true;  // windows torn down from here on raise no more events
    // The program's notifications go with it: a click on one could only start a copy that
    // knows nothing of it.
    if (auto* notifications = static_cast<Notifications*>(m_facilities.find(typeid(Notifications))))
        notifications->withdraw_all();
    stop_background_work();
    return m_status;
}

void ApplicationCore::request_exit(std::optional<int> code) {
    if (m_ending || m_exited) return;
    ExitDecision control;
    emit(ExitRequested{code, &control});
    if (control.prevented()) return;
    m_ending = true;
    m_status = code.value_or(0);
    quit_loop();
}

void ApplicationCore::later_launch(std::vector<std::string> args, std::string cwd) {
    if (!m_ready) {
        m_early_launches.emplace_back(std::move(args), std::move(cwd));
        return;
    }
    if (m_registrations.on_second_instance) m_registrations.on_second_instance(*this, std::move(args), std::move(cwd));
}

void ApplicationCore::emit(const RunEvent& event) {
    if (m_exited || !m_on_event) return;
    try {
        m_on_event(*this, event);
    } catch (...) {
        std::cerr << "[platform] the run-event handler failed\n";
    }
}

// --- AppHandle ----------------------------------------------------------------------------

std::shared_ptr<Window> ApplicationCore::get_window(std::string_view label) const { return m_windows.find(label); }

Result<std::shared_ptr<Window>> ApplicationCore::create_window(WindowConfig config) {
    if (!on_main_thread()) return std::unexpected(Error{"windows are created on the main thread"});
    if (!m_web_view) return std::unexpected(Error{"this application has no web view"});
    if (auto free = m_windows.check_new_label(config.label); !free) return std::unexpected(free.error());

    WebViewWindowRequest request;
    request.initial_uri = initial_asset_uri(config.initial_asset_path);
    if (m_link_interception) request.platform_scripts.push_back(link_interception_script());
    add_platform_scripts(request.platform_scripts);
    const auto label = config.label;
    request.config = std::move(config);

    auto window = m_web_view->create_window(std::move(request));
    if (!window) return std::unexpected(window.error());
    m_windows.add(label, *window);
    return *window;
}

void ApplicationCore::exit(int status) {
    run_on_main_thread([this, status] { request_exit(status); });
}

Result<> ApplicationCore::register_updater(std::string) {
    // The core verifies signatures with the key itself; this facility only installs.
    if (!on_main_thread()) return std::unexpected(Error{"the updater is registered on the main thread"});
    if (m_facilities.contains(typeid(Updater))) return std::unexpected(Error{"the updater is registered already"});
    auto updater = make_updater();
    if (!updater) return std::unexpected(updater.error());
    m_facilities.add<Updater>(std::move(*updater));
    return {};
}

// --- the web view's reports ------------------------------------------------------------------------

void ApplicationCore::window_event(const std::string& label, WindowEvent::Kind kind) { emit(WindowEvent{label, kind}); }

void ApplicationCore::window_destroyed(const std::string& label) {
    const bool none_left = m_windows.remove(label);
    emit(WindowEvent{label, WindowEvent::Kind::Destroyed});
    if (none_left) request_exit(std::nullopt);
}

}  // namespace quorvane::platform

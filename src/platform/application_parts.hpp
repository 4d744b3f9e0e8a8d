#pragma once
// What every backend's application does alike, whatever its event loop: the setup step, the
// guarded run-event handler, the exit decision, managed state, the facilities by type, and the
// windows by label.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/app.hpp"

namespace quorvane::platform {

// The status run() returns when setup fails.
inline constexpr int k_setup_failure_status = 101;

// Runs `setup` when there is one. On an error or a throw, prints "Failed to setup app: " and its
// text and returns false.
[[nodiscard]] bool run_setup(const SetupHandler& setup, AppHandle& app);

// Hands `event` to `handler` when there is one; a throw is reported and goes no further.
void deliver_run_event(const RunEventHandler& handler, AppHandle& app, const RunEvent& event);

// The ExitControl of one exit request: whether a handler held the exit back.
class ExitDecision final : public ExitControl {
public:
    void prevent_exit() override { m_prevented = true; }
    [[nodiscard]] bool prevented() const { return m_prevented; }

private:
    bool m_prevented = false;
};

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

}  // namespace quorvane::platform

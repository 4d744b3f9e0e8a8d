#include "platform/application_parts.hpp"

#include <exception>
#include <iostream>

#include "platform/asset_origin.hpp"

namespace quorvane::platform {

bool run_setup(const SetupHandler& setup, AppHandle& app) {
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

void deliver_run_event(const RunEventHandler& handler, AppHandle& app, const RunEvent& event) {
    if (!handler) return;
    try {
        handler(app, event);
    } catch (...) {
        std::cerr << "[platform] the run-event handler failed\n";
    }
}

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

}  // namespace quorvane::platform

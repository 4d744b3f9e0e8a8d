#include "desktop_updates/updates.hpp"

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <variant>
#include <string>

#include "desktop_updates/check_loop.hpp"
#include "desktop_updates/install.hpp"
#include "desktop_updates/install_state.hpp"

namespace quorvane::desktop_updates {

namespace {

// The "updater" setting's public key, when it has one that could be used.
const std::string* usable_pubkey(const nlohmann::json& updater) {
    if (!updater.is_object()) return nullptr;
    auto pubkey = updater.find("pubkey");
    if (pubkey == updater.end() || !pubkey->is_string()) return nullptr;
    const auto& text = pubkey->get_ref<const std::string&>();
    bool blank = std::ranges::all_of(text, [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    });
    return blank ? nullptr : &text;
}

bool is_true(const nlohmann::json& updater, const char* key) {
    auto found = updater.find(key);
    return found != updater.end() && found->is_boolean() && found->get<bool>();
}

// Every signature must name its version, and no check of the transport may be switched off.
bool is_safe(const nlohmann::json& updater) {
    return is_true(updater, "requireSignedVersion") && !is_true(updater, "dangerousInsecureTransportProtocol") &&
           !is_true(updater, "dangerousAcceptInvalidCerts") && !is_true(updater, "dangerousAcceptInvalidHostnames");
}

}  // namespace

UpdateSetting read_update_setting(const nlohmann::json& settings) {
    if (!settings.is_object() || settings.empty()) return {};
    auto updater = settings.find("updater");
    if (updater == settings.end()) return {};
    const std::string* pubkey = usable_pubkey(*updater);
    if (!pubkey) return {};
    if (!is_safe(*updater)) return {.state = UpdateSetting::State::Unsafe};
    return {.state = UpdateSetting::State::Enabled, .pubkey = pubkey};
}

void register_(platform::AppHandle& app) {
    // Without a public key self-update stays idle: nothing is registered, placed or started.
    const auto setting = read_update_setting(app.context().facility_settings);
    switch (setting.state) {
        case UpdateSetting::State::NoKey:
            return;
        case UpdateSetting::State::Unsafe:
            std::cerr << "[update] unsafe desktop update configuration\n";
            return;
        case UpdateSetting::State::Enabled:
            break;
    }
    const std::string* pubkey = setting.pubkey;
    if (!app.register_updater(*pubkey)) {
        std::cerr << "[update] desktop updater initialization failed\n";
        return;
    }
    app.manage(std::make_shared<StagedUpdate>());
    app.spawn([&app](std::stop_token stop) {
        SleepingPause pause;
        run_check_loop([&app](std::stop_token token) { return check(app, std::move(token)); }, pause, std::cerr,
                       std::move(stop));
    });
}

void on_app_event(platform::AppHandle& app, const platform::RunEvent& event) {
    // Only an exit request without a status: one with a status is an explicit exit, the
    // install job's own included.
    const auto* exit = std::get_if<platform::ExitRequested>(&event);
    if (!exit || exit->code) return;
    auto* staged = app.state<StagedUpdate>();
    if (!staged) return;
    using State = InstallState<StagedPayload>;
    std::optional<StagedPayload> payload;
    {
        auto locked = staged->guarded.lock();
        if (!locked) return;  // a broken store: the exit goes ahead, nothing installed
        auto& state = (*locked)->state;
        if (std::holds_alternative<State::Idle>(state)) return;
        if (auto* ready = std::get_if<State::Staged>(&state)) {
            payload.emplace(std::move(ready->payload));
            state = State::Installing{};
        }
    }
    // Staged or Installing: the install job alone ends the program.
    exit->prevent_exit();
    if (!payload) return;
    app.spawn_blocking([&app, job = std::make_shared<StagedPayload>(std::move(*payload))]() mutable {
        run_install_job(app, std::move(*job));
    });
}

}  // namespace quorvane::desktop_updates

#pragma once
// The deep-link facility of every backend: the desktop starts the program with a URL of the
// application's scheme as its only argument (through the scheme's registration: a .desktop
// entry on Linux, the class keys under Software\Classes on Windows), and a later launch
// forwards its arguments to the running copy. Plain C++: no toolkit or system header here.

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.hpp"
#include "platform/facilities.hpp"
#include "url/url.hpp"

namespace quorvane::platform {

// The desktop schemes of the "deep-link" facility setting, {"desktop": {"schemes": [...]}}.
// Anything not of that shape contributes nothing.
[[nodiscard]] std::vector<std::string> desktop_schemes(const nlohmann::json& deep_link_setting);
// The same of the "deep-link" entry of the facility settings (keyed by facility name); none
// without one.
[[nodiscard]] std::vector<std::string> deep_link_schemes(const nlohmann::json& facility_settings);

// The argument rule: skip the program path; exactly one further argument must follow, and it
// must parse as a URL whose scheme is one of `schemes` (schemes compare case-insensitively, as
// URL parsing lower-cases them). The link, or nothing.
[[nodiscard]] std::optional<url::Url> deep_link_from_arguments(
    std::span<const std::string> args, std::span<const std::string> schemes);

// The deep-link event payload for `link`: a one-element JSON array of its href, as text.
[[nodiscard]] std::string deep_link_payload(const url::Url& link);

class ArgvDeepLinks final : public platform::DeepLinks {
public:
    // Applies the rule to the process's own `argv` at once (a cold start): no listener exists
    // yet, so the link is only kept, for current().
    ArgvDeepLinks(std::vector<std::string> schemes, std::span<const std::string> argv);

    // Listeners are called on the thread that calls handle_cli_arguments (the main thread).
    void on_open_url(std::function<void(std::string_view payload)> listener) override;
    [[nodiscard]] Result<std::optional<std::vector<url::Url>>> current() const override;
    void handle_cli_arguments(const std::vector<std::string>& args) override;

private:
    const std::vector<std::string> m_schemes;
    mutable std::mutex m_mutex;
    std::optional<url::Url> m_current;                                  // guarded by m_mutex
    std::vector<std::function<void(std::string_view)>> m_listeners;     // guarded by m_mutex
};

}  // namespace quorvane::platform

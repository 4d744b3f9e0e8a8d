#include "platform/deep_links.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <utility>

namespace quorvane::platform {
namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

std::vector<std::string> desktop_schemes(const nlohmann::json& deep_link_setting) {
    std::vector<std::string> schemes;
    if (!deep_link_setting.is_object()) return schemes;
    const auto desktop = deep_link_setting.find("desktop");
    if (desktop == deep_link_setting.end() || !desktop->is_object()) return schemes;
    const auto listed = desktop->find("schemes");
    if (listed == desktop->end() || !listed->is_array()) return schemes;
    for (const auto& scheme : *listed) {
        if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
    }
    return schemes;
}

std::vector<std::string> deep_link_schemes(const nlohmann::json& facility_settings) {
    const auto setting = facility_settings.find("deep-link");
    return setting == facility_settings.end() ? std::vector<std::string>{} : desktop_schemes(*setting);
}

std::optional<url::Url> deep_link_from_arguments(std::span<const std::string> args,
                                                 std::span<const std::string> schemes) {
    // The program path, then exactly one argument.
    if (args.size() != 2) return std::nullopt;
    auto link = url::Url::parse(args[1]);
    if (!link) return std::nullopt;
    const bool configured = std::ranges::any_of(schemes, [&](const std::string& scheme) {
        return equals_ascii_case_insensitive(link->scheme(), scheme);
    });
    if (!configured) return std::nullopt;
    return std::move(*link);
}

std::string deep_link_payload(const url::Url& link) {
    // Hrefs are ASCII serialisations, but dump with replacement so that no input can throw.
    return nlohmann::json::array({link.href()}).dump(-1, ' ', false,
                                                     nlohmann::json::error_handler_t::replace);
}

ArgvDeepLinks::ArgvDeepLinks(std::vector<std::string> schemes, std::span<const std::string> argv)
    : m_schemes(std::move(schemes)), m_current(deep_link_from_arguments(argv, m_schemes)) {}

void ArgvDeepLinks::on_open_url(std::function<void(std::string_view payload)> listener) {
    std::scoped_lock held(m_mutex);
    m_listeners.push_back(std::move(listener));
}

Result<std::optional<std::vector<url::Url>>> ArgvDeepLinks::current() const {
    std::scoped_lock held(m_mutex);
    if (!m_current) return std::optional<std::vector<url::Url>>{};
    return std::optional<std::vector<url::Url>>{std::vector<url::Url>{*m_current}};
}

void ArgvDeepLinks::handle_cli_arguments(const std::vector<std::string>& args) {
    auto link = deep_link_from_arguments(args, m_schemes);
    if (!link) return;
    const std::string payload = deep_link_payload(*link);
    std::vector<std::function<void(std::string_view)>> listeners;
    {
        std::scoped_lock held(m_mutex);
        m_current = std::move(*link);
        listeners = m_listeners;  // called without the lock, so a listener may add another
    }
    for (const auto& listener : listeners) {
        try {
            listener(payload);
        } catch (...) {
            std::fputs("[deep-link] a deep-link listener failed\n", stderr);
        }
    }
}

}  // namespace quorvane::platform

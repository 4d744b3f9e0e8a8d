#include "rules/main_window.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include "platform/asset_origin.hpp"
#include "rules/config.hpp"
#include "rules/page_scripts.hpp"

namespace quorvane {

namespace {

// The form this platform serves built-in pages under: the Windows web view serves them under
// http and its reserved host; the GTK backend under the custom scheme.
#if defined(_WIN32)
constexpr bool k_platform_uses_windows_form = true;
#else
constexpr bool k_platform_uses_windows_form = false;
#endif

constexpr platform::LogicalSize k_main_window_size{1280, 800};

std::string production_dashboard_text() { return std::string(config::service_origin()) + "/dashboard"; }

}  // namespace

std::expected<url::Url, url::ParseError> dashboard_url() { return url::Url::parse(production_dashboard_text()); }

const url::Url& dashboard_url_or_die() {
    static const url::Url dashboard = [] {
        auto parsed = dashboard_url();
        if (!parsed) {
            std::cerr << "configured dashboard must be a valid URL\n";
            std::abort();
        }
        return std::move(*parsed);
    }();
    return dashboard;
}

bool is_startup_page(const url::Url& url, bool windows_form) {
    const auto scheme = windows_form ? platform::k_windows_asset_scheme : platform::k_asset_scheme;
    const auto host = windows_form ? platform::k_windows_asset_host : platform::k_asset_host;
    if (url.scheme() != scheme) return false;
    if (!url.has_host() || url.hostname() != host) return false;
    // The parser drops a port equal to the scheme's default, so any port left is another one.
    if (url.port_number()) return false;
    if (url.has_credentials()) return false;
    const auto path = url.pathname();
    if (!(path.empty() || path == "/" || path == "/index.html")) return false;
    return !url.query().has_value();  // a bare "?" is a query too
}

bool allows_navigation(const url::Url& dashboard, const url::Url& url) {
    if (url.scheme() != dashboard.scheme()) return false;
    if (url.has_credentials()) return false;
    // URL Standard: same origin; opaque origins never equal anything.
    return dashboard.origin() == url.origin();
}

namespace {
std::atomic<std::uint64_t> g_raises{0};
}  // namespace

void bring_forward(platform::Window& main) {
    g_raises.fetch_add(1, std::memory_order_relaxed);
    (void)main.show();
    (void)main.set_focus();
}

std::uint64_t main_window_raises() { return g_raises.load(std::memory_order_relaxed); }

bool allows_top_level(const url::Url& dashboard, const url::Url& url, platform::NavigationInitiator from) {
    if (allows_navigation(dashboard, url)) return true;
    // The startup page is where the shell starts and returns to; a page or frame sending the
    // window there would throw away the dashboard's state (and, in its failed form, strand it).
    switch (from) {
        case platform::NavigationInitiator::Shell:
            return is_startup_page(url, k_platform_uses_windows_form);
        case platform::NavigationInitiator::Page:
            return false;
    }
    return false;
}

bool allows_external_link(const url::Url& url) {
    return url.scheme() == "https" && url.has_host() && !url.has_credentials();
}

platform::Result<std::shared_ptr<platform::Window>> build_main_window(platform::AppHandle& app) {
    auto dashboard = dashboard_url();
    if (!dashboard) return std::unexpected(platform::Error{"configured dashboard is not a valid URL"});
    const bool production = dashboard->href() == production_dashboard_text();

    platform::WindowConfig window;
    window.label = std::string(k_main_window_label);
    window.initial_asset_path = "/";
    window.title = app.context().package.product_name;
    window.inner_size = k_main_window_size;
    window.page_scripts = {installed_metadata_script(production), startup_script(*dashboard)};
    window.on_navigation = [dashboard = *dashboard](const url::Url& to, platform::NavigationInitiator from) {
        return allows_top_level(dashboard, to, from) ? platform::NavigationDecision::Allow
                                                     : platform::NavigationDecision::Deny;
    };
    // The platform never opens a second window: a dashboard page moves the main window, an
    // outside https link goes to the system browser, and anything else is dropped.
    window.on_new_window = [dashboard = *dashboard, app = &app](const url::Url& requested) {
        if (allows_navigation(dashboard, requested)) {
            if (auto main = app->get_window(k_main_window_label)) (void)main->navigate(requested);
        } else if (allows_external_link(requested)) {
            if (auto* opener = app->facility<platform::Opener>()) (void)opener->open_url(requested.href());
        }
    };
    return app.create_window(std::move(window));
}

}  // namespace quorvane

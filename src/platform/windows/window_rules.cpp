#include "platform/windows/window_rules.hpp"

#include <utility>

#include "platform/asset_origin.hpp"

namespace quorvane::platform::windows {

namespace {

std::string asset_origin() {
    return std::string(k_windows_asset_scheme) + "://" + std::string(k_windows_asset_host);
}

bool is_asset_origin(std::string_view uri) {
    const auto origin = asset_origin();
    return uri.starts_with(origin) && (uri.size() == origin.size() || uri[origin.size()] == '/');
}

}  // namespace

std::string startup_page_uri(std::string_view path) {
    std::string uri = asset_origin();
    if (!path.starts_with('/')) uri += '/';
    uri += path;
    return uri;
}

std::string startup_page_uri(std::string_view path, StartupPageMode mode) {
    auto uri = startup_page_uri(path);
    switch (mode) {
        case StartupPageMode::Probe:
            break;
        case StartupPageMode::Unavailable:
            uri += "#unavailable";  // startup.js opens in its failed state
            break;
    }
    return uri;
}

std::optional<url::Url> parse_url(std::string_view text) {
    auto parsed = url::Url::parse(text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

Recovery PageHealth::process_failed(ProcessFailure failure, PageRecovery::Clock::time_point now) {
    switch (failure) {
        case ProcessFailure::PageUnresponsive:
            return page_busy(now);
        case ProcessFailure::PageProcessEnded:
            m_busy_since.reset();
            return {Recovery::Action::OpenStartupPage, m_recovery.web_process_ended(now)};
        case ProcessFailure::BrowserProcessEnded:
            m_busy_since.reset();
            return {Recovery::Action::RecreateWebView, m_recovery.web_process_ended(now)};
        case ProcessFailure::Other:
            break;
    }
    return {};
}

Recovery PageHealth::page_busy(PageRecovery::Clock::time_point now) {
    // Only a spell that lasts is asked about, never its first report: a long script ends by
    // itself, and the dashboard's state goes only when the user says so.
    if (!m_busy_since || !m_busy_last || now - *m_busy_last > k_busy_report_gap) m_busy_since = now;
    m_busy_last = now;
    if (m_asking || now - *m_busy_since < k_busy_before_asking) return {};
    m_asking = true;
    return {Recovery::Action::OfferWaitOrReload};
}

Recovery PageHealth::busy_page_answered(BusyPageChoice choice, PageRecovery::Clock::time_point now) {
    m_asking = false;
    switch (choice) {
        case BusyPageChoice::Wait:
            // Asked again only after another spell as long.
            m_busy_since = now;
            m_busy_last = now;
            return {};
        case BusyPageChoice::Reload:
            m_busy_since.reset();
            return {Recovery::Action::OpenStartupPage};
    }
    return {};
}

Recovery PageHealth::navigation_completed(std::string_view uri, Outcome outcome) {
    // A page that completes a load answers again.
    m_busy_since.reset();
    // A built-in page does not fail for want of the network; going back to it would loop.
    if (is_asset_origin(uri)) return {};
    switch (outcome) {
        case Outcome::Succeeded:
            m_recovery.page_loaded();
            return {Recovery::Action::Settled};
        case Outcome::Cancelled:  // replaced by another load, refused, or handed to a download
            return {};
        case Outcome::Failed:
            return {Recovery::Action::OpenStartupPage, m_recovery.page_failed()};
    }
    return {};
}

}  // namespace quorvane::platform::windows

#include "desktop_updates/artifact.hpp"

#include "rules/main_window.hpp"

namespace quorvane::desktop_updates {

bool allows_artifact(const url::Url& url) {
    if (!allows_navigation(dashboard_url_or_die(), url)) return false;
    const auto path = url.pathname();
    if (!path.starts_with(k_artifact_prefix) || path.size() == k_artifact_prefix.size()) return false;
    if (path.find('%', k_artifact_prefix.size()) != std::string::npos) return false;
    return !url.query() && !url.fragment();
}

}  // namespace quorvane::desktop_updates

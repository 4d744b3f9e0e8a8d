#include "rules/acl.hpp"

#include <algorithm>
#include <map>
#include <optional>

#include "url/page_pattern.hpp"

namespace quorvane::acl {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Greedy matching with one backtrack point: the last `*` seen and where its run began.
    std::size_t p = 0, t = 0;
    std::optional<std::size_t> star;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && pattern[p] == text[t]))) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            star_text = t;
        } else if (star) {
            p = *star + 1;
            t = ++star_text;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::expected<std::shared_ptr<const CompiledAuthority>, url::PatternError> CompiledAuthority::compile(
    const ResolvedPolicy& policy) {
    auto authority = std::make_shared<CompiledAuthority>();
    // Entries share the compiled form of a pattern text; the table names one origin many times.
    std::map<std::string_view, std::shared_ptr<const url::UrlPattern>> compiled;
    auto copy = [&](std::span<const ResolvedEntry> from,
                    std::vector<Entry>& to) -> std::expected<void, url::PatternError> {
        for (const auto& e : from) {
            auto& pattern = compiled[e.url_pattern];
            if (!pattern) {
                auto made = url::page_url_pattern(e.url_pattern);
                if (!made) return std::unexpected(made.error());
                pattern = std::make_shared<const url::UrlPattern>(std::move(*made));
            }
            to.push_back({std::string(e.command), pattern, {e.windows.begin(), e.windows.end()},
                          {e.webviews.begin(), e.webviews.end()}});
        }
        return {};
    };
    if (auto done = copy(policy.allowed, authority->m_allowed); !done) return std::unexpected(done.error());
    if (auto done = copy(policy.denied, authority->m_denied); !done) return std::unexpected(done.error());
    return authority;
}

bool CompiledAuthority::Entry::matches(std::string_view window_label, std::string_view webview_label,
                                       const url::Url& page_url) const {
    if (!url_pattern->test(page_url)) return false;
    auto matches_label = [](const std::vector<std::string>& patterns, std::string_view label) {
        return std::ranges::any_of(patterns, [&](const std::string& p) { return glob_match(p, label); });
    };
    return matches_label(windows, window_label) || matches_label(webviews, webview_label);
}

bool CompiledAuthority::any_matches(const std::vector<Entry>& entries, std::string_view command,
                                    std::string_view window_label, std::string_view webview_label,
                                    const url::Url& page_url) {
    return std::ranges::any_of(entries, [&](const Entry& e) {
        return e.command == command && e.matches(window_label, webview_label, page_url);
    });
}

platform::Access CompiledAuthority::check(std::string_view command, std::string_view window_label,
                                          std::string_view webview_label, const url::Url& page_url) const {
    if (any_matches(m_denied, command, window_label, webview_label, page_url)) return platform::Access::Refused;
    if (any_matches(m_allowed, command, window_label, webview_label, page_url)) return platform::Access::Allowed;
    return platform::Access::Refused;
}

}  // namespace quorvane::acl

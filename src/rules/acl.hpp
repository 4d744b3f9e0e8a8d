#pragma once
// The access policy: which page, in which window, may call which command.
//
// The capability files under `capabilities/` are resolved when the program is built into a
// table of entries (one per command and page URL pattern); see tools/embed-assets. At run time
// the table's URL patterns are compiled once and every command call is checked against it.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context.hpp"
#include "url/pattern.hpp"
#include "url/url.hpp"

namespace quorvane::acl {

// One resolved grant: `command` may be called from remote pages whose URL matches
// `url_pattern`, shown in a window whose label matches one of `windows` or in a web view whose
// label matches one of `webviews` (glob patterns). Built-in pages are local and get no entry.
struct ResolvedEntry {
    std::string_view command;
    std::string_view url_pattern;
    std::span<const std::string_view> windows;
    std::span<const std::string_view> webviews;
};

// A denied entry that matches a call refuses it even when an allowed entry matches too.
struct ResolvedPolicy {
    std::span<const ResolvedEntry> allowed;
    std::span<const ResolvedEntry> denied;
};

// The table resolved from `capabilities/` for this build (generated).
[[nodiscard]] ResolvedPolicy resolved_policy();

// Glob matching over whole labels: `*` matches any run of characters (also none), `?` exactly
// one; every other character matches itself, case included.
[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

// The access policy with its URL patterns compiled. Immutable; safe to share across threads.
class CompiledAuthority final : public platform::Authority {
public:
    // Compiles every entry's URL pattern with the page-URL-pattern rule; fails on the first
    // pattern that does not compile.
    [[nodiscard]] static std::expected<std::shared_ptr<const CompiledAuthority>, url::PatternError>
    compile(const ResolvedPolicy& policy);

    [[nodiscard]] platform::Access check(std::string_view command, std::string_view window_label,
                                         std::string_view webview_label,
                                         const url::Url& page_url) const override;

private:
    struct Entry {
        std::string command;
        std::shared_ptr<const url::UrlPattern> url_pattern;
        std::vector<std::string> windows;
        std::vector<std::string> webviews;
        [[nodiscard]] bool matches(std::string_view window_label, std::string_view webview_label,
                                   const url::Url& page_url) const;
    };
    [[nodiscard]] static bool any_matches(const std::vector<Entry>& entries, std::string_view command,
                                          std::string_view window_label,
                                          std::string_view webview_label, const url::Url& page_url);

    std::vector<Entry> m_allowed;
    std::vector<Entry> m_denied;
};

}  // namespace quorvane::acl

#pragma once
// The compiled-in configuration record, as the platform consumes it.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/semver.hpp"
#include "url/url.hpp"

namespace quorvane::platform {

struct PackageInfo {
    std::string product_name;
    support::Version version;
    std::string package_name;
};

// A built-in file, decompressed, with the CSP hash sources recorded for it.
struct Asset {
    std::string mime_type;
    std::string bytes;
    std::vector<std::string> csp_hashes;
};

class Assets {
public:
    virtual ~Assets() = default;
    // Key is the asset path, e.g. "/index.html". Nothing for an unknown key.
    [[nodiscard]] virtual std::optional<Asset> get(std::string_view key) const = 0;
    // Hash sources that apply to every built-in page (e.g. of scripts they load).
    [[nodiscard]] virtual std::span<const std::string> global_csp_hashes() const = 0;
};

// Content security policy for built-in pages: directives in order.
struct ContentSecurityPolicy {
    std::vector<std::pair<std::string, std::vector<std::string>>> directives;
    // The header value, with `extra_script_sources` (hashes, nonces) appended to script-src.
    [[nodiscard]] std::string header_value(std::span<const std::string> extra_script_sources) const;
};

// The policy header value for a built-in page `asset` (or for an answer that is no file, such
// as a 404): the context's policy with the hashes that apply to every built-in page and the
// asset's own added to script-src. Every backend serves built-in pages with it.
struct Context;
[[nodiscard]] std::string built_in_page_policy(const Context& context, const Asset* asset);

enum class Access { Allowed, Refused };

// What a page receives when the access policy refuses its call: "Command <name> not allowed by
// ACL"; when the policy admits it but the program does not know the name: "Command <name> not
// found"; and when the command took the request but never answered it: "Command <name> did not
// answer". Every bridge uses these.
[[nodiscard]] std::string command_not_allowed_message(std::string_view command);
[[nodiscard]] std::string command_not_found_message(std::string_view command);
[[nodiscard]] std::string command_unanswered_message(std::string_view command);

// The compiled access policy: which page may call which command.
class Authority {
public:
    virtual ~Authority() = default;
    [[nodiscard]] virtual Access check(std::string_view command, std::string_view window_label,
                                       std::string_view webview_label,
                                       const url::Url& page_url) const = 0;
};

struct Context {
    PackageInfo package;
    std::string identifier;
    ContentSecurityPolicy csp;
    nlohmann::json facility_settings = nlohmann::json::object();  // keyed by facility name
    std::shared_ptr<const Assets> assets;
    std::shared_ptr<const Authority> authority;
};

}  // namespace quorvane::platform

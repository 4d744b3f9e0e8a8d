#pragma once
// One update check: ask the service's manifest whether a newer release serves this build, and
// hand such a release on to be staged.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "desktop_updates/manifest.hpp"
#include "http/client.hpp"
#include "platform/app.hpp"
#include "support/rfc3339.hpp"
#include "support/semver.hpp"
#include "url/url.hpp"

namespace quorvane::desktop_updates {

inline constexpr std::string_view k_manifest_path = "/downloads/native-updates/latest.json";
inline constexpr std::chrono::seconds k_manifest_timeout{10};
// A manifest is a few hundred bytes; a longer body than this is a broken or hostile server.
inline constexpr std::size_t k_manifest_limit = std::size_t{1} << 20;

// A release the manifest offers this build: the update record.
struct Update {
    std::string version;  // semantic-version text, without a leading "v"
    url::Url download_url;
    std::string signature;  // base64 of a minisign signature file
    std::optional<std::string> notes{};
    std::optional<support::DateTime> pub_date{};
    nlohmann::json manifest{};  // as received
    nlohmann::json settings{};  // the "updater" setting the check ran with
};

// Why an attempt failed. The text is for developers; the program never writes it.
struct CheckError {
    std::string text;
};

// true: a release was staged; false: nothing was staged.
using CheckResult = std::expected<bool, CheckError>;

// What the exchange needs to know of this program.
struct CheckContext {
    url::Url manifest_url;
    support::Version current;
    std::vector<std::string> platform_keys;
    nlohmann::json settings;  // the "updater" setting
    std::string user_agent;
};

// The service origin with the manifest path. Stops the program with "configured manifest must
// be a valid URL" should the compiled-in text ever fail to parse.
[[nodiscard]] url::Url manifest_url();

// "allowDowngrades" of the "updater" setting: only the JSON value true allows them.
[[nodiscard]] bool allows_downgrades(const nlohmann::json& settings);

// Whether `release` is an update of `current`: above it in release order, or with downgrades
// allowed, any other version (build metadata included).
[[nodiscard]] bool is_update(const support::Version& release, const support::Version& current,
                             bool allow_downgrades);

// The manifest exchange: GET with Accept "application/json" and the User-Agent, 204 for no
// update, any other 2xx for a manifest of at most 1 MiB, anything else an error; then the
// artifact for the first platform key, and the decision.
[[nodiscard]] std::expected<std::optional<Update>, CheckError> find_update(
    http::Transport& transport, const CheckContext& context, std::stop_token stop);

// Downloads, verifies and stores a found update; true when it was stored.
using Stage = std::function<CheckResult(const Update& update, std::stop_token stop)>;

// One attempt: find an update, judge its artifact URL, stage it.
[[nodiscard]] CheckResult check_with(http::Transport& transport, const CheckContext& context,
                                     const Stage& stage, std::stop_token stop);

// The program's context for `app`: its configuration, this build's platform keys.
[[nodiscard]] CheckContext check_context(const platform::AppHandle& app);

// One attempt for the running program.
[[nodiscard]] CheckResult check(platform::AppHandle& app, std::stop_token stop);

}  // namespace quorvane::desktop_updates

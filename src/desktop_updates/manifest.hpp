#pragma once
// The update manifest the service publishes at /downloads/native-updates/latest.json.

#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/rfc3339.hpp"
#include "support/semver.hpp"
#include "url/url.hpp"

namespace quorvane::desktop_updates {

struct Artifact {
    url::Url url;
    std::string signature;  // base64 of a minisign signature file
};

struct Manifest {
    support::Version version;  // "version" (or "name") without its leading "v"s
    std::optional<std::string> notes{};
    std::optional<support::DateTime> pub_date{};
    // Per-platform artifacts when the manifest has "platforms"; otherwise the flat one.
    std::optional<std::map<std::string, Artifact, std::less<>>> platforms{};
    std::optional<Artifact> flat{};
    nlohmann::json raw{};
};

// Reads a manifest body. Members holding JSON null count as absent, unknown members are
// ignored; the error text says what is wrong.
[[nodiscard]] std::expected<Manifest, std::string> read_manifest(std::string_view body);

// The artifact for the first of `keys` that the manifest serves: the "platforms" entry of that
// key, or the flat artifact, which serves every key.
[[nodiscard]] std::optional<Artifact> artifact_for(const Manifest& manifest,
                                                   std::span<const std::string> keys);

}  // namespace quorvane::desktop_updates

#include "desktop_updates/manifest.hpp"

#include <algorithm>
#include <utility>

namespace quorvane::desktop_updates {

namespace {

using Json = nlohmann::json;

std::unexpected<std::string> invalid(std::string text) { return std::unexpected(std::move(text)); }

// The member `key` of `object` unless it is missing or null.
const Json* member(const Json& object, std::string_view key) {
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::expected<std::optional<std::string>, std::string> optional_string(const Json& object,
                                                                       std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) return invalid("invalid type for `" + std::string(key) + "`: expected a string");
    return value->get<std::string>();
}

std::expected<Artifact, std::string> read_artifact(const Json& object, std::string_view where) {
    auto url_text = optional_string(object, "url");
    if (!url_text) return std::unexpected(url_text.error());
    if (!*url_text) return invalid("the `url` field was not set on the " + std::string(where));
    auto signature = optional_string(object, "signature");
    if (!signature) return std::unexpected(signature.error());
    if (!*signature) return invalid("the `signature` field was not set on the " + std::string(where));
    auto url = url::Url::parse(**url_text);
    if (!url) return invalid("invalid value for `url`: not an absolute URL");
    return Artifact{std::move(*url), std::move(**signature)};
}

}  // namespace

std::expected<Manifest, std::string> read_manifest(std::string_view body) {
    Json raw = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (raw.is_discarded()) return invalid("the updater response is not JSON");
    if (!raw.is_object()) return invalid("the updater response is not a JSON object");

    // The release version, under "version" or "name" but not both.
    auto version_text = optional_string(raw, "version");
    if (!version_text) return std::unexpected(version_text.error());
    auto name_text = optional_string(raw, "name");
    if (!name_text) return std::unexpected(name_text.error());
    if (*version_text && *name_text) return invalid("the updater response has both `version` and `name`");
    if (!*version_text && !*name_text) return invalid("the `version` field was not set on the updater response");
    std::string_view text = *version_text ? **version_text : **name_text;
    text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
    auto version = support::Version::parse(text);
    if (!version) return invalid("invalid value for `version`: " + version.error());

    Manifest manifest{.version = std::move(*version)};
    auto notes = optional_string(raw, "notes");
    if (!notes) return std::unexpected(notes.error());
    manifest.notes = std::move(*notes);

    auto pub_date = optional_string(raw, "pub_date");
    if (!pub_date) return std::unexpected(pub_date.error());
    if (*pub_date) {
        auto parsed = support::parse_rfc3339(**pub_date);
        if (!parsed) return invalid("invalid value for `pub_date`: " + parsed.error());
        manifest.pub_date = *parsed;
    }

    if (const Json* platforms = member(raw, "platforms")) {
        if (!platforms->is_object()) return invalid("invalid type for `platforms`: expected an object");
        manifest.platforms.emplace();
        for (const auto& [key, entry] : platforms->items()) {
            if (entry.is_null()) continue;
            if (!entry.is_object())
                return invalid("invalid type for the `platforms` entry `" + key + "`: expected an object");
            auto artifact = read_artifact(entry, "`platforms` entry `" + key + "`");
            if (!artifact) return std::unexpected(artifact.error());
            manifest.platforms->emplace(key, std::move(*artifact));
        }
    } else {
        auto artifact = read_artifact(raw, "updater response");
        if (!artifact) return std::unexpected(artifact.error());
        manifest.flat = std::move(*artifact);
    }
    manifest.raw = std::move(raw);
    return manifest;
}

std::optional<Artifact> artifact_for(const Manifest& manifest, std::span<const std::string> keys) {
    if (!manifest.platforms) return manifest.flat;
    for (const auto& key : keys)
        if (auto found = manifest.platforms->find(key); found != manifest.platforms->end()) return found->second;
    return std::nullopt;
}

}  // namespace quorvane::desktop_updates

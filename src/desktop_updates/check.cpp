#include "desktop_updates/check.hpp"

#include <cstdlib>
#include <iostream>
#include <utility>

#include "desktop_updates/artifact.hpp"
#include "desktop_updates/download.hpp"
#include "desktop_updates/platform_keys.hpp"
#include "rules/config.hpp"

namespace quorvane::desktop_updates {

namespace {

std::unexpected<CheckError> fail(std::string text) { return std::unexpected(CheckError{std::move(text)}); }

}  // namespace

bool allows_downgrades(const nlohmann::json& settings) {
    if (!settings.is_object()) return false;
    auto found = settings.find("allowDowngrades");
    return found != settings.end() && found->is_boolean() && found->get<bool>();
}

url::Url manifest_url() {
    auto parsed = url::Url::parse(std::string(config::service_origin()) + std::string(k_manifest_path));
    if (!parsed) {
        std::cerr << "configured manifest must be a valid URL\n";
        std::abort();
    }
    return std::move(*parsed);
}

bool is_update(const support::Version& release, const support::Version& current, bool allow_downgrades) {
    if (allow_downgrades) return !support::identical(release, current);
    return support::release_order(release, current) == std::strong_ordering::greater;
}

std::expected<std::optional<Update>, CheckError> find_update(http::Transport& transport,
                                                             const CheckContext& context,
                                                             std::stop_token stop) {
    http::Request request{
        .url = context.manifest_url.href(),
        .headers = {{"Accept", "application/json"}, {"User-Agent", context.user_agent}},
        .timeout = k_manifest_timeout,
    };
    std::optional<http::Head> head;
    std::string body;
    bool too_long = false;
    const http::Handlers handlers{
        .on_head = [&](const http::Head& h) {
            head = h;
            // Only a 2xx other than 204 has a manifest to read.
            if (h.status == 204 || h.status < 200 || h.status > 299) return http::Flow::Stop;
            if (h.content_length && *h.content_length > k_manifest_limit) {
                too_long = true;
                return http::Flow::Stop;
            }
            return http::Flow::Continue;
        },
        .on_body = [&](std::string_view piece) {
            if (piece.size() > k_manifest_limit - body.size()) {
                too_long = true;
                return http::Flow::Stop;
            }
            body.append(piece);
            return http::Flow::Continue;
        },
    };
    auto sent = transport.get(request, handlers, stop);
    if (too_long) return fail("the manifest is longer than 1 MiB");
    if (head && head->status == 204) return std::nullopt;
    if (head && (head->status < 200 || head->status > 299))
        return fail("the manifest request answered status " + std::to_string(head->status));
    if (!sent) return fail("the manifest request failed: " + sent.error().text);

    auto manifest = read_manifest(body);
    if (!manifest) return fail(manifest.error());
    auto artifact = artifact_for(*manifest, context.platform_keys);
    if (!artifact)
        return fail("the platform `" + context.platform_keys.front() +
                    "` was not found on the response `platforms` object");
    if (!is_update(manifest->version, context.current, allows_downgrades(context.settings))) return std::nullopt;
    return Update{
        .version = manifest->version.to_string(),
        .download_url = std::move(artifact->url),
        .signature = std::move(artifact->signature),
        .notes = std::move(manifest->notes),
        .pub_date = manifest->pub_date,
        .manifest = std::move(manifest->raw),
        .settings = context.settings,
    };
}

CheckResult check_with(http::Transport& transport, const CheckContext& context, const Stage& stage,
                       std::stop_token stop) {
    auto found = find_update(transport, context, stop);
    if (!found) return std::unexpected(found.error());
    if (!*found) return false;
    if (!allows_artifact((*found)->download_url)) return false;
    return stage(**found, std::move(stop));
}

CheckContext check_context(const platform::AppHandle& app) {
    const auto& settings = app.context().facility_settings;
    auto updater = settings.is_object() ? settings.find("updater") : settings.end();
    const auto& package = app.context().package;
    return CheckContext{
        .manifest_url = manifest_url(),
        .current = package.version,
        .platform_keys = platform_keys(this_build_target()),
        .settings = updater != settings.end() ? *updater : nlohmann::json::object(),
        .user_agent = "quorvane-updater/" + package.version.to_string(),
    };
}

CheckResult check(platform::AppHandle& app, std::stop_token stop) {
    http::SystemTransport transport;
    const auto context = check_context(app);
    return check_with(transport, context, [&](const Update& update, std::stop_token token) {
        return stage_update(app, transport, update, std::move(token));
    }, std::move(stop));
}

}  // namespace quorvane::desktop_updates

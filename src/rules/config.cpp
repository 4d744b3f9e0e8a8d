#include "rules/config.hpp"

#include <brotli/decode.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "rules/acl.hpp"
#include "rules/config_build_settings.hpp"
#include "rules/config_embedded.hpp"
#include "support/semver.hpp"

namespace quorvane::config {

namespace {

class EmbeddedAssets final : public platform::Assets {
public:
    EmbeddedAssets() {
        for (auto hash : embedded::global_csp_hashes()) m_global_hashes.emplace_back(hash);
    }

    std::optional<platform::Asset> get(std::string_view key) const override {
        for (const auto& stored : embedded::assets()) {
            if (stored.key != key) continue;
            std::string bytes(stored.size, '\0');
            std::size_t size = bytes.size();
            auto result = BrotliDecoderDecompress(
                stored.brotli.size(), stored.brotli.data(), &size,
                reinterpret_cast<std::uint8_t*>(bytes.data()));
            // The build proved every stored asset decompresses to its recorded size.
            if (result != BROTLI_DECODER_RESULT_SUCCESS || size != stored.size) return std::nullopt;
            // Our pages hold no inline scripts, so no page carries hashes of its own; the
            // hash of startup.js is recorded for every page instead.
            return platform::Asset{std::string(stored.mime_type), std::move(bytes), {}};
        }
        return std::nullopt;
    }

    std::span<const std::string> global_csp_hashes() const override { return m_global_hashes; }

private:
    std::vector<std::string> m_global_hashes;
};

}  // namespace

std::string_view service_origin() { return build::k_service_origin; }
std::string_view app_identifier() { return build::k_app_identifier; }
std::string_view update_pubkey() { return build::k_update_pubkey; }

CspVariant built_csp_variant() {
    return build::k_development_csp ? CspVariant::Development : CspVariant::Production;
}

platform::ContentSecurityPolicy content_security_policy(std::string_view origin, CspVariant variant) {
    std::vector<std::string> connect{std::string(origin)};
    switch (variant) {
        case CspVariant::Production:
            break;
        case CspVariant::Development:
            for (const char* local : {"http://localhost:*", "http://127.0.0.1:*", "http://[::1]:*",
                                      "https://localhost:*", "https://127.0.0.1:*", "https://[::1]:*"})
                connect.emplace_back(local);
            break;
    }
    return platform::ContentSecurityPolicy{{
        {"default-src", {"'none'"}},
        {"script-src", {"'self'"}},
        {"style-src", {"'self'"}},
        {"img-src", {"'self'"}},
        {"connect-src", std::move(connect)},
        {"base-uri", {"'none'"}},
        {"form-action", {"'none'"}},
        {"frame-ancestors", {"'none'"}},
    }};
}

nlohmann::json facility_settings(std::string_view identifier, std::string_view pubkey) {
    const std::string scheme(identifier);
    nlohmann::json deep_link = nlohmann::json::object();
    deep_link["desktop"]["schemes"] = nlohmann::json::array({scheme});
    nlohmann::json mobile = nlohmann::json::object();
    mobile["host"] = "auth";
    mobile["scheme"] = nlohmann::json::array({scheme});
    deep_link["mobile"] = nlohmann::json::array({mobile});

    nlohmann::json updater = nlohmann::json::object();
    updater["requireSignedVersion"] = true;
    if (!pubkey.empty()) updater["pubkey"] = std::string(pubkey);

    nlohmann::json settings = nlohmann::json::object();
    settings["deep-link"] = std::move(deep_link);
    settings["updater"] = std::move(updater);
    return settings;
}

std::shared_ptr<const platform::Assets> embedded_assets() {
    return std::make_shared<const EmbeddedAssets>();
}

std::expected<platform::Context, std::string> build_context() {
    auto version = support::Version::parse(build::k_version);
    if (!version) return std::unexpected("version " + std::string(build::k_version) + ": " + version.error());
    auto authority = acl::CompiledAuthority::compile(acl::resolved_policy());
    if (!authority) return std::unexpected("access policy: " + authority.error().message);
    return platform::Context{
        .package = {std::string(k_product_name), std::move(*version), std::string(build::k_package_name)},
        .identifier = std::string(build::k_app_identifier),
        .csp = content_security_policy(build::k_service_origin, built_csp_variant()),
        .facility_settings = facility_settings(build::k_app_identifier, build::k_update_pubkey),
        .assets = embedded_assets(),
        .authority = std::move(*authority),
    };
}

}  // namespace quorvane::config

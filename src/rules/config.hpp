#pragma once
// The compiled-in configuration: identity, built-in pages, their content security policy, the
// facility settings and the access policy. Built once at start-up, read-only afterwards.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/context.hpp"

namespace quorvane::config {

inline constexpr std::string_view k_product_name = "Quorvane";

// The service origin, application identifier and update public key this build was configured
// with (empty key: self-update stays idle).
[[nodiscard]] std::string_view service_origin();
[[nodiscard]] std::string_view app_identifier();
[[nodiscard]] std::string_view update_pubkey();

enum class CspVariant { Production, Development };
// The variant this build serves.
[[nodiscard]] CspVariant built_csp_variant();

// The policy for built-in pages: connect-src admits the service origin only (and, in the
// development variant, local servers on any port as well).
[[nodiscard]] platform::ContentSecurityPolicy content_security_policy(std::string_view service_origin,
                                                                     CspVariant variant);

// Settings handed to the platform facilities, keyed by facility name.
[[nodiscard]] nlohmann::json facility_settings(std::string_view identifier,
                                               std::string_view update_pubkey);

// The built-in pages, decompressed on request.
[[nodiscard]] std::shared_ptr<const platform::Assets> embedded_assets();

// The whole record. An error (the version or a policy pattern failed to parse) is a broken
// build, which start-up treats as fatal.
[[nodiscard]] std::expected<platform::Context, std::string> build_context();

}  // namespace quorvane::config

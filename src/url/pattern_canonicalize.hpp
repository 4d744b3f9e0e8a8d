#pragma once
// URL Pattern Standard: the canonicalisers of URL components, built on the URL parser.
// Each takes and returns UTF-8; an error means the text cannot be that component.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "url/pattern.hpp"

namespace quorvane::url::pattern_internal {

[[nodiscard]] bool is_special_scheme(std::string_view scheme);
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme);

[[nodiscard]] std::expected<std::string, PatternError> canonicalize_protocol(std::string_view value);
[[nodiscard]] std::expected<std::string, PatternError> canonicalize_username(std::string_view value);
[[nodiscard]] std::expected<std::string, PatternError> canonicalize_password(std::string_view value);
// Without a protocol, or with an empty one, the hostname is parsed as for a special scheme.
[[nodiscard]] std::expected<std::string, PatternError> canonicalize_hostname(
    std::string_view value, std::optional<std::string_view> protocol = std::nullopt);
[[nodiscard]] std::expected<std::string, PatternError> canonicalize_ipv6_hostname(
    std::string_view value);
[[nodiscard]] std::expected<std::string, PatternError> canonicalize_port(
    std::string_view value, std::optional<std::string_view> protocol = std::nullopt);
[[nodiscard]] std::expected<std::string, PatternError> canonicalize_pathname(std::string_view value);
[[nodiscard]] std::expected<std::string, PatternError> canonicalize_opaque_pathname(
    std::string_view value);
[[nodiscard]] std::expected<std::string, PatternError> canonicalize_search(std::string_view value);
[[nodiscard]] std::expected<std::string, PatternError> canonicalize_hash(std::string_view value);

}  // namespace quorvane::url::pattern_internal

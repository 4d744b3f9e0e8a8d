#pragma once
// URL Standard: hosts. The host parser with its IPv4, IPv6 and opaque-host parsers, domain to
// ASCII through ICU's UTS #46, and the host serializer. Internal to the URL library.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::url::detail {

using Ipv6Address = std::array<std::uint16_t, 8>;

// URL Standard: host parser. On success `out` holds the serialised host (a domain, dotted
// IPv4, "[" IPv6 "]", an opaque host, or empty); on failure returns false.
[[nodiscard]] bool parse_host(std::string_view input, bool is_opaque, std::string& out);

// URL Standard: domain to ASCII with beStrict false. Appends the result to `out`.
[[nodiscard]] bool domain_to_ascii(std::string_view domain, std::string& out);

[[nodiscard]] bool ends_in_a_number(std::string_view input);
[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(std::string_view input);
[[nodiscard]] std::optional<Ipv6Address> parse_ipv6(std::string_view input);
void serialize_ipv4(std::uint32_t address, std::string& out);
void serialize_ipv6(const Ipv6Address& address, std::string& out);

}  // namespace quorvane::url::detail

#pragma once
// Semantic Versioning 2.0.0: parsing and precedence.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::support {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
    std::string build;                     // after "+"; ignored by precedence

    // Strict SemVer 2.0.0 text: no leading "v", no leading zeros in numeric parts.
    [[nodiscard]] static std::expected<Version, std::string> parse(std::string_view text);
    [[nodiscard]] std::string to_string() const;

    // Precedence as SemVer defines it; build metadata does not take part.
    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) {
        return (a <=> b) == std::strong_ordering::equal;
    }
};

}  // namespace quorvane::support

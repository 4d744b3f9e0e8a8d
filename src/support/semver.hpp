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

// The order of releases: precedence first; when that is equal, build metadata breaks the tie
// (none ranks below any; identifiers compared as pre-release identifiers are, except that
// all-digit ones compare by numeric value, leading zeros allowed; a longer list ranks higher
// when the shorter is its prefix).
[[nodiscard]] std::strong_ordering release_order(const Version& a, const Version& b);

// Every part equal, build metadata included.
[[nodiscard]] bool identical(const Version& a, const Version& b);

}  // namespace quorvane::support

#include "support/semver.hpp"

#include <algorithm>
#include <charconv>

namespace quorvane::support {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) { return std::ranges::all_of(s, is_digit); }

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, const char* what) {
    if (part.empty() || !all_digits(part)) return std::unexpected(std::string("invalid ") + what);
    if (part.size() > 1 && part[0] == '0')
        return std::unexpected(std::string("leading zero in ") + what);
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size())
        return std::unexpected(std::string(what) + " out of range");
    return value;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = s.find(sep);
        out.push_back(s.substr(0, at));
        if (at == std::string_view::npos) return out;
        s.remove_prefix(at + 1);
    }
}

}  // namespace

std::expected<Version, std::string> Version::parse(std::string_view text) {
    Version v;
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        auto build = text.substr(plus + 1);
        for (auto id : split(build, '.'))
            if (id.empty() || !std::ranges::all_of(id, is_ident_char))
                return std::unexpected(std::string("invalid build metadata"));
        v.build = std::string(build);
        text = text.substr(0, plus);
    }
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        for (auto id : split(text.substr(dash + 1), '.')) {
            if (id.empty() || !std::ranges::all_of(id, is_ident_char))
                return std::unexpected(std::string("invalid pre-release identifier"));
            if (all_digits(id) && id.size() > 1 && id[0] == '0')
                return std::unexpected(std::string("leading zero in pre-release identifier"));
            v.pre_release.emplace_back(id);
        }
        text = text.substr(0, dash);
    }
    auto core = split(text, '.');
    if (core.size() != 3) return std::unexpected(std::string("expected major.minor.patch"));
    auto major = parse_number(core[0], "major version");
    if (!major) return std::unexpected(major.error());
    auto minor = parse_number(core[1], "minor version");
    if (!minor) return std::unexpected(minor.error());
    auto patch = parse_number(core[2], "patch version");
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::string Version::to_string() const {
    std::string out = std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(patch);
    for (std::size_t i = 0; i < pre_release.size(); ++i) (out += i == 0 ? '-' : '.') += pre_release[i];
    if (!build.empty()) (out += '+') += build;
    return out;
}

namespace {

// Dot-separated identifiers, one by one: all-digit ones by numeric value and below the others,
// the others in ASCII order; a list that is a prefix of the other ranks lower.
std::strong_ordering compare_identifiers(const std::vector<std::string_view>& a,
                                         const std::vector<std::string_view>& b) {
    auto n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto x = a[i], y = b[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // By value: without leading zeros, length then text orders the numbers.
            x.remove_prefix(std::min(x.find_first_not_of('0'), x.size()));
            y.remove_prefix(std::min(y.find_first_not_of('0'), y.size()));
            if (auto c = x.size() <=> y.size(); c != 0) return c;
            if (auto c = x <=> y; c != 0) return c;
        } else if (xn != yn) {
            return xn ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto c = x <=> y; c != 0) {
            return c;
        }
    }
    return a.size() <=> b.size();
}

}  // namespace

std::strong_ordering operator<=>(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A version without pre-release identifiers ranks above one with them.
    if (a.pre_release.empty() || b.pre_release.empty())
        return a.pre_release.empty() <=> b.pre_release.empty();
    // Numeric pre-release identifiers have no leading zeros, so comparing by value is exact.
    return compare_identifiers({a.pre_release.begin(), a.pre_release.end()},
                               {b.pre_release.begin(), b.pre_release.end()});
}

std::strong_ordering release_order(const Version& a, const Version& b) {
    if (auto c = a <=> b; c != 0) return c;
    if (a.build.empty() || b.build.empty()) return !a.build.empty() <=> !b.build.empty();
    return compare_identifiers(split(a.build, '.'), split(b.build, '.'));
}

bool identical(const Version& a, const Version& b) {
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch &&
           a.pre_release == b.pre_release && a.build == b.build;
}

}  // namespace quorvane::support

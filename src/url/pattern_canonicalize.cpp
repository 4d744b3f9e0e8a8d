#include "url/pattern_canonicalize.hpp"

#include <array>
#include <utility>

#include "url/pattern_text.hpp"
#include "url/url.hpp"

namespace quorvane::url::pattern_internal {

namespace {

std::unexpected<PatternError> invalid(std::string_view component, std::string_view value) {
    return std::unexpected(
        PatternError{"\"" + std::string(value) + "\" is not a valid " + std::string(component)});
}

constexpr std::array<std::pair<std::string_view, int>, 6> k_special = {{
    {"ftp", 21}, {"file", -1}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

}  // namespace

bool is_special_scheme(std::string_view scheme) {
    for (const auto& [name, port] : k_special) {
        if (name == scheme) return true;
    }
    return false;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    for (const auto& [name, port] : k_special) {
        if (name == scheme && port > 0) return static_cast<std::uint16_t>(port);
    }
    return std::nullopt;
}

// The URL parser has no state override in its API, so each canonicaliser either follows the
// override's state by hand (the percent-encoding ones) or builds a whole URL whose parse goes
// through the same states, after taking care of what would end the state early.

std::expected<std::string, PatternError> canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    const auto url = Url::parse(std::string(value) + "://dummy.invalid/");
    if (!url) return invalid("protocol", value);
    return std::string(url->scheme());
}

std::expected<std::string, PatternError> canonicalize_username(std::string_view value) {
    return percent_encode(value, EncodeSet::userinfo);
}

std::expected<std::string, PatternError> canonicalize_password(std::string_view value) {
    return percent_encode(value, EncodeSet::userinfo);
}

std::expected<std::string, PatternError> canonicalize_hostname(
    std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    std::string scheme = "https";
    if (protocol && !protocol->empty()) scheme = std::string(*protocol);
    const bool special = is_special_scheme(scheme);
    // URL Standard: host state under a hostname override. The host ends at "/", "?", "#" (and
    // "\" for special schemes); a ":" outside brackets fails.
    const std::string input = remove_tab_and_newline(value);
    std::string buffer;
    bool inside_brackets = false;
    for (const char c : input) {
        if (c == '/' || c == '?' || c == '#' || (special && c == '\\')) break;
        if (c == ':' && !inside_brackets) return invalid("hostname", value);
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
        // "@" is a forbidden host code point; in a whole URL it would start the host instead.
        if (c == '@') return invalid("hostname", value);
        buffer.push_back(c);
    }
    if (buffer.empty()) {
        if (special) return invalid("hostname", value);
        return std::string();
    }
    const auto url = Url::parse(scheme + "://" + buffer + "/");
    if (!url) return invalid("hostname", value);
    return std::string(url->hostname());
}

std::expected<std::string, PatternError> canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if (!is_ascii_hex_digit(u) && c != '[' && c != ']' && c != ':')
            return invalid("IPv6 hostname", value);
        result.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return result;
}

std::expected<std::string, PatternError> canonicalize_port(std::string_view value,
                                                           std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    // URL Standard: port state under an override: leading digits count, the rest is ignored.
    const std::string input = remove_tab_and_newline(value);
    std::size_t digits = 0;
    while (digits < input.size() && is_ascii_digit(static_cast<unsigned char>(input[digits])))
        ++digits;
    if (digits == 0) return invalid("port", value);
    unsigned long port = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        port = port * 10 + static_cast<unsigned long>(input[i] - '0');
        if (port > 65535) return invalid("port", value);
    }
    if (protocol) {
        const auto def = default_port(*protocol);
        if (def && *def == port) return std::string();
    }
    return std::to_string(port);
}

std::expected<std::string, PatternError> canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    const bool leading_slash = value.front() == '/';
    std::string modified = leading_slash ? "" : "/-";
    // Under a path override "?" and "#" are path code points, percent-encoded.
    for (const char c : value) {
        if (c == '?') {
            modified += "%3F";
        } else if (c == '#') {
            modified += "%23";
        } else {
            modified.push_back(c);
        }
    }
    // A host keeps a leading "//" in the path a path; the final "?" keeps trailing spaces
    // from being trimmed as the ends of a whole URL are.
    const auto url = Url::parse("q://h" + modified + "?");
    if (!url) return invalid("pathname", value);
    std::string path = url->pathname();
    if (!leading_slash) path.erase(0, std::min<std::size_t>(2, path.size()));
    return path;
}

std::expected<std::string, PatternError> canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    // URL Standard: opaque path state. "?" or "#" would start the query or fragment of the
    // dummy URL, so the path ends there; a space just before one is encoded.
    const std::string input = remove_tab_and_newline(value);
    std::string path;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        if (c == '?' || c == '#') break;
        if (c == ' ') {
            const bool before_end = i + 1 < input.size() && (input[i + 1] == '?' || input[i + 1] == '#');
            path += before_end ? "%20" : " ";
            continue;
        }
        path.push_back(c);
    }
    return percent_encode(path, EncodeSet::c0_control);
}

std::expected<std::string, PatternError> canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    return percent_encode(remove_tab_and_newline(value), EncodeSet::query);
}

std::expected<std::string, PatternError> canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    return percent_encode(remove_tab_and_newline(value), EncodeSet::fragment);
}

}  // namespace quorvane::url::pattern_internal

#pragma once
// URL Standard: percent-encoded bytes, the percent-encode sets, and the UTF-8 handling the
// parser needs. Internal to the URL library.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::url::detail {

// A percent-encode set as a 256-entry table over bytes. Every byte >= 0x80 is in every set,
// which is what "UTF-8 percent-encode" yields for a non-ASCII code point.
using EncodeSet = std::array<bool, 256>;

namespace encode_sets {

consteval EncodeSet make_c0_control() {
    EncodeSet set{};
    for (std::size_t c = 0; c < 256; ++c) set[c] = c < 0x20 || c > 0x7E;
    return set;
}

// The base set is taken by value: GCC's UBSan instrumentation turns a pointer to another
// constexpr table into a non-constant null check.
consteval EncodeSet make(std::string_view extra, EncodeSet set) {
    for (char c : extra) set[static_cast<unsigned char>(c)] = true;
    return set;
}

// URL Standard: percent-encode sets, each the one before plus a few code points.
inline constexpr EncodeSet c0_control = make_c0_control();
inline constexpr EncodeSet fragment = make(" \"<>`", c0_control);
inline constexpr EncodeSet query = make(" \"#<>", c0_control);
inline constexpr EncodeSet special_query = make("'", query);
inline constexpr EncodeSet path = make("?^`{}", query);
inline constexpr EncodeSet userinfo = make("/:;=@[\\]|", path);
inline constexpr EncodeSet component = make("$%&+,", userinfo);
inline constexpr EncodeSet form_urlencoded = make("!'()~", component);

}  // namespace encode_sets

inline constexpr char k_upper_hex[] = "0123456789ABCDEF";

inline void append_percent_encoded_byte(std::string& out, unsigned char b) {
    const char triple[3] = {'%', k_upper_hex[b >> 4], k_upper_hex[b & 0xF]};
    out.append(triple, 3);
}

inline void append_encoded(std::string& out, char c, const EncodeSet& set) {
    const auto b = static_cast<unsigned char>(c);
    if (set[b]) {
        append_percent_encoded_byte(out, b);
    } else {
        out.push_back(c);
    }
}

// Appends `input` with every byte in `set` percent-encoded; runs of bytes outside the set are
// copied in one go.
void append_encoded(std::string& out, std::string_view input, const EncodeSet& set);

// URL Standard: percent-decode a byte sequence.
[[nodiscard]] std::string percent_decode(std::string_view input);

[[nodiscard]] constexpr int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
[[nodiscard]] constexpr bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
[[nodiscard]] constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

// True when `s` is well-formed UTF-8 (no surrogates, no overlongs, at most U+10FFFF).
[[nodiscard]] bool is_valid_utf8(std::string_view s);
// Encoding Standard: UTF-8 decode (without BOM handling) re-encoded as UTF-8, i.e. each
// maximal invalid subpart becomes U+FFFD.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view s);
// Appends the UTF-8 encoding of the scalar value `c`.
void append_utf8(std::string& out, char32_t c);

}  // namespace quorvane::url::detail

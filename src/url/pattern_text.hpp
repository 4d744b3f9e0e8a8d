#pragma once
// Text helpers shared by the URL Pattern code: UTF-8 <-> code points, and the URL Standard's
// percent-encode sets as the pattern canonicalisers use them.

#include <string>
#include <string_view>

#include "url/percent_encoding.hpp"

namespace quorvane::url::pattern_internal {

// Invalid UTF-8 decodes to U+FFFD, as a string crossing into a USVString would.
[[nodiscard]] std::u32string to_code_points(std::string_view utf8);
[[nodiscard]] std::string to_utf8(std::u32string_view code_points);
using detail::append_utf8;
// Replaces invalid sequences with U+FFFD; valid UTF-8 comes back unchanged.
[[nodiscard]] std::string sanitize_utf8(std::string_view utf8);

enum class EncodeSet { c0_control, fragment, query, path, userinfo };
[[nodiscard]] bool in_encode_set(char32_t c, EncodeSet set);
// UTF-8 percent-encodes every code point of `input` that is in `set`.
[[nodiscard]] std::string percent_encode(std::string_view input, EncodeSet set);

[[nodiscard]] std::string remove_tab_and_newline(std::string_view input);

[[nodiscard]] inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
[[nodiscard]] inline bool is_ascii_alpha(char32_t c) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}
[[nodiscard]] inline bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= U'a' && c <= U'f') || (c >= U'A' && c <= U'F');
}

}  // namespace quorvane::url::pattern_internal

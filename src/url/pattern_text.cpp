/*
 * Converts pattern text between UTF-8 bytes and code points, and percent-encodes it. Both
 * sanitize_utf8 and percent_encode start with to_code_points, so broken bytes have become U+FFFD
 * before a set is consulted or output is written. The way back to bytes is append_utf8. No state
 * is kept between calls.
 */
#include "url/pattern_text.hpp"

#include <cstdint>

namespace quorvane::url::pattern_internal {

std::u32string to_code_points(std::string_view utf8) {
    std::u32string out;
    // There is at most one code point per input byte, so this reservation is enough.
    out.reserve(utf8.size());
    std::size_t i = 0;
    const std::size_t n = utf8.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        std::size_t len = 0;
        char32_t cp = 0;
        // The smallest code point that needs this length; a smaller result means an overlong form.
        char32_t min = 0;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            cp = b0 & 0x1Fu;
            min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            cp = b0 & 0x0Fu;
            min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            cp = b0 & 0x07u;
            min = 0x10000;
        }
        // The length test comes first, so the loop below cannot read past the end of a truncated
        // sequence.
        bool ok = len != 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(utf8[i + k]);
            if ((b & 0xC0u) != 0x80u) {
                ok = false;
            } else {
                cp = (cp << 6) | (b & 0x3Fu);
            }
        }
        // The lead byte alone does not rule these out: E0 80 80 yields 0, below 0x800, and ED A0
        // 80 yields the surrogate U+D800.
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (!ok) {
            out.push_back(0xFFFD);
            ++i;
            // Skip the continuation bytes of a broken sequence as one replacement.
            while (i < n && (static_cast<unsigned char>(utf8[i]) & 0xC0u) == 0x80u) ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string to_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (const char32_t c : code_points) append_utf8(out, c);
    return out;
}

std::string sanitize_utf8(std::string_view utf8) { return to_utf8(to_code_points(utf8)); }

bool in_encode_set(char32_t c, EncodeSet set) {
    // URL Standard: percent-encode sets, each a superset of the one before.
    if (c < 0x20 || c > 0x7E) return true;
    // Only 0x20 to 0x7E gets here. The query case does not build on fragment: it has "#" but lacks
    // "`", which path adds back.
    switch (set) {
        case EncodeSet::c0_control:
            return false;
        case EncodeSet::fragment:
            return c == U' ' || c == U'"' || c == U'<' || c == U'>' || c == U'`';
        case EncodeSet::query:
            return c == U' ' || c == U'"' || c == U'#' || c == U'<' || c == U'>';
        case EncodeSet::path:
            return in_encode_set(c, EncodeSet::query) || c == U'?' || c == U'^' || c == U'`' ||
                   c == U'{' || c == U'}';
        case EncodeSet::userinfo:
            return in_encode_set(c, EncodeSet::path) || c == U'/' || c == U':' || c == U';' ||
                   c == U'=' || c == U'@' || (c >= U'[' && c <= U'^') || c == U'|';
    }
    return false;
}

// "%" is in none of the sets, so escapes already in the input stay as they are. U+00E9 becomes
// "%C3%A9".
std::string percent_encode(std::string_view input, EncodeSet set) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(input.size());
    for (const char32_t c : to_code_points(input)) {
        if (!in_encode_set(c, set)) {
            // The cast loses nothing, as code points above 0x7E are in every set.
            out.push_back(static_cast<char>(c));
            continue;
        }
        std::string bytes;
        append_utf8(bytes, c);
        for (const char b : bytes) {
            const auto u = static_cast<unsigned char>(b);
            out.push_back('%');
            out.push_back(k_hex[u >> 4]);
            out.push_back(k_hex[u & 0xF]);
        }
    }
    return out;
}

// Filtering bytes cannot cut a character in two, because every byte of a multi-byte UTF-8 sequence
// is 0x80 or higher.
std::string remove_tab_and_newline(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (const char c : input) {
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    return out;
}

}  // namespace quorvane::url::pattern_internal

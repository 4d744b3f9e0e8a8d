/*
 * Percent-encodes and decodes bytes, and checks, repairs and writes UTF-8. Encoding and decoding
 * treat the input as plain bytes, so decoded output need not be valid UTF-8. Validation and repair
 * share one sequence scanner and differ in what they do with a bad sequence: one stops, the other
 * writes U+FFFD and moves on.
 */
#include "url/percent_encoding.hpp"

#include <cstddef>

namespace quorvane::url::detail {

// The input must not view into out, because appending can reallocate the buffer that p and end
// point to.
void append_encoded(std::string& out, std::string_view input, const EncodeSet& set) {
    const char* p = input.data();
    const char* const end = p + input.size();
    while (p != end) {
        const char* run = p;
        while (p != end && !set[static_cast<unsigned char>(*p)]) ++p;
        out.append(run, static_cast<std::size_t>(p - run));
        // The run may have reached the end, where there is no byte left to encode.
        if (p == end) break;
        append_percent_encoded_byte(out, static_cast<unsigned char>(*p));
        ++p;
    }
}

std::string percent_decode(std::string_view input) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const char c = input[i];
        // A "%" without two hex digits after it is copied as it is, so "%4" and "%4G" come back
        // unchanged. "%41" gives 4 * 16 + 1 = 65, "A". Output is not decoded again: "%2541"
        // becomes "%41".
        if (c == '%' && i + 2 < input.size()) {
            const int hi = hex_value(input[i + 1]);
            const int lo = hex_value(input[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

namespace {

// Encoding Standard: UTF-8 decoder. Returns the length of the well-formed sequence at
// `s[i]`, or 0 when the sequence is invalid; `invalid_len` then receives how many bytes make
// up the maximal invalid subpart (those become one U+FFFD).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& invalid_len) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return 1;
    std::size_t needed = 0;
    // Range for the next byte. Some lead bytes narrow it for the second byte: E0 and F0 to exclude
    // overlong forms, ED to exclude surrogates, F4 to stay within U+10FFFF.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        needed = 1;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (b0 == 0xE0) lower = 0xA0;
        if (b0 == 0xED) upper = 0x9F;
        needed = 2;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (b0 == 0xF0) lower = 0x90;
        if (b0 == 0xF4) upper = 0x8F;
        needed = 3;
    } else {
        // A stray continuation byte, or a lead byte that no well-formed sequence starts with.
        invalid_len = 1;
        return 0;
    }
    for (std::size_t k = 1; k <= needed; ++k) {
        if (i + k >= s.size()) {
            invalid_len = k;
            return 0;
        }
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (b < lower || b > upper) {
            // The offending byte is not counted, so the caller examines it again as a possible
            // start. E2 82 41 gives 2 and keeps the "A"; ED A0 80 gives 1 at each of its three
            // bytes.
            invalid_len = k;
            return 0;
        }
        // The narrowed range applies to the second byte only.
        lower = 0x80;
        upper = 0xBF;
    }
    return needed + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t invalid_len = 0;
        const std::size_t n = utf8_sequence(s, i, invalid_len);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    // A replacement takes three bytes and may stand for a single one, so the result can outgrow
    // the input; the string then grows as needed.
    out.reserve(s.size() + 8);
    std::size_t i = 0;
    while (i < s.size()) {
        std::size_t invalid_len = 0;
        const std::size_t n = utf8_sequence(s, i, invalid_len);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            // invalid_len is at least 1 here, so the loop always advances.
            i += invalid_len;
        } else {
            out.append(s.data() + i, n);
            i += n;
        }
    }
    return out;
}

// The value is not checked: a surrogate would be written as three bytes of invalid UTF-8. U+20AC
// takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace quorvane::url::detail
